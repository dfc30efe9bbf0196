#include "store/recipients.h"

#include "phone/phone.h"

namespace twilio {

recipient recipient::read(std::string id, json::document raw, std::string updatedAt, std::string updatedBy) {
  recipient r;
  r.ID = std::move(id);
  r.Raw = std::move(raw);
  r.UpdatedAt = std::move(updatedAt);
  r.UpdatedBy = std::move(updatedBy);
  r.StatusText = r.Raw.str("status");
  r.Status = valueOf(recipientStatusWords, r.StatusText).value_or(recipientStatus::other);
  const auto number = normalise(r.Raw.str("number"));
  r.Number = number ? *number : "+" + r.ID;
  r.ActivatedAt = r.Raw.str("activatedAt");
  if (r.ActivatedAt.empty()) r.ActivatedAt = r.UpdatedAt;
  r.OptOutKeyword = r.Raw.str("optOutKeyword");
  r.OptedOutAt = r.Raw.str("optedOutAt");
  const json::raw consent = r.Raw.member("consent");
  json::readString(json::member(consent, "method"), r.ConsentMethod);
  json::readString(json::member(consent, "capturedAt"), r.ConsentCapturedAt);
  return r;
}

// A program that last wrote the document (its writer has a "/" or no "@") has
// not been vouched for by a person.
bool recipient::byPerson() const {
  return UpdatedBy.find('@') != std::string::npos && UpdatedBy.find('/') == std::string::npos;
}

}  // namespace twilio
