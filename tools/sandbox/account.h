// The sandbox's seeded Twilio account, answered by the local fake: one
// toll-free number with SMS and MMS and an approved toll-free verification,
// four inbound texts (an owner's "Status?", a customer's question, a STOP
// and a later START from the same number) and one delivered outbound text,
// all dated relative to the start of the run; and a media host serving one
// PNG image under /media/logo.png.
//
// Texts that the plug-in sends are kept for the run; the outbound texts of
// the message log handed in (from earlier chained runs) are known as well.
// Every outbound text reads back as delivered.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake/fake_twilio.h"
#include "store/documents.h"
#include "time/times.h"

namespace sandbox {

// The made-up values of the sandbox's connection; the fake answers 401 to
// any other key.
inline constexpr std::string_view accountSid = "ACsandbox0000000000000000000000001";
inline constexpr std::string_view apiKeySid = "SKsandbox0000000000000000000000002";
inline constexpr std::string_view apiKeySecret = "sandbox-secret-not-a-real-key";
inline constexpr std::string_view ownNumber = "+18445550100";

// Twilio's date form: "Fri, 18 Dec 2026 23:10:00 +0000".
std::string rfc1123(timePoint t);

class account {
 public:
  // start dates the seeded texts; logged is the message log of the request.
  account(timePoint start, const std::vector<messageDoc>& logged);

  // The fake's answer to one request, or nullopt for its 404.
  std::optional<fake::answer> answer(const fake::request& r);

 private:
  struct text {
    std::string sid;
    bool inbound = false;
    std::string from;
    std::string to;
    std::string body;
    std::string status;
    int segments = 1;
    int media = 0;
    timePoint created;
  };

  fake::answer create(const fake::request& r);
  fake::answer list(const fake::request& r) const;
  std::optional<fake::answer> fetch(std::string_view sid) const;
  std::string record(const text& t, bool justCreated) const;

  timePoint start_;
  std::vector<text> texts_;
};

}  // namespace sandbox
