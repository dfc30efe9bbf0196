/*
 * Keeps the site's documents in memory while the plug-in works and writes changes back. loadStore
 * sorts the reads into the poll state, the setup, the messages and the recipients. Messages and
 * recipients are written as soon as they change, while poll and setup are marked dirty and wait
 * for flush. A store marked missing is never flushed. The last two functions prepare message text
 * for showing.
 */
#include "store.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "phone.h"
#include "protocol.h"

namespace {

constexpr std::string_view site = "twilio";
constexpr std::size_t maxLogEntries = 2000;
constexpr auto maxLogAge = std::chrono::seconds(30 * 24 * 60 * 60);

// An open document holds plain data: one member per name, in byte order,
// numbers as doubles.
bool normaliseMap(json::Map& m) {
  // Stops at the first value that fails, with earlier ones already changed; both callers then drop
  // the map.
  for (auto& [name, value] : m)
    if (!json::normaliseAny(value)) return false;
  return true;
}

// A document that does not decode leaves what it would have filled as it was.
template <class T>
bool decodeWhole(json::Value& body, T& out) {
  T fresh{};
  // take gives back something that tests true when decoding fails.
  if (json::take(body, fresh)) return false;
  out = std::move(fresh);
  return true;
}

void loadState(store& s, siteDoc& d) {
  if (d.id == "poll") {
    decodeWhole(d.doc, s.poll);
  } else if (d.id == "setup") {
    // A null body reads as no map at all, which is no setup document.
    json::Map setup;
    if (!d.doc.isNull() && decodeWhole(d.doc, setup) && normaliseMap(setup)) s.setup = std::move(setup);
  }
}

void loadMessage(store& s, siteDoc& d) {
  messageDoc entry;
  if (!decodeWhole(d.doc, entry)) return;
  // putMessage writes under Sid, so an entry without one takes its document ID and goes back to
  // the same place.
  if (entry.Sid.empty()) entry.Sid = d.id;
  s.messages.insert_or_assign(d.id, std::move(entry));
}

void loadRecipient(store& s, siteDoc& d) {
  json::Map body;
  if (!decodeWhole(d.doc, body) || !normaliseMap(body)) return;
  // The whole body is kept, so fields this code does not use survive when markOptedOut writes the
  // document again.
  s.recipients.insert_or_assign(d.id, recipient{d.id, std::move(body), d.updatedAt, d.updatedBy});
}

void loadRead(store& s, siteRead& r) {
  for (auto& d : r.documents) {
    if (r.collection == "state") loadState(s, d);
    else if (r.collection == "messages") loadMessage(s, d);
    else if (r.collection == "recipients") loadRecipient(s, d);
  }
}

// Recipient documents are keyed without the plus: "+18445551234" is found under "18445551234".
std::string_view withoutPlus(std::string_view number) {
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  return number;
}

// The byte offset after the first n code points.
std::size_t prefixBytes(std::string_view s, std::size_t n) {
  // Stops at the end of s when it has fewer than n code points. Cutting at this offset does not
  // split a character.
  std::size_t i = 0;
  for (; n > 0 && i < s.size(); --n) text::decode(s, i);
  return i;
}

// from must not be empty, or i would never advance. Matches do not overlap: four "<" in a row
// become one replacement and a single "<".
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t i = 0;;) {
    auto hit = s.find(from, i);
    out.append(s.substr(i, hit - i));
    if (hit == std::string_view::npos) return out;
    out.append(to);
    i = hit + from.size();
  }
}

}  // namespace

// ---- store ------------------------------------------------------------------

store loadStore(std::vector<siteRead> reads) {
  store s;
  std::set<std::string> seen;
  for (auto& r : reads) {
    if (r.site != site) continue;
    if (r.missing) {
      s.missing = true;
      continue;
    }
    // A collection that was read but holds no documents still counts as seen, so a new, empty site
    // is not taken for a missing one.
    seen.insert(r.collection);
    loadRead(s, r);
  }
  // There is no partial mode: state written from half a site would overwrite
  // what could not be read.
  if (!seen.contains("state") || !seen.contains("messages") || !seen.contains("recipients")) s.missing = true;
  return s;
}

void store::rollDay(timePoint now) {
  auto key = utcDate(now);
  // The counts are cleared only when the UTC date changes, so this has to run before they are
  // compared with a cap. Opt-out marks are not daily and stay.
  if (key == poll.DayKey) return;
  poll.DayKey = std::move(key);
  poll.SentToday = 0;
  poll.SentTodayByNumber.clear();
  pollDirty = true;
}

void store::putMessage(plugin& p, messageDoc entry) {
  // The ID is copied and the document encoded before entry is moved from.
  auto id = entry.Sid;
  auto doc = json::encode(entry);
  messages.insert_or_assign(id, std::move(entry));
  p.sitePut("messages", id, std::string_view(doc));
}

