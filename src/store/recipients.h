// One consent record of the collection "recipients": a person creates and
// activates it on the host's page; the plug-in reads it and rewrites it only
// to mark an opt-out, keeping every key it had.
#pragma once

#include <string>
#include <string_view>

#include "json/document.h"

namespace twilio {

struct recipient {
  std::string ID;         // the E.164 number without its "+"
  json::document Raw;     // the body, kept whole
  std::string UpdatedAt;
  std::string UpdatedBy;

  // The body's value for the key when it is a string, else empty.
  std::string str(std::string_view key) const { return Raw.str(key); }
  std::string Status() const { return str("status"); }
  // A member of the body's "consent" object when it is a string, else empty.
  std::string consent(std::string_view key) const;
  // "activatedAt", or UpdatedAt when that is empty.
  std::string activatedAt() const;
  // "number" in E.164, or "+" and the ID when it does not normalise.
  std::string Number() const;
  // The document was last written by a person, not by a program.
  bool byPerson() const;
};

struct optOutAnswer {
  std::string keyword;
  std::string at;
  bool optedOut = false;
};

}  // namespace twilio
