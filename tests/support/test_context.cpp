#include "test_context.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "secrets.h"

namespace twilio {

testContext::~testContext() { expectNoSecret(written, "a line of the context"); }

std::vector<std::string> testContext::lines() const {
  std::vector<std::string> found;
  for (std::size_t start = 0; start < written.size();) {
    const auto nl = written.find('\n', start);
    found.push_back(written.substr(start, nl - start));
    start = nl + 1;
  }
  return found;
}

settings settingsFrom(std::string_view config) {
  json::rawMap map;
  const auto read = json::decode(config, map);
  EXPECT_TRUE(read) << read.error().message() << " in " << config;
  auto parsed = parseSettings(map);
  EXPECT_TRUE(parsed) << parsed.error().message() << " in " << config;
  return parsed ? std::move(*parsed) : settings{};
}

store storeFrom(std::string_view reads) {
  std::vector<siteRead> list;
  const auto read = json::decode(reads, list);
  EXPECT_TRUE(read) << read.error().message() << " in " << reads;
  return loadStore(std::move(list));
}

timePoint at(std::string_view rfc) { return *parseRfc3339(rfc); }

std::string put(std::string_view collection, std::string_view id, std::string_view doc) {
  return std::string(R"({"collection":")") + std::string(collection) + R"(","doc":)" + std::string(doc) + R"(,"id":")" +
         std::string(id) + R"(","site":"twilio","t":"site.put"})" + "\n";
}

std::string siteReads(std::string_view state, std::string_view messages, std::string_view recipients) {
  return std::string(R"([{"site":"twilio","collection":"state","documents":[)") + std::string(state) +
         R"(]},{"site":"twilio","collection":"messages","documents":[)" + std::string(messages) +
         R"(]},{"site":"twilio","collection":"recipients","documents":[)" + std::string(recipients) + "]}]";
}

}  // namespace twilio
