// Runs whole requests in-process against the local fake Twilio.
#pragma once

#include <string>
#include <vector>

#include "fake/fake_twilio.h"
#include "fake/records.h"
#include "json/reader.h"
#include "protocol/run.h"
#include "secrets.h"

namespace twilio {

struct runResult {
  std::vector<std::string> lines;
  int status = -1;
};

inline const std::string kTestAccount = "AC0000000000000000000000000000abcd";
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
  for (const auto& i : instructions) work += (work.empty() ? "" : ",") + std::string(R"({"instruction":")") + i + "\"}";
  const std::string conn = connection.empty() ? R"({"twilio":{"kind":"apiKey","fields":{"accountSid":")" +
                                                    kTestAccount + R"(","apiKeySid":")" + kTestKeySid +
                                                    R"(","apiKeySecret":")" + kTestSecret + R"("}}})"
                                              : connection;
  return R"({"work":[)" + work + R"(],"config":{)" + config + R"(},"connections":)" + conn +
         R"(,"sites":[{"site":"twilio","collection":"state","documents":[]},)"
         R"({"site":"twilio","collection":"messages","documents":[]},)"
         R"({"site":"twilio","collection":"recipients","documents":[]}]})";
}

// The fixed time of every harness run: 2026-12-19T00:00:00Z.
inline constexpr timePoint kRunTime{1797638400, 0};

// As requestWith, with the site reads given as a JSON list (see siteReads).
inline std::string requestWithSites(const std::vector<std::string>& instructions, const std::string& config,
                                    const std::string& sites) {
  std::string r = requestWith(instructions, config);
  const auto at = r.find(R"(,"sites":)");
  return r.substr(0, at) + R"(,"sites":)" + sites + "}";
}

inline runResult runAgainst(const fake::twilio& tw, const std::string& input, timePoint now = kRunTime,
                            std::optional<endpoints> where = std::nullopt) {
  runResult r;
  r.status = run(
      std::string_view(input),
      [&](std::string_view line) {
        r.lines.emplace_back(line);
        return true;
      },
      [now] { return now; }, where ? *where : tw.where());
  for (const auto& line : r.lines) expectNoSecret(line, "a line of the run");
  return r;
}

// The text of the result line: its output when ok, else its error.
inline std::string resultText(const runResult& r) {
  if (r.lines.empty()) return "<no result line>";
  const auto line = json::check(r.lines.back());
  if (!line) return "<not JSON>";
  std::string text;
  if (json::readString(json::member(*line, "output"), text) || json::readString(json::member(*line, "error"), text))
    return text;
  return "<no text>";
}

inline std::string numberJson(const std::string& sid, const std::string& phone, bool sms = true, bool mms = false,
                              bool voice = true, const std::string& smsUrl = "") {
  return fake::numberRecord{.sid = sid,
                            .accountSid = kTestAccount,
                            .phoneNumber = phone,
                            .smsUrl = smsUrl,
                            .sms = sms,
                            .mms = mms,
                            .voice = voice}
      .json();
}

// A page of incoming_phone_numbers holding the records (numberJson).
inline std::string numbersJson(const std::vector<std::string>& numbers) {
  return fake::listPage("incoming_phone_numbers", kNumbersPath, numbers, std::nullopt, 100);
}

// Twilio's account record as a Main key reads it.
inline std::string accountJson(const std::string& type = "Full", const std::string& status = "active",
                               const std::string& name = "My first Twilio account") {
  return fake::accountRecord{.sid = kTestAccount, .friendlyName = name, .type = type, .status = status}.json();
}

// What Twilio answers a key that may not do what it asked: 401 to a key that
// does not sign in (or a Standard key reading the account record), 403 to a
// Restricted key without the permission.
inline fake::answer notSignedIn() { return fake::twilioError(401, 20003, "Authenticate"); }
inline fake::answer notPermitted() { return fake::twilioError(403, 20403, "Forbidden"); }

}  // namespace twilio