// Entries are deleted by the key they are kept under, the document ID: an
// entry whose body names another sid would otherwise never leave the site.
void store::prune(plugin& p, timePoint now) {
  // The IDs are copied because the loop below erases from messages, which would leave references
  // into it dangling.
  std::vector<std::pair<std::string, std::string>> byAge;  // document ID, Created
  byAge.reserve(messages.size());
  for (const auto& [id, entry] : messages) byAge.emplace_back(id, entry.Created);
  // Newest first, by comparing the times as text, which matches their real order while they share
  // one layout and offset.
  std::stable_sort(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  for (std::size_t pos = 0; pos < byAge.size(); ++pos) {
    const auto& [id, created] = byAge[pos];
    // Position 2000 is the 2001st newest entry and goes whatever its age. Among the first 2000, an
    // entry whose time cannot be read is kept, since its age is unknown.
    bool remove = pos >= maxLogEntries;
    if (!remove) {
      auto t = parseRfc3339(created);
      remove = t && now - *t > maxLogAge;
    }
    if (!remove) continue;
    p.siteDelete("messages", id);
    messages.erase(id);
  }
}

void store::flush(plugin& p) {
  if (missing) return;
  if (pollDirty) {
    p.sitePut("state", "poll", std::string_view(json::encode(poll)));
    pollDirty = false;
  }
  if (setupDirty) {
    p.sitePut("state", "setup", std::string_view(json::encode(setup)));
    setupDirty = false;
  }
}

// ---- recipients -------------------------------------------------------------

std::string recipient::str(std::string_view key) const {
  auto it = Raw.find(std::string(key));
  return it != Raw.end() && it->second.isString() ? it->second.text() : std::string();
}

std::string recipient::Status() const { return str("status"); }

std::string recipient::consent(std::string_view key) const {
  auto it = Raw.find("consent");
  if (it == Raw.end() || !it->second.isObject()) return {};
  const auto* v = it->second.find(key);
  return v && v->isString() ? v->text() : std::string();
}

// Falls back to the document's last update, so an entry without the field still has a place in
// activeConsented's order.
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
  // An empty writer fails the first test and so does not count as a person.
  return UpdatedBy.find('@') != std::string::npos && UpdatedBy.find('/') == std::string::npos;
}

const recipient* store::findRecipient(std::string_view number) const {
  auto it = recipients.find(std::string(withoutPlus(number)));
  return it == recipients.end() ? nullptr : &it->second;
}

std::vector<const recipient*> store::activeConsented(int max) const {
  std::vector<const recipient*> honoured;
  for (const auto& [id, r] : recipients)
    if (r.Status() == "active" && r.byPerson()) honoured.push_back(&r);
  // Earliest activation first, with the ID to settle ties, so that the cut below drops the latest:
  // with a max of 25 and 26 active, the newest one is left out and nobody already honoured loses
  // their place to it.
  std::sort(honoured.begin(), honoured.end(), [](const recipient* a, const recipient* b) {
    auto atA = a->activatedAt(), atB = b->activatedAt();
    return atA != atB ? atA < atB : a->ID < b->ID;
  });
  honoured.resize(std::min(honoured.size(), static_cast<std::size_t>(std::max(max, 0))));
  return honoured;
}

optOutAnswer store::optedOut(std::string_view number) const {
  // The recipient's document is asked first, then the poll state, which also covers numbers that
  // have no document. The poll marks are keyed by the number as given, plus sign included.
  if (const auto* r = findRecipient(number); r && r->Status() == "opted-out") {
    auto keyword = r->str("optOutKeyword");
    return {keyword.empty() ? "by request" : keyword, r->str("optedOutAt"), true};
  }
  auto mark = poll.OptedOut.find(std::string(number));
  if (mark == poll.OptedOut.end()) return {};
  return {mark->second.Keyword, mark->second.At, true};
}

// Records the opt-out in two places: the poll mark, which waits for flush, and the recipient's
// document, if there is one, which is written at once. True means that at least one of them
// changed.
bool store::markOptedOut(plugin& p, std::string_view number, std::string_view keyword, timePoint at) {
  auto when = rfc3339(at);
  // The first keyword and time stay: a later mark would hide when it began.
  bool marked = poll.OptedOut.try_emplace(std::string(number), optOutMark{std::string(keyword), when}).second;
  if (marked) pollDirty = true;

  auto it = recipients.find(std::string(withoutPlus(number)));
  if (it == recipients.end() || it->second.Status() == "opted-out") return marked;
  auto& body = it->second.Raw;
  body.insert_or_assign("status", json::Value::string("opted-out"));
  body.insert_or_assign("optedOutAt", json::Value::string(when));
  body.insert_or_assign("optOutKeyword", json::Value::string(std::string(keyword)));
  p.sitePut("recipients", it->second.ID, std::string_view(json::encode(body)));
  return true;
}

// ---- text helpers -----------------------------------------------------------

std::string snippet(std::string_view s, std::size_t limit) {
  std::string joined;
  for (auto piece : text::fields(s)) {
    if (!joined.empty()) joined += ' ';
    joined.append(piece);
  }
  if (text::length(joined) <= limit) return joined;
  // Without this, limit - 1 would wrap round to a huge number.
  if (limit == 0) return {};
  // The ellipsis counts towards the limit: "hello world" at 5 becomes "hell…".
  joined.resize(prefixBytes(joined, limit - 1));
  return joined + "…";
}

std::string untrusted(std::string_view s) {
  // Done before the markers are added, since afterwards it would rewrite them too. A text that
  // quotes the end marker therefore shows it with ‹‹‹ and ›››.
  auto defused = replaceAll(replaceAll(s, "<<<", "‹‹‹"), ">>>", "›››");
  return "<<<untrusted sms content>>>" + defused + "<<<end of untrusted sms content>>>";
}
