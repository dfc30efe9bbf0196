// How two costs grow with the state a host hands in, each fitted by Google
// Benchmark's complexity estimate: loading a site that holds many copies of
// the setup document, and answering texts in send mode against many
// consented recipients (every reply asks who is honoured).
//
//   growth [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "client/client.h"
#include "context/context.h"
#include "fake/fake_twilio.h"
#include "fake/records.h"
#include "json/reader.h"
#include "output/output.h"
#include "send/deliver.h"
#include "settings/settings.h"
#include "store/store.h"

using namespace twilio;

namespace {

constexpr const char* account = "AC0000000000000000000000000000abcd";
const std::string root = std::string("/2010-04-01/Accounts/") + account;

store loaded(const std::string& reads) {
  std::vector<siteRead> list;
  if (!json::decode(reads, list)) std::abort();
  return loadStore(std::move(list));
}

std::string sites(const std::string& state, const std::string& recipients) {
  return R"([{"site":"twilio","collection":"state","documents":[)" + state +
         R"(]},{"site":"twilio","collection":"messages","documents":[]},)"
         R"({"site":"twilio","collection":"recipients","documents":[)" +
         recipients + "]}]";
}

void LoadDuplicatedSetupDocuments(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  std::string docs;
  for (int k = 0; k < n; ++k)
    docs += (k ? "," : "") + std::string(R"({"id":"setup","doc":{"checkedAt":"2026-12-18T00:00:00Z","k)") +
            std::to_string(k) + R"(":1,"steps":[{"step":"mode","state":"Done","text":"t"}]}})";
  const std::string reads = sites(docs, "");
  for (auto _ : state) benchmark::DoNotOptimize(loaded(reads));
  state.SetComplexityN(n);
}
BENCHMARK(LoadDuplicatedSetupDocuments)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(64000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// A number for recipient k: +1 212 555 plus a four-digit suffix and a
// varying exchange, so that every recipient has its own.
std::string recipientNumber(int k) { return "+1212" + std::to_string(2000000 + k); }

// Texts from honoured consented recipients, each answered in send mode
// through the whole delivery pipeline: the cost per reply must not grow with
// the recipients.
void RepliesAgainstConsentedRecipients(benchmark::State& state) {
  const auto recipients = static_cast<int>(state.range(0));
  constexpr int texts = 100;
  std::string docs;
  for (int k = 0; k < recipients; ++k) {
    const std::string number = recipientNumber(k);
    docs += (k ? "," : "") + std::string(R"({"id":")") + number.substr(1) +
            R"(","updatedBy":"ann@example.com","updatedAt":"2026-11-01T00:00:00Z","doc":{"number":")" + number +
            R"(","status":"active","activatedAt":"2026-11-01T00:00:00Z"}})";
  }
  const std::string reads = sites("", docs);

  fake::twilio tw;
  tw.otherwise("GET", root + ".json", fake::json(200, fake::accountRecord{}.json()));
  tw.otherwise("GET", root + "/IncomingPhoneNumbers.json",
               fake::json(200, fake::numberList({{.phoneNumber = "+18445551234", .mms = true}})));
  tw.otherwise("GET", "/v1/Tollfree/Verifications",
               fake::json(200, fake::verificationList({{.status = "TWILIO_APPROVED"}})));
  tw.otherwise("POST", root + "/Messages.json", fake::json(201, fake::messageRecord{.sid = "SM1"}.json()));

  json::rawMap config;
  const std::string configText =
      R"({"mode":"send","fromNumber":"+18445551234","sendAllowlist":["+14155550100"],)"
      R"("allowConsentedRecipients":true,"maxConsentedRecipients":500,"dailySendCap":2000,"optOutFooter":"off"})";
  if (!json::decode(configText, config)) std::abort();
  const settings s = *parseSettings(config);
  const credentials creds{true, account, "SK0000000000000000000000000000beef", "secret"};
  for (auto _ : state) {
    state.PauseTiming();
    store st = loaded(reads);
    client c(creds.accountSid, creds.apiKeySid, creds.apiKeySecret, tw.where());
    output out([](std::string_view) { return true; });
    plugin p{.out = out, .settings = s, .creds = creds, .store = st, .client = c, .now = [] {
               return timePoint{1797638400, 0};
             }};
    state.ResumeTiming();
    for (int k = 0; k < texts; ++k)
      benchmark::DoNotOptimize(deliver(
          p,
          outgoing{"SMin" + std::to_string(k), textKind::sms, recipientNumber(k % 500), {}, "Thanks", std::nullopt}));
  }
  state.SetComplexityN(recipients);
}
BENCHMARK(RepliesAgainstConsentedRecipients)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(64000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
