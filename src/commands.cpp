/*
 * Turns one line of instruction into one command's answer and carries out the account, number and
 * registration commands. dispatch splits the instruction into a command word, its arguments and a
 * text, then runs the first matching row of a fixed table. Every row returns an answer, so the
 * commands that yield Expected pass through fromExpected, and several words still end in a
 * refusal. The registration report and the registered() check both read the lines that
 * registrationLines gathers, so a new status has to be handled there once. The commands here that
 * call the API check for the secrets first.
 */
#include "commands.h"

#include <fmt/format.h>

#include <functional>

#include "phone.h"
#include "protocol.h"
#include "send.h"
#include "text.h"

namespace {

// Text shown to people in both the no-command and the unknown-command refusal. It is not derived
// from table(), so a command added, renamed or removed there has to be changed here too.
constexpr std::string_view kCommandList =
    "sms, mms, status <sid>, list [out|in|all] [with:<number>] [since:<YYYY-MM-DD|Nd>] [max:<n>], check, account, "
    "number, registration, allowlist, recipients [active|opted-out|pending|all], poll, optout <number>";

// What a command is handed: the lower-cased command word, the words after it
// on the first line, and (for send) the whole instruction.
struct invocation {
  std::string word;
  std::vector<std::string> args;
  std::string text;
};

// An error travels in the answer's second field with the text left empty; a success fills the text
// and leaves the error unset.
answer fromExpected(Expected<std::string> r) {
  if (!r) return {{}, r.error(), false};
  return {std::move(r.value()), std::nullopt, false};
}

// The name in the refusal is the lower-cased word, so "LIST out" is refused as "list".
answer notYet(const invocation& in) {
  return {{}, Error::refusal(fmt::format("Refused: {} is not available yet.", in.word)), false};
}

// Until delivery lands, a send is parsed and put to the first guards, whose
// refusals are final, and then refused as not available.
answer parsedSend(plugin& p, const invocation& in) {
  // Parsing comes first, so a malformed send reports its own mistake even when the site or the
  // secrets would be refused as well. The word is passed along because sms and mms share this
  // handler.
  auto parts = parseSend(in.word, in.text);
  if (!parts) return {{}, parts.error(), false};
  if (auto refused = needSite(p)) return {{}, std::move(*refused), false};
  if (auto refused = needSecrets(p)) return {{}, std::move(*refused), false};
  return notYet(in);
}

using command = std::function<answer(plugin&, const invocation&)>;

struct entry {
  std::string_view word;
  command run;
};

// Built on the first call and kept until the program ends. dispatch compares these words exactly
// with a lower-cased one, so a row containing a capital could not be reached.
const std::vector<entry>& table() {
  static const std::vector<entry> commands{
      {"sms", parsedSend},
      {"mms", parsedSend},
      {"status", [](plugin&, const invocation& in) { return notYet(in); }},
      {"list", [](plugin&, const invocation& in) { return notYet(in); }},
      {"check", [](plugin&, const invocation& in) { return notYet(in); }},
      {"account", [](plugin& p, const invocation&) { return fromExpected(accountCommand(p)); }},
      {"number", [](plugin& p, const invocation&) { return fromExpected(numberCommand(p)); }},
      {"registration", [](plugin& p, const invocation&) { return fromExpected(registration(p)); }},
      {"allowlist", [](plugin&, const invocation& in) { return notYet(in); }},
      {"recipients", [](plugin&, const invocation& in) { return notYet(in); }},
      {"optout", [](plugin&, const invocation& in) { return notYet(in); }},
      {"poll", [](plugin&, const invocation& in) { return notYet(in); }},
  };
  return commands;
}

}  // namespace

// Composed once; the reference stays valid for the rest of the run, so callers need no copy.
const std::string& noCommandSentence() {
  static const std::string sentence = fmt::format("No command was given. The twilio commands are: {}.", kCommandList);
  return sentence;
}

// An empty word means that nothing was asked and gets the no-command sentence. Otherwise the word
// is quoted as the caller passes it, which from dispatch is the spelling that was typed, not the
// lower-cased one.
Error unknownCommand(std::string_view word) {
  if (word.empty()) return Error::refusal(noCommandSentence());
  return Error::refusal(fmt::format("Unknown command {}. The twilio commands are: {}.", text::quote(word), kCommandList));
}

