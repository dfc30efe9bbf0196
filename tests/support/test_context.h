// A context for in-process tests: every line written is kept, the clock is a
// value the test sets, and the settings, credentials, store and client are
// the test's to fill before the first call.
//
//   testContext t;
//   t.settings = settingsFrom(R"({"mode":"send","sendAllowlist":["+14155550100"]})");
//   t.store = storeFrom(R"([...site reads...])");
//   optout(t.p, {"+14155550100"});
//   EXPECT_EQ(t.lines().size(), 1u);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "context/context.h"
#include "output/output.h"
#include "settings/settings.h"
#include "store/store.h"

namespace twilio {

struct testContext {
  explicit testContext(endpoints where = endpoints{}) : client("", "", "", std::move(where)) {}
  // A context whose client signs in with the credentials.
  testContext(endpoints where, credentials c)
      : creds(std::move(c)), client(creds.accountSid, creds.apiKeySid, creds.apiKeySecret, std::move(where)) {}
  // Every line the context saw is checked for the credentials.
  ~testContext();
  testContext(const testContext&) = delete;
  testContext& operator=(const testContext&) = delete;

  std::string written;  // every line, in order, with its line feed
  output out{[this](std::string_view line) {
    written.append(line);
    return true;
  }};
  struct settings settings;
  credentials creds;
  class store store;
  class client client;
  timePoint now{};
  plugin p{.out = out, .settings = settings, .creds = creds, .store = store, .client = client, .now = [this] {
             return now;
           }};

  // The lines written, without their line feeds.
  std::vector<std::string> lines() const;
};

// A time written as RFC 3339.
timePoint at(std::string_view rfc);
// The site.put line of a document, as the output writes it.
std::string put(std::string_view collection, std::string_view id, std::string_view doc);

// Settings parsed from a config object; the test fails when they are not usable.
settings settingsFrom(std::string_view config);
// A store loaded from a JSON list of site reads. The text must outlive the store.
store storeFrom(std::string_view reads);

// A context around a store loaded from site reads, which it keeps: the
// store's documents are slices of them.
struct withSite : testContext {
  explicit withSite(std::string reads) : text(std::move(reads)) { store = storeFrom(text); }
  std::string text;
};
// Complete reads of the three collections with the given documents (each a
// comma-separated list of site documents), as a JSON list.
std::string siteReads(std::string_view state, std::string_view messages, std::string_view recipients);

}  // namespace twilio
