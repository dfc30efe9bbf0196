/*
 * Answers who may be texted and records opt-outs, working from the settings and the store.
 * allowlist and recipients only report: both take the honoured recipients from activeConsented,
 * capped by maxConsentedRecipients, and then look for an opt-out on the number, so a recipient can
 * be within the cap and still be blocked. optout is the one command here that marks a number. The
 * commands call needSite before they touch the store, and recipients and optout check their
 * arguments before that.
 */
#include "commands/lists.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "account/questions.h"
#include "account/terms.h"
#include "phone/phone.h"
#include "settings/settings.h"
#include "store/store.h"
#include "text/text.h"

namespace twilio {

namespace {

// Limits the recipient lines printed, not the recipients counted.
constexpr std::size_t maxShown = 20;

// ---- allowlist -------------------------------------------------------------

// The texts joined with ", ", or "none".
std::string listOrNone(const std::vector<std::string>& texts) {
  return texts.empty() ? "none" : text::join(texts, ", ");
}

std::string mediaHostsText(const settings& s) {
  return s.mediaUrlHosts.empty() ? "none (MMS is refused in send mode)" : listOrNone(s.mediaUrlHosts);
}

// Sorted as text after formatting, so the answer does not depend on the order in which the store
// holds the counts.
std::string sentTodayByNumberText(const pollState& poll) {
  std::vector<std::string> counts;
  for (const auto& [number, count] : poll.SentTodayByNumber) counts.push_back(fmt::format("{} {}", number, count));
  std::sort(counts.begin(), counts.end());
  return listOrNone(counts);
}

// ---- recipients ------------------------------------------------------------

constexpr std::string_view allFilter = "all";

// The IDs are gathered once for a whole listing, so that each recipient printed costs a set lookup
// and not another walk through the store.
std::set<std::string, std::less<>> honouredIds(const plugin& p) {
  std::set<std::string, std::less<>> ids;
  for (const recipient& r : p.store.activeConsented(p.settings.maxConsentedRecipients)) ids.insert(r.ID);
  return ids;
}

// An opt-out newer than a person's activation still blocks an honoured
// recipient's number: such a number is not called honoured.
std::size_t honouredUnblocked(const plugin& p) {
  // A blocked recipient still takes up a place under the cap: if activeConsented gives 3
  // recipients and one of the numbers is opted out, the result is 2, and no further recipient
  // moves up.
  std::size_t n = 0;
  for (const recipient& r : p.store.activeConsented(p.settings.maxConsentedRecipients))
    if (!p.store.optedOut(r.Number).optedOut) ++n;
  return n;
}

std::string orText(const std::string& value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

// Why a recipient is or is not texted; empty for statuses that say it all.
std::string standing(const plugin& p, const recipient& r, bool honoured) {
  switch (r.Status) {
    case recipientStatus::active: {
      // Being honoured is only membership of the capped set, so the opt-out is looked up again
      // here. This keeps the line in step with the count that honouredUnblocked gives.
      if (honoured) {
        const auto mark = p.store.optedOut(r.Number);
        return mark.optedOut ? fmt::format(" | not honoured: opted out ({} on {})", mark.keyword, mark.at)
                             : std::string(" | honoured");
      }
      // The cap is the reason left over: the recipient is active and was activated by a person,
      // yet is not in the honoured set. The byPerson test must therefore come first.
      if (!r.byPerson()) return " | not honoured: a person must activate it on the twilio page";
      return " | not honoured: over maxConsentedRecipients";
    }
    case recipientStatus::optedOut:
      // A recipient without a stored keyword is shown with byRequest, the same word that optout
      // records.
      return fmt::format(" | opted out ({} on {})", orText(r.OptOutKeyword, byRequest), r.OptedOutAt);
    case recipientStatus::pending:
    case recipientStatus::other:
      break;
  }
  return {};
}

std::string recipientLine(const plugin& p, const recipient& r, bool honoured) {
  return fmt::format("\n{} | {} | consent {} {}{}", r.Number, r.StatusText, orText(r.ConsentMethod, "no method"),
                     orText(r.ConsentCapturedAt, "no date"), standing(p, r, honoured));
}

// The count covers all matches, shown or not: 25 matches give "25 active recipient(s), the first
// 20 shown.", while exactly 20 give no such addition.
std::string recipientsHeader(std::size_t matching, std::string_view filter) {
  std::string header = fmt::format("{} {} recipient(s)", matching, filter);
  if (matching > maxShown) header += fmt::format(", the first {} shown", maxShown);
  return header + ".";
}

}  // namespace

expected<std::string> allowlist(plugin& p) {
  if (auto ready = needSite(p); !ready) return ready.error();
  // Rolls the store to the current day before the poll state is read; otherwise the counts below
  // could still be those of an earlier day.
  p.store.rollDay(p.now());

  const settings& s = p.settings;
  const pollState& poll = p.store.poll();
  return fmt::format(
      "mode: {}\n"
      "sendAllowlist: {}\n"
      "allowConsentedRecipients: {} (maxConsentedRecipients {}, {} active consented honoured)\n"
      "mediaUrlHosts: {}\n"
      "allowedCountries: {}\n"
      "sends today (UTC {}): {} of dailySendCap {}; perRecipientDailyCap {} ({})",
      name(s.mode), listOrNone(s.sendAllowlist), s.allowConsentedRecipients, s.maxConsentedRecipients,
      honouredUnblocked(p), mediaHostsText(s), listOrNone(s.allowedCountries), poll.DayKey, poll.SentToday,
      s.dailySendCap, s.perRecipientDailyCap, sentTodayByNumberText(poll));
}

expected<std::string> recipients(plugin& p, const std::vector<std::string>& args) {
  const std::string filter = args.empty() ? std::string(allFilter) : text::lower(args.front());
  // A status word, or "all" (no status).
  const std::optional<recipientStatus> only = valueOf(recipientStatusWords, filter);
  // valueOf gives nothing both for "all" and for an unknown word, so the filter text itself has to
  // tell them apart.
  if (args.size() > 1 || (!only && filter != allFilter))
    return Error::refusal("Refused: recipients takes one of active, opted-out, pending or all.");
  if (auto ready = needSite(p); !ready) return ready.error();

  const auto honoured = honouredIds(p);
  // The store walks recipients in ascending order of their IDs.
  std::size_t matching = 0;
  std::string lines;
  p.store.recipients().forEach([&](std::string_view, const recipient& r) {
    if (only && r.Status != *only) return;
    // The increment sits in the condition so that it runs for matches beyond maxShown too: the
    // 21st is counted for the header but adds no line.
    if (++matching <= maxShown) lines += recipientLine(p, r, honoured.contains(r.ID));
  });
  return recipientsHeader(matching, filter) + lines;
}

expected<std::string> optout(plugin& p, const std::vector<std::string>& args) {
  if (args.size() != 1) return Error::refusal("Refused: optout takes one phone number.");
  const auto number = normalise(args.front());
  if (!number) return notAPhoneNumber(args.front());
  if (auto ready = needSite(p); !ready) return ready.error();

  // Returning here keeps the keyword and time of the first opt-out, which a second mark could
  // replace.
  if (const auto known = p.store.optedOut(*number); known.optedOut)
    return fmt::format("{} was already opted out ({} on {}); nothing changed.", *number, known.keyword, known.at);
  p.store.markOptedOut(p.out, *number, byRequest, p.now());
  return fmt::format(
      "Marked {} opted out (by request); nothing will be sent to it. Only a person re-activates a number, on the "
      "twilio page.",
      *number);
}

}  // namespace twilio
