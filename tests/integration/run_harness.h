// Runs whole requests in-process against the local fake Twilio.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "fake_twilio.h"
#include "protocol.h"

// Builds the JSON request for a run, feeds it to run() against a fake Twilio, and keeps the lines
// and status that come back. requestWith makes the input, runAgainst executes it and collects
// every emitted line in order, and resultText reads the outcome from the last one. The number
// helpers make JSON bodies for the fake to serve, and the path constants share one account with
// the default connection.
struct runResult {
  std::vector<std::string> lines;
  int status = -1;
};

inline const std::string kTestAccount = "AC0000000000000000000000000000abcd";
// Built from kTestAccount, so it must stay below it: initialization follows the order of
// definition.
inline const std::string kAccountRoot = "/2010-04-01/Accounts/" + kTestAccount;
inline const std::string kNumbersPath = kAccountRoot + "/IncomingPhoneNumbers.json";
inline const std::string kAccountJsonPath = kAccountRoot + ".json";
inline const std::string kBalancePath = kAccountRoot + "/Balance.json";
inline const std::string kVerificationsPath = "/v1/Tollfree/Verifications";

// A request with the given work items (JSON strings of instructions), config
// object members and a bound connection, with all three collections read.
inline std::string requestWith(const std::vector<std::string>& instructions, const std::string& config = "",
                               const std::string& connection = "") {
  std::string work;
  // Instructions are spliced in unescaped, so newlines and quotes must arrive already
  // JSON-escaped. Two items "a" and "b" give {"instruction":"a"},{"instruction":"b"}.
  for (const auto& i : instructions) work += (work.empty() ? "" : ",") + std::string(R"({"instruction":")") + i + "\"}";
  // A given connection replaces this whole object; nothing is merged into the default.
  const std::string conn = connection.empty()
                               ? R"({"twilio":{"kind":"apiKey","fields":{"accountSid":")" + kTestAccount +
                                     R"(","apiKeySid":"SKkey","apiKeySecret":"secret"}}})"
                               : connection;
  // The config text goes inside these braces, so pass bare members; an empty one yields {}.
  return R"({"work":[)" + work + R"(],"config":{)" + config + R"(},"connections":)" + conn +
         R"(,"sites":[{"site":"twilio","collection":"state","documents":[]},)"
         R"({"site":"twilio","collection":"messages","documents":[]},)"
         R"({"site":"twilio","collection":"recipients","documents":[]}]})";
}

inline runResult runAgainst(const fake::twilio& tw, const std::string& input) {
  std::istringstream in(input);
  runResult r;
  // The clock is fixed at 2026-12-19T00:00:00Z, so results that depend on time repeat exactly.
  r.status = run(
      in, [&](std::string_view line) { r.lines.emplace_back(line); },
      [] { return timePoint{std::chrono::seconds{1797638400}}; }, tw.where());
  return r;
}

// The text of the result line: its output when ok, else its error.
inline std::string resultText(const runResult& r) {
  json::Value v;
  // A true return from parse means failure.
  if (r.lines.empty() || json::parse(r.lines.back(), v)) return "<no result line>";
  const json::Value* t = v.find("output");
  if (!t) t = v.find("error");
  return t ? t->text() : "<no text>";
}

inline std::string numberJson(const std::string& sid, const std::string& phone, bool sms = true, bool mms = false,
                              bool voice = true, const std::string& smsUrl = "") {
  return R"({"sid":")" + sid + R"(","phone_number":")" + phone + R"(","friendly_name":"n","sms_url":")" + smsUrl +
         R"(","capabilities":{"sms":)" + (sms ? "true" : "false") + R"(,"mms":)" + (mms ? "true" : "false") +
         R"(,"voice":)" + (voice ? "true" : "false") + "}}";
}

inline std::string numbersJson(const std::vector<std::string>& numbers) {
  std::string out = R"({"incoming_phone_numbers":[)";
  // The comma precedes each entry but the first, so an empty list still gives a valid [].
  for (std::size_t k = 0; k < numbers.size(); ++k) out += (k ? "," : "") + numbers[k];
  return out + "]}";
}
