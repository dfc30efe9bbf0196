// The questions every command asks before it touches Twilio or the site:
// can the site state be used, are the credentials set, which identity sends,
// which numbers are the member's own, and what account this is. Answers that
// cost a Twilio call are kept in the context for the rest of the run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "records/records.h"
#include "result/expected.h"

namespace twilio {

// The identity that sends a text.
struct sender {
  std::string from;              // E.164; empty for a Messaging Service
  std::string service;           // set only when from is empty
  std::optional<number> record;  // the sending number's record, once read

  bool viaService() const { return from.empty(); }
  const std::string& label() const { return from.empty() ? service : from; }
};

// Why no sender could be named, and the member's sentence for it.
struct noSender {
  enum class reason {
    noSmsNumber,  // the account has no SMS-capable number
    noneChosen,   // several, and neither fromNumber nor messagingServiceSid is set
    callFailed,   // listing the numbers failed
  };
  reason why;
  Error error;
};

outcome needSite(const plugin& p);
outcome needSecrets(const plugin& p);
// The advice that tells a person how to set the named credentials.
std::string howToSetKeys(const plugin& p, const std::vector<std::string>& names);

// The account's SMS-capable numbers, listed at most once per run.
expected<std::vector<number>> smsNumbers(plugin& p);
expected<sender, noSender> resolveSender(plugin& p);
// The record of a sender's number (read at most once per sender); the
// sender must not be a Messaging Service.
expected<number> numberRecord(plugin& p, sender& s);
// The numbers' E.164 forms, in their order.
std::vector<std::string> phoneNumbersOf(const std::vector<number>& numbers);
// The member's own numbers.
expected<std::vector<std::string>> ourNumbers(plugin& p);
// The account as the key sees it, asked at most once per run. When the
// account read is refused (401, 403), a numbers listing tells a key that
// signs in but may not read the record (unreadable, no error) from one that
// Twilio rejects (the account read's error).
expected<accountView> accountRecord(plugin& p);
// A readable account of the type Trial.
bool isTrial(const accountView& a);
// What a person reads when the key may not read the account's type and status.
std::string unreadableAccount(const plugin& p);

}  // namespace twilio
