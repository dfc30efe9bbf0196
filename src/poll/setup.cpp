/*
 * Walks the setup from the credentials to the first delivered text and turns each stage into steps
 * marked done, next or waiting. The stages that need Twilio run in a chain: secrets, then account,
 * then sender, where a false return ends the chain and leaves out what depends on it. The
 * remaining steps draw on the settings and the store, so they are reported even when no credential
 * is set. The stages append to one vector, whose order is the order of the printed lines.
 * setupSteps also saves the result to the store, and both the poll cycle and check go through it.
 */
#include "poll/setup.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "account/failure.h"
#include "account/questions.h"
#include "account/registration.h"
#include "account/terms.h"
#include "client/client.h"
#include "json/document.h"
#include "json/writer.h"
#include "phone/phone.h"
#include "settings/settings.h"
#include "store/store.h"
#include "text/text.h"

namespace twilio {

namespace {

// A single GSM-7 message holds 160 characters; a longer one is split into several segments.
constexpr int gsm7Segment = 160;

// The secrets; false when a credential is missing, which leaves out the
// steps that need Twilio.
bool secretsStep(plugin& p, std::vector<step>& steps) {
  // Missing fields are gathered before anything is reported, so that one step names them together
  // instead of revealing them one run at a time.
  std::vector<std::string> missing;
  if (p.creds.accountSid.empty()) missing.emplace_back("accountSid");
  if (p.creds.apiKeySid.empty()) missing.emplace_back("apiKeySid");
  if (p.creds.apiKeySecret.empty()) missing.emplace_back("apiKeySecret");
  if (!missing.empty()) {
    steps.push_back({"secrets", stepState::next,
                     fmt::format("secrets — {} missing; {}. The values are on {}", text::join(missing, ", "),
                                 howToSetKeys(p, missing), consolePage(p, apiKeysPage))});
    // accountSteps, which otherwise reports the credentials, does not run after a false return, so
    // their step is added here.
    steps.push_back({"credentials", stepState::next,
                     "credentials — set the missing fields of the Twilio connection, then run check again"});
    return false;
  }
  // The secret itself is never shown, not even in part.
  steps.push_back({"secrets", stepState::done,
                   fmt::format("secrets — accountSid set ({}), apiKeySid set ({}), apiKeySecret set",
                               last4(p.creds.accountSid), last4(p.creds.apiKeySid))});
  return true;
}

// The walk asks for these one after another, and none waits for another's
// answer: they go out side by side, and meanwhile the connection to the
// Messaging host opens when the registration may be read there.
void readAhead(plugin& p) {
  // The conditions follow what the later steps will ask for: what is already cached is not read
  // again, and a Messaging Service without a fromNumber needs no number read.
  const settings& s = p.settings;
  std::vector<client::read> reads;
  if (!p.cachedAccount) reads.push_back(p.client.accountRead());
  if (!s.fromNumber.empty())
    reads.push_back(p.client.numbersRead(s.fromNumber));
  else if (s.messagingServiceSid.empty() && !p.cachedNumbers)
    reads.push_back(p.client.numbersRead(""));
  // With a service, its campaigns are read. Without one, the connection is opened only if the
  // number is toll-free or not yet known; a fromNumber that is not toll-free causes neither.
  if (!s.messagingServiceSid.empty())
    reads.push_back(p.client.campaignsRead(s.messagingServiceSid));
  else if (s.fromNumber.empty() || isTollFree(s.fromNumber))
    p.client.openAhead(client::base::messaging, http::verb::get);
  // A lone read gains nothing from going out early and is left to the step that needs it. For
  // example, with the account cached, no service and a local fromNumber, only the number read
  // remains and nothing is sent here.
  if (reads.size() > 1) p.client.readAhead(reads);
}

// The credentials and the account; false when the account could not be read.
bool accountSteps(plugin& p, std::vector<step>& steps) {
  // Two outcomes are kept apart: an error means that the credentials step fails and the walk of
  // the account ends, while a result that is not readable still counts as signed in, so the sender
  // steps go on.
  const auto acct = accountRecord(p);
  if (!acct) {
    steps.push_back({"credentials", stepState::next, "credentials — " + acct.error().message()});
    return false;
  }
  steps.push_back(
      {"credentials", stepState::done, "credentials — the API key signs in to account " + last4(p.creds.accountSid)});
  const account& record = acct->record;
  // Tested before the trial check, because the branches below print fields of the record.
  if (!acct->readable)
    steps.push_back({"account", stepState::done, "account type — " + unreadableAccount(p)});
  else if (isTrial(*acct))
    steps.push_back({"account", stepState::next,
                     fmt::format("account type — Trial (status {}): texts reach only verified numbers and carry a "
                                 "trial prefix; to upgrade, press Upgrade at the top of the Twilio Console; billing "
                                 "overview: {}",
                                 record.Status, consolePage(p, billingOverviewPage))});
  else
    steps.push_back(
        {"account", stepState::done, fmt::format("account type — {}, status {}", record.Type, record.Status)});
  return true;
}

// The number step when no sender could be named.
step unresolvedSender(plugin& p, const noSender& no) {
  switch (no.why) {
    case noSender::reason::noSmsNumber:
      return {"number", stepState::next,
              "buy a number — the account has no SMS-capable number; buy one (toll-free recommended): " +
                  consolePage(p, numberSearchPage)};
    case noSender::reason::noneChosen: {
      const auto sms = smsNumbers(p);
      const std::vector<std::string> numbers = sms ? phoneNumbersOf(*sms) : std::vector<std::string>();
      return {"number", stepState::next,
              fmt::format("choose fromNumber — the account has {} SMS-capable numbers ({}); a person sets fromNumber "
                          "to one in this member's settings",
                          numbers.size(), text::join(numbers, ", "))};
    }
    case noSender::reason::callFailed:
      break;
  }
  // Reached only for callFailed, as the other reasons return above; the step then carries the
  // call's own error.
  return {"number", stepState::next, "number — " + no.error.message()};
}

// The sender, its capabilities and its registration.
void senderSteps(plugin& p, std::vector<step>& steps) {
  // Without a sender there is nothing to look up, so one number step stands in for the
  // capabilities and registration steps too.
  auto from = resolveSender(p);
  if (!from) {
    steps.push_back(unresolvedSender(p, from.error()));
    return;
  }
  if (from->viaService()) {
    steps.push_back({"number", stepState::done, "number — sending through Messaging Service " + from->service});
  } else if (const auto record = numberRecord(p, *from); !record) {
    // No return here: the registration is looked up from the sender, not from this record, so it
    // is still reported. Only the capabilities step is left out, as it is for a Messaging Service.
    steps.push_back({"number", stepState::next, "number — " + record.error().message()});
  } else {
    const number* n = &*record;
    steps.push_back(
        {"number", stepState::done,
         fmt::format("number — {}, {} ({})", n->PhoneNumber, numberType(n->PhoneNumber),
                     p.settings.fromNumber.empty() ? "the account's only SMS-capable number" : "fromNumber")});
    if (n->Capabilities.SMS)
      steps.push_back({"capabilities", stepState::done,
                       fmt::format("capabilities — sms={} mms={}", n->Capabilities.SMS, n->Capabilities.MMS)});
    else
      steps.push_back({"capabilities", stepState::next,
                       fmt::format("capabilities — {} cannot send SMS (sms=false); choose an SMS-capable number: {}",
                                   n->PhoneNumber, consolePage(p, incomingNumbersPage))});
  }
  const auto lines = registrationLines(p, *from);
  if (!lines) {
    steps.push_back({"registration", stepState::next, "registration — " + lines.error().message()});
    return;
  }
  // Each line becomes a step of its own under the same name, so a step's name is not a unique key
  // in the list.
  for (const auto& line : *lines) steps.push_back({"registration", line.state, line.text});
}

// Both modes count as done, since a dry run is a valid setting and not a gap in the setup.
step modeStep(const plugin& p) {
  if (p.settings.sends())
    return {"mode", stepState::done, "mode — send: texts to sendAllowlist numbers are sent for real"};
  return {"mode", stepState::done,
          "mode — dryRun: sends are checked and reported, never made; a person sets mode to send for real texts"};
}

step allowlistStep(const plugin& p) {
  if (p.settings.sendAllowlist.empty())
    return {"allowlist", stepState::next,
            "allowlist — sendAllowlist is empty; a person adds their own cell in this member's settings"};
  return {"allowlist", stepState::done, "allowlist — " + text::join(p.settings.sendAllowlist, ", ")};
}

// Called only while autoReply is on, which is why the texts say so without testing it.
step autoReplyStep(const plugin& p) {
  const settings& s = p.settings;
  if (s.autoReplyText.empty())
    return {"auto-reply", stepState::next,
            "auto-reply — autoReply is on but autoReplyText is empty, so no text is answered; a person sets "
            "autoReplyText in this member's settings"};
  return {"auto-reply", stepState::done,
          fmt::format("auto-reply — on: a new text is answered with {}, at most once in {} hours to each number, "
                      "through every check a send has",
                      text::quote(s.autoReplyText), s.autoReplyOncePerHours)};
}

// Called only while ownerCommands is on. The keywords are tested before the owners, so when both
// are missing the first run names the keywords and a later one the owners.
step ownerCommandsStep(const plugin& p) {
  const settings& s = p.settings;
  if (s.ownerKeywords.empty())
    return {"owner commands", stepState::next,
            "owner commands — ownerCommands is on but ownerKeywords is empty, so no text is a command; a person sets "
            "ownerKeywords in this member's settings"};
  if (s.owners().empty())
    return {"owner commands", stepState::next,
            "owner commands — ownerCommands is on but ownerNumbers and sendAllowlist are both empty, so no text is a "
            "command; a person sets ownerNumbers in this member's settings"};
  return {"owner commands", stepState::done,
          fmt::format("owner commands — on: a text from {} that is only {} publishes plugin.velmora.command with that "
                      "keyword",
                      text::join(s.owners(), ", "), text::join(s.ownerKeywords, ", "))};
}

// Sorts the settings into gaps and things in place, while `added` sums the characters that every
// text carries. With the prefix "Acme Plumbing: " (15 characters) and the footer on first texts
// only, the step reports 160 - 15 = 145 characters left for one segment.
step complianceStep(const plugin& p) {
  const settings& s = p.settings;
  std::vector<std::string> toFix, inPlace;
  std::size_t added = 0;
  if (!s.messagePrefix.empty()) {
    inPlace.push_back(fmt::format("every text starts with {} (unless it already starts with that name)",
                                  text::quote(s.messagePrefix)));
    added += text::length(s.messagePrefix);
  } else {
    toFix.emplace_back(
        "messagePrefix is empty: carriers expect the business name the campaign registered in each text, such as "
        "\"Acme Plumbing: \"");
  }
  if (s.optOutFooter == footerRule::every) {
    inPlace.push_back(fmt::format("every text ends with {}", text::quote(optOutFooter)));
    added += optOutFooter.size() + 1;
  } else if (s.optOutFooter == footerRule::first) {
    // Not counted in `added`, which covers only what goes on every text; the first text to a
    // number therefore has less room than the figure given.
    inPlace.push_back(fmt::format("the first text to each number ends with {}", text::quote(optOutFooter)));
  } else {
    toFix.emplace_back("optOutFooter is off: no text says how to opt out, which a campaign's messages are expected to");
  }
  // The sum is unsigned, so it is cast before the subtraction: a prefix of 170 characters gives
  // -10 rather than a huge wrapped number.
  if (added > 0)
    inPlace.push_back(fmt::format("that adds {} characters, so a GSM-7 text of up to {} characters stays one segment",
                                  added, gsm7Segment - static_cast<long long>(added)));
  // The two links are optional here: an empty one is not listed as a gap.
  if (!s.privacyUrl.empty()) inPlace.push_back("privacy policy " + s.privacyUrl);
  if (!s.termsUrl.empty()) inPlace.push_back("terms " + s.termsUrl);
  // One gap is enough to make the whole step "next". The gaps come first in the text, followed by
  // what is already in place.
  if (!toFix.empty()) {
    toFix.insert(toFix.end(), inPlace.begin(), inPlace.end());
    return {"compliance", stepState::next,
            "compliance — " + text::join(toFix, "; ") + "; a person sets these in this member's settings"};
  }
  // The list cannot be empty at this point: having no gaps means that both the prefix and a footer
  // rule added an entry.
  return {
      "compliance", stepState::done,
      "compliance — " + text::join(inPlace, "; ") + "; they should match the sample messages the campaign registered"};
}

step firstMessageStep(const plugin& p) {
  // A recorded first delivery settles the step before the log is looked at, so later test texts,
  // even failed ones, do not reopen it. A stored value that is not a JSON object is passed over
  // and the log decides.
  if (p.store.setup())
    if (const auto first = json::check(p.store.setup()->FirstDelivered.text); first && first->isObject())
      return {"first message", stepState::done,
              "first message delivered to " + json::formatPlain(json::member(*first, "to"))};
  std::optional<messageDoc> latest;
  p.store.messages().forEach([&](std::string_view, const messageDoc& entry) {
    // The times are compared as strings, which orders them correctly only while they share one RFC
    // 3339 form and offset. On equal times the entry met first stays.
    if (entry.Test && (!latest || entry.Created > latest->Created)) latest = entry;
  });
  if (!latest)
    return {"first message", stepState::next,
            "first message — send one text to your own cell: a dry run first, then a person sets mode to send"};
  const messageDoc& m = *latest;
  if (failedStatus(m.Status))
    return {"first message", stepState::next, "first message — " + failureSentence(p, failedText::of(m))};
  // Covers every status that is not a failure, including a test text already delivered in the log
  // but not yet recorded as the first delivery; the poll cycle's readOutstanding records that one.
  return {"first message", stepState::waiting,
          fmt::format("first message — {} to {} is {} since {}; the next poll reads delivery, typically "
                      "within minutes",
                      m.Sid, m.To, m.Status, m.Created)};
}

}  // namespace

// The read-ahead must follow the secrets step, because its requests need the credentials, and come
// before the account and sender steps, which use its answers.
std::vector<step> setupSteps(plugin& p) {
  std::vector<step> steps;
  if (secretsStep(p, steps)) {
    readAhead(p);
    if (accountSteps(p, steps)) senderSteps(p, steps);
  }
  steps.push_back(modeStep(p));
  steps.push_back(allowlistStep(p));
  steps.push_back(complianceStep(p));
  if (p.settings.autoReply) steps.push_back(autoReplyStep(p));
  if (p.settings.ownerCommands) steps.push_back(ownerCommandsStep(p));
  steps.push_back(firstMessageStep(p));
  // Saved on every walk, complete or not. The poll cycle repeats the walk when the stored
  // CheckedAt is more than an hour old or does not read, or when it has just recorded the first
  // delivery.
  p.store.saveSetup(p.now(), steps);
  return steps;
}

// Gaps are returned as lines of text and not as an error. Unlike poll, which stops at once without
// a site, this runs the whole walk first and adds the missing site as the last line.
expected<std::string> check(plugin& p) {
  std::vector<std::string> lines;
  for (const auto& s : setupSteps(p)) lines.push_back(s.line());
  if (auto site = needSite(p); !site) lines.push_back("Next: site — " + site.error().message());
  return text::join(lines, "\n");
}

}  // namespace twilio
