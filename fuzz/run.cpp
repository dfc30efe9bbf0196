// A whole run with no network: the input is split at 0x1E into config,
// sites and instructions (those split at 0x1F), built into a request, and
// run against endpoints that nobody answers. Every run must end with one
// result line, last, and write only JSON lines.
#include "protocol/run.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "common.h"
#include "json/writer.h"

using namespace twilio;

namespace {

constexpr std::string_view emptySites = R"([{"site":"twilio","collection":"state","documents":[]},)"
                                        R"({"site":"twilio","collection":"messages","documents":[]},)"
                                        R"({"site":"twilio","collection":"recipients","documents":[]}])";
constexpr std::string_view connection =
    R"({"twilio":{"kind":"apiKey","fields":{"accountSid":"AC00000000000000000000000000000001",)"
    R"("apiKeySid":"SK00000000000000000000000000000001","apiKeySecret":"fuzzSecret"}}})";

std::vector<std::string_view> split(std::string_view s, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto k = s.find(at);
    parts.push_back(s.substr(0, k));
    if (k == std::string_view::npos) return parts;
    s.remove_prefix(k + 1);
  }
}

std::string requestFrom(std::string_view input) {
  auto parts = split(input, '\x1e');
  const std::string_view config = parts.size() > 1 && !parts[0].empty() ? parts[0] : "{}";
  const std::string_view sites = parts.size() > 2 && !parts[1].empty() ? parts[1] : emptySites;
  std::string work;
  for (const auto instruction : split(parts.back(), '\x1f')) {
    work += work.empty() ? "[" : ",";
    work += R"({"instruction":)";
    json::writeString(work, instruction);
    work += '}';
  }
  work += ']';
  return R"({"work":)" + work + R"(,"config":)" + std::string(config) + R"(,"sites":)" + std::string(sites) +
         R"(,"connections":)" + std::string(connection) + "}";
}

bool isLine(std::string_view line) {
  if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) return false;
  json::rawMap object;
  return static_cast<bool>(json::decode(line, object)) && !object.empty();
}

std::string kind(std::string_view line) {
  json::rawMap object;
  std::string t;
  if (json::decode(line, object)) json::readString(object.find("t"), t);
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Media checks go to addresses taken from the input: every https
  // connection is sent to a proxy on a closed local port instead, so that no
  // name is looked up and no other host is reached.
  setenv("https_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string req = requestFrom(fuzz::bytes(data, size));
  endpoints nowhere = twilioEndpoints();
  nowhere.rest = nowhere.messaging = "https://127.0.0.1:1";
  nowhere.connectTo = "127.0.0.1:1";  // media hosts too: no name lookup, no connection
  nowhere.timeout = std::chrono::milliseconds(1);
  std::vector<std::string> lines;
  const int status = run(
      std::string_view(req),
      [&lines](std::string_view line) {
        lines.emplace_back(line);
        return true;
      },
      [] {
        return timePoint{1797638400, 0};
      },
      nowhere);
  fuzz::require(status == 0 || status == 1, "exit status 0 or 1");
  fuzz::require(!lines.empty(), "at least the result line");
  for (std::size_t k = 0; k < lines.size(); ++k) {
    fuzz::require(isLine(lines[k]), "one JSON object per line");
    fuzz::require((kind(lines[k]) == "result") == (k + 1 == lines.size()), "one result line, last");
  }
  fuzz::require((status == 0) == (lines.back().find(R"("ok":true)") != std::string::npos), "status follows ok");
  // The secret may be echoed only when the input itself holds it.
  if (fuzz::bytes(data, size).find("fuzzSecret") == std::string_view::npos)
    for (const auto& l : lines)
      fuzz::require(l.find("fuzzSecret") == std::string::npos, "the key secret is never written");
  return 0;
}
