// The sandbox's seeded Twilio account, answered by the local fake with
// records shaped as Twilio's: two SMS- and MMS-capable numbers (a toll-free
// one with an approved toll-free verification, and a local one), both in the
// pool of a Messaging Service with a verified A2P 10DLC campaign; four
// inbound texts to the toll-free number (an owner's "Status?", a customer's
// question, a STOP and a later START from the same number) and one delivered
// outbound text, all dated relative to the start of the run; and a media
// host that serves one PNG image under /media/logo.png.
//
// The key is a Standard one unless the run asks for a Main key: as Twilio
// does, the account record then answers 401 with code 20003.
//
// Texts that the plug-in sends are kept for the run; the outbound texts of
// the message log handed in (from earlier chained runs) are known as well.
// Every outbound text reads back as delivered; a text sent through the
// service reads back from the pool's local number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake/fake_twilio.h"
#include "store/documents.h"
#include "time/times.h"

namespace twilio {

namespace sandbox {

// The made-up values of the sandbox's connection; the fake answers 401 to
// any other key.
inline constexpr std::string_view accountSid = "ACsandbox0000000000000000000000001";
inline constexpr std::string_view apiKeySid = "SKsandbox0000000000000000000000002";
inline constexpr std::string_view apiKeySecret = "sandbox-secret-not-a-real-key";
inline constexpr std::string_view ownNumber = "+18445550100";
inline constexpr std::string_view poolNumber = "+12065550100";
inline constexpr std::string_view serviceSid = "MGa5a4d000000000000000000000000001";

enum class keyType { standard, main };

// How Twilio answers the registration reads: approved as seeded, or the
// campaign or the toll-free verification in another state Twilio has.
enum class registrationShape {
  approved,
  campaignSuspended,  // SUSPENDED (Twilio's error 21729)
  campaignFailed,     // FAILED, with its reasons in `errors`
  rejectedEditable,   // TWILIO_REJECTED, editable for two more weeks
  rejectedExpired,    // TWILIO_REJECTED, its time to edit over
  rejectedFinal,      // TWILIO_REJECTED and not editable: a forbidden use case
  rejectedOlder,      // TWILIO_REJECTED with only the older single reason
};
// The shape a command-line word names, as registrationWords lists them.
std::optional<registrationShape> registrationNamed(std::string_view word);
inline constexpr std::string_view registrationWords =
    "approved, campaign-suspended, campaign-failed, rejected-editable, rejected-expired, rejected-final or "
    "rejected-older";

class account {
 public:
  // start dates the seeded texts; logged is the message log of the request.
  account(timePoint start, const std::vector<messageDoc>& logged, keyType key,
          registrationShape registration = registrationShape::approved);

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
    std::string service{};  // the Messaging Service it was sent through
    std::optional<std::int64_t> errorCode{};
  };

  fake::answer create(const fake::request& r);
  fake::answer list(const fake::request& r) const;
  std::optional<fake::answer> fetch(std::string_view sid) const;
  std::string record(const text& t, bool justCreated) const;
  std::string campaigns() const;
  std::string verifications(std::string_view numberSid) const;

  timePoint start_;
  keyType key_;
  registrationShape registration_;
  std::vector<text> texts_;
  std::size_t ordinal_ = 0;  // what the SID of the next new text counts
};

}  // namespace sandbox

}  // namespace twilio
