/*
 * Answers the checks that precede a command: site state, credentials, sender, own numbers and
 * account type. resolveSender goes from the settings to the account's numbers. smsNumbers and
 * accountRecord keep their first successful answer in the plugin, so later callers cost no further
 * request. Failures come back as values: a client error is passed on, while a missing setting
 * becomes a refusal that says what a person does.
 */
#include "account/questions.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "account/terms.h"
#include "client/client.h"
#include "settings/settings.h"
#include "store/store.h"
#include "text/text.h"

namespace twilio {

outcome needSite(const plugin& p) {
  if (!p.store.missing()) return {};
  return Error::refusal(
      "Twilio keeps its state on the site \"twilio\", collections \"state\", \"messages\" and \"recipients\", and "
      "this team's site could not be read. A person reinstalls the Twilio solution or restores the site.");
}

namespace {

// The first empty credential's name, or empty.
std::string missingSecret(const plugin& p) {
  if (p.creds.accountSid.empty()) return "accountSid";
  if (p.creds.apiKeySid.empty()) return "apiKeySid";
  if (p.creds.apiKeySecret.empty()) return "apiKeySecret";
  return {};
}

}  // namespace

std::string howToSetKeys(const plugin& p, const std::vector<std::string>& names) {
  // With no connection bound there is no field to fill in, so names is ignored and the advice is
  // to add and bind one.
  if (!p.creds.bound)
    return "no connection is bound to this member's `twilio` slot; a person adds an API-key connection with the "
           "Twilio preset (Account SID, API key SID, API key secret) in Team settings -> Connections and binds it "
           "to the `twilio` slot";
  return fmt::format(
      "a person fills in {} in the API-key connection bound to the `twilio` slot, in Team settings -> Connections",
      text::joinAnd(names));
}

outcome needSecrets(const plugin& p) {
  const std::string name = missingSecret(p);
  if (name.empty()) {
    // Reached once all three credentials have values: one with a control character is present but
    // unusable, and gets its own error instead of "has no value".
    const auto unusable = withControlCharacter(p.creds.accountSid, p.creds.apiKeySid, p.creds.apiKeySecret);
    if (unusable.empty()) return {};
    return unusableCredential(unusable);
  }
  return Error::refusal(fmt::format("Twilio is not set up: {} has no value on this platform; {}; nothing was sent.",
                                    name, howToSetKeys(p, {name})));
}

expected<std::vector<number>> smsNumbers(plugin& p) {
  if (p.cachedNumbers) return *p.cachedNumbers;
  auto listed = p.client.listNumbers("");
  if (!listed) return listed.error();
  std::vector<number> sms;
  for (auto& n : *listed)
    if (n.Capabilities.SMS) sms.push_back(std::move(n));
  // Stored after a successful listing, so a failed one is asked again by the next caller. An
  // account without SMS numbers is kept as an empty list, which still counts as an answer.
  p.cachedNumbers = sms;
  return sms;
}

expected<sender, noSender> resolveSender(plugin& p) {
  // fromNumber wins when both settings are filled in. Neither is checked with Twilio here, so the
  // record stays empty until numberRecord reads it.
  if (!p.settings.fromNumber.empty()) return sender{p.settings.fromNumber, {}, std::nullopt};
  if (!p.settings.messagingServiceSid.empty()) return sender{{}, p.settings.messagingServiceSid, std::nullopt};
  auto numbers = smsNumbers(p);
  if (!numbers) return noSender{noSender::reason::callFailed, numbers.error()};
  if (numbers->empty())
    return noSender{noSender::reason::noSmsNumber,
                    Error::refusal("Twilio has no sender: the account has no SMS-capable number; buy one in the "
                                   "Twilio Console. Nothing was sent.")};
  // A single number leaves nothing to choose, and its record is at hand, so numberRecord needs no
  // request for this sender.
  if (numbers->size() == 1) return sender{numbers->front().PhoneNumber, {}, numbers->front()};
  const std::vector<std::string> listed = phoneNumbersOf(*numbers);
  return noSender{noSender::reason::noneChosen,
                  Error::refusal(fmt::format("Twilio has {} numbers and fromNumber is empty: a person chooses one ({}) "
                                             "in this member's settings; nothing was sent.",
                                             listed.size(), fmt::join(listed, ", ")))};
}

expected<number> numberRecord(plugin& p, sender& s) {
  if (s.record) return *s.record;
  auto listed = p.client.listNumbers(s.from);
  if (!listed) return listed.error();
  // Twilio's PhoneNumber filter also matches partial numbers, so the exact number is looked for in
  // the answer. An empty s.from would drop the filter altogether.
  for (auto& n : *listed) {
    if (n.PhoneNumber == s.from) {
      s.record = n;
      return std::move(n);
    }
  }
  return Error::refusal(fmt::format(
      "Refused: fromNumber {} is not a number on this Twilio account; nothing was sent. A person corrects fromNumber "
      "in this member's settings; the account's numbers are at {}",
      s.from, consolePage(p, incomingNumbersPage)));
}

expected<std::vector<std::string>> ourNumbers(plugin& p) {
  // With fromNumber set the account is not asked. Otherwise all SMS-capable numbers count, also
  // when a Messaging Service sends.
  if (!p.settings.fromNumber.empty()) return std::vector<std::string>{p.settings.fromNumber};
  auto numbers = smsNumbers(p);
  if (!numbers) return numbers.error();
  return phoneNumbersOf(*numbers);
}

std::vector<std::string> phoneNumbersOf(const std::vector<number>& numbers) {
  std::vector<std::string> out;
  out.reserve(numbers.size());
  for (const auto& n : numbers) out.push_back(n.PhoneNumber);
  return out;
}

namespace {

bool refusedTheRecord(const Error& e) {
  const apiError* api = e.api();
  return api && (api->Status == 401 || api->Status == 403);
}

}  // namespace

expected<accountView> accountRecord(plugin& p) {
  if (p.cachedAccount) return *p.cachedAccount;
  auto fetched = p.client.fetchAccount();
  if (fetched) {
    p.cachedAccount = accountView{true, std::move(*fetched)};
  } else {
    // Twilio answers 401 to a Standard key's read of the account record
    // itself; every key that signs in can list the account's numbers.
    if (!refusedTheRecord(fetched.error()) || !smsNumbers(p)) return fetched.error();
    p.cachedAccount = accountView{false, {}};
  }
  return *p.cachedAccount;
}

// An unreadable account gives false too, so false does not prove that the account is upgraded.
bool isTrial(const accountView& a) { return a.readable && text::equalFold(a.record.Type, "Trial"); }

std::string unreadableAccount(const plugin& p) {
  return "this API key cannot read the account's type and status (a Standard key cannot; a Main key, or a "
         "Restricted key with /twilio/iam/accounts/read, can); a person sees them in the Twilio Console: " +
         consolePage(p, accountSettingsPage);
}

}  // namespace twilio
