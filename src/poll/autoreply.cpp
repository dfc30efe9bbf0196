#include "poll/autoreply.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include "poll/keywords.h"
#include "send/deliver.h"
#include "settings/settings.h"
#include "store/store.h"
#include "text/text.h"

namespace twilio {

namespace {

// Why a failed reply was not sent, as the tally counts it.
std::string reasonOf(const Error& e) {
  if (e.isSkip()) return e.why();
  if (e.isRefusal()) return "refused by the send checks or Twilio";
  if (const apiError* api = e.api(); api && api->Status == 429) return "Twilio answered 429 (too many requests)";
  return "Twilio could not be reached";
}

// The texts after a wall were never handed to Twilio.
std::string notTriedAfter(const Error& wall) {
  const apiError* api = wall.api();
  if (api && api->Status == 429) return "not tried after Twilio answered 429";
  return "not tried after Twilio could not be reached";
}

// An AutoRepliedAt entry that reads and lies within the window.
// The sender's AutoRepliedAt entry, when it reads.
std::optional<timePoint> answeredAt(const pollState& state, const std::string& from) {
  const auto it = state.AutoRepliedAt.find(from);
  if (it == state.AutoRepliedAt.end()) return std::nullopt;
  return parseRfc3339(it->second);
}

std::string tallyLine(const plugin& p, std::size_t answered, int skipped, const std::map<std::string, int>& tally) {
  std::string line = fmt::format("poll: auto-reply answered {} text(s)", answered);
  if (!p.settings.sends()) line += " as a dry run";
  if (skipped > 0) {
    std::vector<std::string> pieces;
    pieces.reserve(tally.size());
    for (const auto& [reason, count] : tally) pieces.push_back(fmt::format("{} {}", count, reason));
    std::sort(pieces.begin(), pieces.end());
    line += fmt::format(", skipped {}: {}", skipped, fmt::join(pieces, ", "));
  }
  return line + ".";
}

// Failures that the next reply would meet as well, each after a long wait.
bool stopsReplies(const Error& e) {
  const apiError* api = e.api();
  return api && (api->Status == 429 || api->Unreachable);
}

}  // namespace

replies autoReply(plugin& p, const std::vector<message>& texts, timePoint now) {
  replies out;
  const settings& s = p.settings;
  if (!s.autoReply || s.autoReplyText.empty() || texts.empty()) return out;
  const timePoint windowStart = now - std::chrono::hours(s.autoReplyOncePerHours);
  std::map<std::string, int> tally;
  int skipped = 0;
  const auto skip = [&](const std::string& reason) {
    ++tally[reason];
    ++skipped;
  };
  for (const message& m : texts) {
    if (out.stoppedBy) {
      skip(notTriedAfter(*out.stoppedBy));
      continue;
    }
    const auto answered = answeredAt(p.store.poll(), m.From);
    if (answered && *answered > windowStart) {
      skip(fmt::format("answered in the last {} hours", s.autoReplyOncePerHours));
      continue;
    }
    // A reply made after the text arrived answered it, however long ago: a
    // poll cut short after the reply hands the text in again.
    if (const auto arrived = twilioTime(m.date()); answered && arrived && *arrived <= *answered) {
      skip("answered already");
      continue;
    }
    // No create leaves for a host that can no longer hear of it.
    if (p.out.broken()) break;
    const std::string at = rfc3339(now);
    const auto sent =
        deliver(p, outgoing{m.Sid, textKind::sms, m.From, {}, s.autoReplyText, store::answeredMark{m.From, at}});
    if (sent) {
      // A dry run's answered time is set here; a real reply's was set, and
      // left, before its create.
      out.answered.insert(m.Sid);
      p.store.markAnswered(m.From, at);
    } else {
      skip(reasonOf(sent.error()));
      if (stopsReplies(sent.error())) out.stoppedBy = sent.error();
    }
  }
  p.store.forgetAnsweredBefore(windowStart);
  p.out.progress(tallyLine(p, out.answered.size(), skipped, tally));
  return out;
}

std::string ownerCommand(const plugin& p, const message& m) {
  const settings& s = p.settings;
  if (!s.ownerCommands || !s.isOwner(m.From)) return {};
  std::string_view candidate = text::trim(m.Body);
  while (!candidate.empty() && (candidate.back() == '?' || candidate.back() == '!' || candidate.back() == '.'))
    candidate.remove_suffix(1);
  const std::string word = text::lower(text::trim(candidate));
  // A keyword for opt-out, opt-in or help is never an owner command.
  const std::string upper = text::upper(word);
  if (text::contains(optOutWords, upper) || optInKeyword(upper, m.To) || text::contains(helpWords, upper)) return {};
  for (const auto& keyword : s.ownerKeywords)
    if (keyword == word) return keyword;
  return {};
}

}  // namespace twilio