answer dispatch(plugin& p, std::string_view instruction) {
  std::string_view trimmed = text::trim(instruction);
  const auto lineEnd = trimmed.find('\n');
  const std::string_view firstLine = trimmed.substr(0, lineEnd);
  // Without a newline lineEnd is npos, and npos + 1 wraps to 0: an unchecked substr would hand
  // back the whole first line as the rest.
  const std::string_view rest = lineEnd == std::string_view::npos ? std::string_view{} : trimmed.substr(lineEnd + 1);

  std::vector<std::string_view> words = text::fields(firstLine);
  std::string body(trimmed);
  // A leading "twilio" in any case is optional and is dropped from both the words and the body.
  // "twilio SMS a b" followed by a second line "c" gives the word "sms", the arguments "a" and
  // "b", and the text "SMS a b", newline, "c". The first line is rejoined with single spaces,
  // while the later lines keep their spacing; without the prefix the first line keeps its spacing
  // too.
  if (!words.empty() && text::equalFold(words.front(), "twilio")) {
    words.erase(words.begin());
    std::vector<std::string> kept(words.begin(), words.end());
    body = text::join(kept, " ") + "\n" + std::string(rest);
  }
  // Reached for a blank instruction and for a first line that holds only "twilio", even if more
  // lines follow, because the command word is looked for on the first line alone.
  if (words.empty()) return {{}, unknownCommand({}), false};

  invocation in{text::lower(words.front()), {words.begin() + 1, words.end()}, std::move(body)};
  for (const auto& e : table())
    if (e.word == in.word) return e.run(p, in);
  return {{}, unknownCommand(words.front()), false};
}


// ---- account, number and registration ------------------------------------------

namespace {

constexpr std::string_view kA2pOnboardingPage = "/us1/develop/sms/regulatory-compliance/a2p-onboarding";
constexpr std::string_view kIncomingNumbersPage = "/us1/develop/phone-numbers/manage/incoming";
constexpr std::string_view kBillingOverviewPage = "/us1/billing/manage-billing/billing-overview";

// The page paths begin with a slash, so the console base is joined to them with nothing in
// between.
std::string consolePage(const plugin& p, std::string_view path) { return p.client.where().console + std::string(path); }

// Only VERIFIED counts as approved. Any status other than VERIFIED and FAILED, including one not
// known here, falls through to Waiting and is shown as received. The raw status goes along as the
// last field for registered().
regLine campaignLine(const plugin& p, const campaign& c) {
  if (c.CampaignStatus == "VERIFIED")
    return {"Done", fmt::format("registration — A2P 10DLC campaign {} VERIFIED", c.Sid), true, c.CampaignStatus};
  if (c.CampaignStatus == "FAILED")
    return {"Next",
            fmt::format("registration — A2P 10DLC campaign {} FAILED; read the reason and resubmit: {}", c.Sid,
                        consolePage(p, kA2pOnboardingPage)),
            false, c.CampaignStatus};
  return {"Waiting",
          fmt::format("registration — A2P 10DLC campaign {} {} since {}, typically 10–15 days", c.Sid,
                      c.CampaignStatus, isoTime(c.DateCreated)),
          false, c.CampaignStatus};
}

regLine verificationLine(const plugin& p, const std::string& from, const tollFreeVerification& v) {
  if (v.Status == "TWILIO_APPROVED")
    return {"Done", fmt::format("registration — toll-free verification of {} TWILIO_APPROVED", from), true, v.Status};
  if (v.Status == "TWILIO_REJECTED") {
    // A reason that is absent and one that is present but empty read the same, so the parentheses
    // in the message are never blank.
    const std::string reason =
        v.RejectionReason && !v.RejectionReason->empty() ? *v.RejectionReason : std::string("no reason given");
    return {"Next",
            fmt::format("registration — toll-free verification of {} TWILIO_REJECTED ({}); fix it and resubmit: {}",
                        from, reason, consolePage(p, kIncomingNumbersPage)),
            false, v.Status};
  }
  return {"Waiting",
          fmt::format("registration — toll-free verification of {} {} since {}, typically 3–5 business days", from,
                      v.Status, isoTime(v.DateCreated)),
          false, v.Status};
}

}  // namespace

// Tells only whether an inbound webhook is set; its URL is not printed.
std::string describeNumber(const number& n) {
  return fmt::format("Number {}: {}, capabilities sms={} mms={} voice={}, {}", n.PhoneNumber,
                     numberType(n.PhoneNumber), n.Capabilities.SMS, n.Capabilities.MMS, n.Capabilities.Voice,
                     n.SmsURL.empty() ? "inbound webhook: none (leave it empty; polling reads replies)"
                                      : "inbound webhook: set (polling still reads replies; it may stay as it is)");
}

