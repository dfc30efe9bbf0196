/*
 * Reads message status and history from Twilio and formats them as text. statusCommand fetches one
 * message, records its status in the store and explains a failure. list turns its words into a
 * listQuery, the listQuery into one or more API queries, and merges, sorts and cuts the results,
 * in that order. Bad arguments are refused before any secrets are needed or any call is made.
 */
#include "commands/messages.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <set>

#include "account/failure.h"
#include "account/questions.h"
#include "account/terms.h"
#include "client/client.h"
#include "phone/phone.h"
#include "store/snippets.h"
#include "store/store.h"
#include "text/text.h"

namespace twilio {

namespace {

// Both the default and the ceiling for list: a "max:" word can lower it but not raise it.
constexpr int maxListed = 20;
constexpr int defaultSinceDays = 7;
// Bounds "Nd" before the days are multiplied into seconds, so a huge number cannot overflow there.
constexpr std::int64_t maxSinceDays = 400;
constexpr int notFound = 404;

// ---- status ----------------------------------------------------------------

bool looksLikeMessageSid(std::string_view word) { return word.starts_with("SM") || word.starts_with("MM"); }

// Whatever out() does not claim is shown as inbound.
std::string_view directionWord(const message& m) { return m.out() ? "out" : "in"; }

std::string orZero(const std::string& count) { return count.empty() ? "0" : count; }

// The price may be absent or empty; in both cases the unit is left out too, so no currency stands
// without an amount.
std::string priceText(const message& m) {
  if (!m.Price || m.Price->empty()) return "none";
  return *m.Price + " " + m.PriceUnit;
}

// Code 0 stands for no error.
std::string errorText(const message& m) { return m.code() == 0 ? "none" : std::to_string(m.code()); }

// ---- list ------------------------------------------------------------------

enum class direction { all, out, in };

struct listQuery {
  direction way = direction::all;
  std::optional<std::string> counterpart;
  timePoint since;
  int limit = maxListed;
};

// Quotes the word as it was typed, not its lowered form.
Error usage(std::string_view word) {
  return Error::refusal(fmt::format(
      "Refused: list does not take {}. It takes: list [out|in|all] [with:<number>] [since:<YYYY-MM-DD|Nd>] [max:<n>].",
      text::quote(word)));
}

timePoint daysBefore(timePoint now, std::int64_t days) { return now - std::chrono::seconds(days * 24 * 60 * 60); }

// "Nd" counts calendar days back from now; anything else must be a date.
std::optional<timePoint> readSince(std::string_view rest, timePoint now) {
  // The suffix decides how the text is read: "7d" is 7 times 86400 seconds before now, and "401d"
  // is refused rather than tried as a date.
  if (!rest.empty() && rest.ends_with('d')) {
    const auto days = text::wholeNumber(rest.substr(0, rest.size() - 1));
    if (!days || *days < 0 || *days > maxSinceDays) return std::nullopt;
    return daysBefore(now, *days);
  }
  return parseDate(rest);
}

// Reads one word into the query; a refusal when the word does not fit.
outcome readListWord(listQuery& q, const std::string& word, timePoint now) {
  // Only the comparison uses the lowered copy for "with:"; the number is cut from the original
  // word. When a kind of word is repeated, the last direction, counterpart or date wins.
  const std::string lowered = text::lower(word);
  if (lowered == "out")
    q.way = direction::out;
  else if (lowered == "in")
    q.way = direction::in;
  else if (lowered == "all")
    q.way = direction::all;
  else if (lowered.starts_with("with:")) {
    // Lowering may change a character's length, so the prefix is counted in characters.
    const std::string_view rest = std::string_view(word).substr(text::prefixBytes(word, 5));
    auto number = normalise(rest);
    if (!number) return notAPhoneNumber(rest);
    q.counterpart = std::move(*number);
  } else if (lowered.starts_with("since:")) {
    const auto since = readSince(std::string_view(lowered).substr(6), now);
    if (!since) return Error::refusal("Refused: since takes YYYY-MM-DD or a number of days such as 7d.");
    q.since = *since;
  } else if (lowered.starts_with("max:")) {
    const auto max = text::wholeNumber(std::string_view(lowered).substr(4));
    if (!max || *max < 1) return Error::refusal("Refused: max takes a whole number from 1.");
    // The minimum is taken with the limit so far, so "max:50" stays at 20, and "max:5 max:10"
    // gives 5. The result is at most 20, which keeps the narrowing cast in range.
    q.limit = static_cast<int>(std::min<std::int64_t>(*max, q.limit));
  } else {
    return usage(word);
  }
  return {};
}

expected<listQuery> readListWords(const std::vector<std::string>& args, timePoint now) {
  listQuery q;
  // Set before the words are read, so that a "since:" word replaces the seven-day default.
  q.since = daysBefore(now, defaultSinceDays);
  for (const auto& word : args)
    if (auto read = readListWord(q, word, now); !read) return read.error();
  return q;
}

// A parameter that is left out when it has no value.
void setUnlessEmpty(params& query, const char* name, std::string_view value) {
  if (!value.empty()) query[name] = {std::string(value)};
}

// Sent from each own number and received by it, narrowed to the counterpart.
expected<std::vector<params>> listQueries(plugin& p, const listQuery& q) {
  // The ">" belongs to the parameter's name: with the "=" that follows it in the query, Twilio
  // reads "on or after". Only the UTC date is sent, so the time of day in q.since is lost and
  // messages from earlier on that first day are included.
  const params base{{"DateSent>", {utcDate(q.since)}}};
  // Without a direction or counterpart the date alone is enough, and the account's own numbers
  // need not be looked up.
  if (q.way == direction::all && !q.counterpart) return std::vector<params>{base};
  auto own = ourNumbers(p);
  if (!own) return own.error();
  const std::string counterpart = q.counterpart.value_or("");
  std::vector<params> queries;
  // Direction is expressed by which side holds the own number: From for sent, To for received. Two
  // own numbers with a counterpart and no direction give 4 queries; no own numbers give none, and
  // so an empty list.
  for (const auto& number : *own) {
    if (q.way != direction::in) {
      params sent = base;
      setUnlessEmpty(sent, "From", number);
      setUnlessEmpty(sent, "To", counterpart);
      queries.push_back(std::move(sent));
    }
    if (q.way != direction::out) {
      params received = base;
      setUnlessEmpty(received, "From", counterpart);
      setUnlessEmpty(received, "To", number);
      queries.push_back(std::move(received));
    }
  }
  return queries;
}

// Every query's messages, each SID once, in the order first received.
expected<std::vector<message>> readMessages(plugin& p, const std::vector<params>& queries, int limit) {
  // Each query is given the full limit, because the newest messages may all come from one of them.
  // Four queries with limit 20 can thus bring 80 messages, which list cuts down after sorting. One
  // failed query fails the whole read, so a partial history is not shown as complete.
  std::vector<message> merged;
  std::set<std::string, std::less<>> seen;
  for (const auto& query : queries) {
    auto found = p.client.listMessages(query, limit);
    if (!found) return found.error();
    for (auto& m : *found)
      if (seen.insert(m.Sid).second) merged.push_back(std::move(m));
  }
  return merged;
}

// Each date is worked out once, before sorting, and compared as text, so the order is only right
// while date() gives a form that sorts by time. Messages with equal dates keep the order in which
// they were read.
void newestFirst(std::vector<message>& messages) {
  std::vector<std::pair<std::string, message>> dated;
  for (auto& m : messages) {
    // Taken in a statement of its own, because m is moved from in the next one.
    std::string date = m.date();
    dated.emplace_back(std::move(date), std::move(m));
  }
  std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  messages.clear();
  for (auto& [date, m] : dated) messages.push_back(std::move(m));
}

// An inbound body is written by whoever sent the text, so it is shortened by snippet and passed
// through untrusted before it joins the answer.
std::string listLine(const message& m) {
  return fmt::format("\n{} | {} | {} | from {} | to {} | {} | {} | media {}", m.Sid, directionWord(m), m.date(), m.From,
                     m.To, m.Status, untrusted(snippet(m.Body, logSnippet)), m.media());
}

}  // namespace

namespace {

// "SID | in/out | from/to ... | status | date | segments .. | price .. | error ..".
std::string statusLine(const message& m) {
  return fmt::format("{} | {} | {} {} | {} | {} | segments {} | price {} | error {}", m.Sid, directionWord(m),
                     m.out() ? "to" : "from", m.out() ? m.To : m.From, m.Status, m.date(), orZero(m.NumSegments),
                     priceText(m), errorText(m));
}

}  // namespace

expected<std::string> statusCommand(plugin& p, const std::vector<std::string>& args) {
  if (args.size() != 1 || !looksLikeMessageSid(args.front()))
    return Error::refusal("Refused: status takes one message SID (SM… or MM…).");
  if (auto ready = needSite(p); !ready) return ready.error();
  if (auto ready = needSecrets(p); !ready) return ready.error();

  const std::string& sid = args.front();
  auto fetched = p.client.fetchMessage(sid);
  if (!fetched) {
    // api() is null when the failure was not an answer from the API. Only a 404 becomes a refusal
    // that names the SID; other errors are passed on unchanged.
    const apiError* api = fetched.error().api();
    if (api && api->Status == notFound) return Error::refusal(fmt::format("No message {} in this account.", sid));
    return fetched.error();
  }
  const message& m = *fetched;
  // Asking for a status also updates the store, which is why this command needs the site as well
  // as the secrets.
  p.store.recordStatus(p.out, m, p.now);

  std::string answer = statusLine(m);
  if (failedStatus(m.Status)) answer += "\n" + failureSentence(p, failedText::of(m));
  return answer;
}

expected<std::string> list(plugin& p, const std::vector<std::string>& args) {
  auto q = readListWords(args, p.now());
  if (!q) return q.error();
  if (auto ready = needSecrets(p); !ready) return ready.error();

  auto queries = listQueries(p, *q);
  if (!queries) return queries.error();
  auto messages = readMessages(p, *queries, q->limit);
  if (!messages) return messages.error();
  newestFirst(*messages);
  // Cut only after sorting; cutting the merged list earlier would favour the first queries over
  // the newest messages. The count in the heading is the number left after this cut.
  if (messages->size() > static_cast<std::size_t>(q->limit)) messages->resize(static_cast<std::size_t>(q->limit));

  std::string answer = fmt::format("{} message(s) since {}, newest first.", messages->size(), utcDate(q->since));
  for (const auto& m : *messages) answer += listLine(m);
  return answer;
}

}  // namespace twilio
