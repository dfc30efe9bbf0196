#include "store/recipients.h"

#include "phone/phone.h"

namespace twilio {

std::string recipient::consent(std::string_view key) const {
  std::string out;
  json::readString(json::member(Raw.member("consent"), key), out);
  return out;
}

std::string recipient::activatedAt() const {
  auto at = str("activatedAt");
  return at.empty() ? UpdatedAt : at;
}

std::string recipient::Number() const {
  if (auto n = normalise(str("number"))) return *n;
  return "+" + ID;
}

// A program that last wrote the document (its writer has a "/" or no "@") has
// not been vouched for by a person.
bool recipient::byPerson() const {
  return UpdatedBy.find('@') != std::string::npos && UpdatedBy.find('/') == std::string::npos;
}

}  // namespace twilio