// On success the list is never empty: each branch adds a line even when it finds no record, and
// the last one covers a sender that neither branch applies to. A configured Messaging Service and
// a toll-free number are looked up independently, so both can contribute lines, campaigns first.
Expected<std::vector<regLine>> registrationLines(plugin& p, sender& s) {
  std::vector<regLine> lines;
  const std::string& service = p.settings.messagingServiceSid;
  if (!service.empty()) {
    auto found = p.client.campaigns(service);
    if (found.error) return Error::api(std::move(*found.error));
    if (found.value.empty())
      lines.push_back({"Next",
                       fmt::format("registration — Messaging Service {} has no A2P 10DLC campaign; register a brand "
                                   "and a campaign (with privacy and terms URLs): {}",
                                   service, consolePage(p, kA2pOnboardingPage)),
                       false, "no campaign"});
    for (const auto& c : found.value) lines.push_back(campaignLine(p, c));
  }
  if (isTollFree(s.from)) {
    auto record = numberRecord(p, s);
    if (!record) return record.error();
    // When the lookup succeeds but holds no record, an empty Sid is passed.
    auto verifications = p.client.tollFreeVerifications(*record ? (*record)->Sid : std::string());
    // Has to stand before the general error test below: a 403 becomes a line of its own and keeps
    // the campaign lines already gathered, where any other error ends the whole report.
    if (verifications.error && verifications.error->Status == 403) {
      lines.push_back({"Next",
                       "registration — the toll-free verification status cannot be read with this key; Twilio names "
                       "no restricted-key permission for it. Check it in the Console: " +
                           consolePage(p, kIncomingNumbersPage),
                       false, "unreadable"});
      return lines;
    }
    if (verifications.error) return Error::api(std::move(*verifications.error));
    if (verifications.value.empty())
      lines.push_back({"Next",
                       fmt::format("registration — submit toll-free verification for {} in the Twilio Console (open "
                                   "the number, then its Regulatory Information tab; needs an upgraded account): {}",
                                   s.from, consolePage(p, kIncomingNumbersPage)),
                       false, "not submitted"});
    for (const auto& v : verifications.value) lines.push_back(verificationLine(p, s.from, v));
  }
  // Only reached with no Messaging Service configured and a number that is not toll-free.
  if (lines.empty())
    lines.push_back({"Next",
                     fmt::format("registration — {} is a local number: US texts need an A2P 10DLC campaign on a "
                                 "Messaging Service, and a toll-free number is the faster path. Register a campaign, "
                                 "then a person sets messagingServiceSid: {}",
                                 s.label(), consolePage(p, kA2pOnboardingPage)),
                     false, "no messagingServiceSid"});
  return lines;
}

// One approved line is enough, whatever the others say: a FAILED campaign beside a TWILIO_APPROVED
// verification gives true with "TWILIO_APPROVED". With none approved the statuses are joined in
// line order, for example "FAILED, not submitted". A lookup that fails is returned as an error,
// not as unregistered.
Expected<registrationState> registered(plugin& p, sender& s) {
  auto lines = registrationLines(p, s);
  if (!lines) return lines.error();
  std::vector<std::string> statuses;
  for (const auto& line : *lines) {
    if (line.approved) return registrationState{true, line.status};
    statuses.push_back(line.status);
  }
  return registrationState{false, text::join(statuses, ", ")};
}

Expected<std::string> accountCommand(plugin& p) {
  if (auto refused = needSecrets(p)) return *refused;
  auto acct = accountRecord(p);
  if (!acct) return acct.error();
  std::string out = fmt::format("Account {} ({}): type {}, status {}.", text::quote(acct->FriendlyName),
                                last4(p.creds.accountSid), acct->Type, acct->Status);
  // Restricted keys cannot read the balance; that never fails the command.
  const auto bal = p.client.fetchBalance();
  // A reply without an error but with an empty balance is treated as unreadable too, so no blank
  // amount is printed.
  if (bal.error || bal.value.Balance.empty())
    out += " Balance: not readable with this key (a restricted key cannot read it).";
  else
    out += fmt::format(" Balance {} {}.", bal.value.Balance, bal.value.Currency);
  if (text::equalFold(acct->Type, "Trial"))
    out += " A Trial account texts only verified numbers, with a trial prefix. To upgrade, press Upgrade at the top "
           "of the Twilio Console; billing overview: " +
           consolePage(p, kBillingOverviewPage);
  return out;
}

Expected<std::string> numberCommand(plugin& p) {
  if (auto refused = needSecrets(p)) return *refused;
  auto s = resolveSender(p);
  if (!s) return s.error();
  // A sender with its own number is described alone. One without is reported as sending through a
  // Messaging Service, followed by the account's SMS-capable numbers, one to a line.
  if (!s->from.empty()) {
    auto record = numberRecord(p, *s);
    if (!record) return record.error();
    return fmt::format("{} ({})", describeNumber(**record),
                       p.settings.fromNumber.empty()
                           ? "the account's only SMS-capable number, used because fromNumber is empty"
                           : "fromNumber");
  }
  auto numbers = smsNumbers(p);
  if (!numbers) return numbers.error();
  std::string out =
      fmt::format("Sending through Messaging Service {}; the account's SMS-capable numbers:", s->service);
  for (const auto& n : *numbers) {
    out += '\n';
    out += describeNumber(n);
  }
  return out;
}

// Shows every line, approved or not, as "state: text", such as "Waiting: registration — ...",
// whereas registered() stops at the first approval.
Expected<std::string> registration(plugin& p) {
  if (auto refused = needSecrets(p)) return *refused;
  auto s = resolveSender(p);
  if (!s) return s.error();
  auto lines = registrationLines(p, *s);
  if (!lines) return lines.error();
  std::vector<std::string> out;
  for (const auto& line : *lines) out.push_back(line.state + ": " + line.text);
  return text::join(out, "\n");
}
