/*
 * Builds the answer texts for three questions about the Twilio account: its record and balance,
 * the number or Messaging Service that sends, and the lines of its registration. The three
 * commands check needSecrets before they do anything else and return the first error they meet,
 * with one exception: a balance that cannot be read becomes a sentence of the answer.
 * numberCommand and registration both start from resolveSender, whose error wraps the Error that
 * is passed on.
 */
#include "commands/account.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "account/questions.h"
#include "account/registration.h"
#include "account/terms.h"
#include "client/client.h"
#include "phone/phone.h"
#include "settings/settings.h"
#include "text/text.h"

namespace twilio {

namespace {

// "Number ...: kind, capabilities ..., inbound webhook ...".
std::string describeNumber(const number& n) {
  return fmt::format("Number {}: {}, capabilities sms={} mms={} voice={}, {}", n.PhoneNumber, numberType(n.PhoneNumber),
                     n.Capabilities.SMS, n.Capabilities.MMS, n.Capabilities.Voice,
                     n.SmsURL.empty() ? "inbound webhook: none (leave it empty; polling reads replies)"
                                      : "inbound webhook: set (polling still reads replies; it may stay as it is)");
}

}  // namespace

expected<std::string> accountCommand(plugin& p) {
  if (auto ready = needSecrets(p); !ready) return ready.error();
  auto acct = accountRecord(p);
  if (!acct) return acct.error();
  const account& record = acct->record;
  // An account record the key may not read is no error here: accountRecord then succeeds with
  // readable false and an empty record, so this branch must not print the record's fields.
  std::string out = acct->readable
                        ? fmt::format("Account {} ({}): type {}, status {}.", text::quote(record.FriendlyName),
                                      last4(p.creds.accountSid), record.Type, record.Status)
                        : fmt::format("Account {}: {}.", last4(p.creds.accountSid), unreadableAccount(p));
  // Restricted keys cannot read the balance; that never fails the command.
  const auto bal = p.client.fetchBalance();
  // A failed call and a reply with an empty balance end in the same sentence, so the error's own
  // text is dropped.
  if (!bal || bal->Balance.empty())
    out += " Balance: not readable with this key (a restricted key cannot read it).";
  else
    out += fmt::format(" Balance {} {}.", bal->Balance, bal->Currency);
  if (isTrial(*acct))
    out +=
        " A Trial account texts only verified numbers, with a trial prefix. To upgrade, press Upgrade at the top "
        "of the Twilio Console; billing overview: " +
        consolePage(p, billingOverviewPage);
  return out;
}

expected<std::string> numberCommand(plugin& p) {
  if (auto ready = needSecrets(p); !ready) return ready.error();
  auto s = resolveSender(p);
  if (!s) return s.error().error;
  if (!s->viaService()) {
    auto record = numberRecord(p, *s);
    if (!record) return record.error();
    return fmt::format("{} ({})", describeNumber(*record),
                       p.settings.fromNumber.empty()
                           ? "the account's only SMS-capable number, used because fromNumber is empty"
                           : "fromNumber");
  }
  // With a service there is no single sending number to describe, so the SMS-capable ones are
  // listed. An empty list leaves the heading alone.
  auto numbers = smsNumbers(p);
  if (!numbers) return numbers.error();
  std::string out = fmt::format("Sending through Messaging Service {}; the account's SMS-capable numbers:", s->service);
  for (const auto& n : *numbers) {
    out += '\n';
    out += describeNumber(n);
  }
  return out;
}

expected<std::string> registration(plugin& p) {
  if (auto ready = needSecrets(p); !ready) return ready.error();
  auto s = resolveSender(p);
  if (!s) return s.error().error;
  auto lines = registrationLines(p, *s);
  if (!lines) return lines.error();
  std::vector<std::string> out;
  // The order of registrationLines is kept, and the join leaves no line break after the last line.
  for (const auto& line : *lines) out.push_back(fmt::format("{}: {}", name(line.state), line.text));
  return text::join(out, "\n");
}

}  // namespace twilio
