// One consent record of the collection "recipients": a person creates and
// activates it on the host's page; the plug-in reads it and rewrites it only
// to mark an opt-out, keeping every key it had.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "json/document.h"
#include "text/words.h"

namespace twilio {

// What a record's "status" says, compared exactly, letter case included.
enum class recipientStatus { active, optedOut, pending, other };
inline constexpr std::array<word<recipientStatus>, 3> recipientStatusWords{{{"active", recipientStatus::active},
                                                                            {"opted-out", recipientStatus::optedOut},
                                                                            {"pending", recipientStatus::pending}}};
constexpr std::string_view name(recipientStatus s) { return textOf(recipientStatusWords, s); }

struct recipient {
  // A record made from its document, every key the plug-in reads read once;
  // a value of another type than text reads as empty.
  static recipient read(std::string id, json::document raw, std::string updatedAt, std::string updatedBy);

  std::string ID;      // the E.164 number without its "+"
  json::document Raw;  // the body, kept whole only to be written back
  std::string UpdatedAt;
  std::string UpdatedBy;

  std::string StatusText;  // "status" as written, shown as it is
  recipientStatus Status = recipientStatus::other;
  std::string Number;       // "number" in E.164, or "+" and the ID when it does not normalise
  std::string ActivatedAt;  // "activatedAt", or UpdatedAt when that is empty
  std::string OptOutKeyword;
  std::string OptedOutAt;
  std::string ConsentMethod;  // of the "consent" object
  std::string ConsentCapturedAt;

  // The document was last written by a person, not by a program.
  bool byPerson() const;
};

// The keyword of an opt-out made by hand, and of a record's opt-out that
// names none.
inline constexpr std::string_view byRequest = "by request";

struct optOutAnswer {
  std::string keyword;
  std::string at;
  bool optedOut = false;
};

}  // namespace twilio
