#include "store/store.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "json/writer.h"
#include "store/snippets.h"
#include "text/text.h"

namespace {

constexpr std::string_view site = "twilio";
constexpr std::size_t maxLogEntries = 2000;
constexpr std::chrono::seconds maxLogAge{30 * 24 * 60 * 60};

std::string_view withoutPlus(std::string_view number) {
  if (number.starts_with('+')) number.remove_prefix(1);
  return number;
}

// An open document decodes when it is an object, or null (no document),
// whose numbers all fit a float64.
bool decodesAsOpen(json::raw body) { return (body.isObject() || body.isNull()) && json::isPlainData(body.text); }

// The setup documents of a site read, in order: a null one empties what
// came before it, and the rest are merged once, at the end, so that many
// copies cost one pass.
class setupCopies {
 public:
  void add(json::raw doc) {
    if (!decodesAsOpen(doc)) return;
    if (doc.isNull()) {
      docs_.clear();
    } else {
      docs_.push_back(doc);
    }
  }
  std::optional<json::document> merged() const {
    if (docs_.empty()) return std::nullopt;
    if (docs_.size() == 1) return json::document::borrowed(docs_.front().text);
    return json::document::merged(docs_);
  }

 private:
  std::vector<json::raw> docs_;
};

void loadState(store& s, setupCopies& setup, const siteDoc& d) {
  const std::string id = d.id.decoded();
  if (id == "poll") {
    // Member by member, as Go's decoder does: a member of the wrong type
    // keeps its default rather than losing every opt-out with it.
    json::decode(d.doc.text, s.poll, /*lenient=*/true);
  } else if (id == "setup") {
    setup.add(d.doc);
  }
}

}  // namespace

std::optional<messageDoc> decodeMessage(std::string_view id, json::raw body) {
  messageDoc entry;
  if (!json::decode(body.text, entry)) return std::nullopt;
  if (entry.Sid.empty()) entry.Sid = id;
  return entry;
}

std::optional<recipient> decodeRecipient(std::string_view id, json::raw document) {
  siteDoc d;
  if (!json::decode(document.text, d) || !decodesAsOpen(d.doc)) return std::nullopt;
  return recipient{std::string(id), d.doc.isNull() ? json::document() : json::document::borrowed(d.doc.text),
                   std::move(d.updatedAt), std::move(d.updatedBy)};
}

store loadStore(const json::rawList<siteRead>& reads) {
  store s;
  std::set<std::string> seen;
  setupCopies setup;
  json::forEach(reads, [&](siteRead r) {
    if (r.site != site) return;
    if (r.missing) {
      s.missing = true;
      return;
    }
    seen.insert(r.collection);
    json::forEachRaw(r.documents, [&](json::raw document) {
      siteDoc d;
      json::decode(document.text, d);
      if (r.collection == "state") loadState(s, setup, d);
      else if (r.collection == "messages") s.messages.load(d.id, d.doc);
      else if (r.collection == "recipients") s.recipients.load(d.id, document);
    });
  });
  s.setup = setup.merged();
  s.messages.index();
  s.recipients.index();
  // There is no partial mode: state written from half a site would overwrite
  // what could not be read.
  if (!seen.contains("state") || !seen.contains("messages") || !seen.contains("recipients")) s.missing = true;
  return s;
}

void store::rollDay(timePoint now) {
  auto key = utcDate(now);
  if (key == poll.DayKey) return;
  poll.DayKey = std::move(key);
  poll.SentToday = 0;
  poll.SentTodayByNumber.clear();
  pollDirty = true;
}

void store::putMessage(output& out, messageDoc entry) {
  const std::string doc = json::encode(entry);
  const std::string id = entry.Sid;
  messages.put(id, std::move(entry));
  out.sitePut("messages", id, doc);
}

// Entries are deleted by the key they are kept under, the document ID: an
// entry whose body names another sid would otherwise never leave the site.
void store::prune(output& out, timePoint now) {
  std::vector<std::pair<std::string, std::string>> byAge;  // document ID, Created
  messages.forEach([&](std::string_view id, const messageDoc& entry) { byAge.emplace_back(id, entry.Created); });
  std::stable_sort(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  const timePoint oldest = now - maxLogAge;
  for (std::size_t pos = 0; pos < byAge.size(); ++pos) {
    const auto& [id, created] = byAge[pos];
    bool remove = pos >= maxLogEntries;
    if (!remove) {
      const auto t = parseRfc3339(created);
      remove = t && *t < oldest;
    }
    if (!remove) continue;
    out.siteDelete("messages", id);
    messages.remove(id);
  }
}

void store::dropOlder(std::map<std::string, std::string>& times, timePoint oldest) {
  for (auto it = times.begin(); it != times.end();) {
    const auto at = parseRfc3339(it->second);
    if (at && !(*at < oldest)) {
      ++it;
      continue;
    }
    it = times.erase(it);
    pollDirty = true;
  }
}

void store::flush(output& out) {
  if (missing) return;
  if (pollDirty) {
    out.sitePut("state", "poll", json::encode(poll));
    pollDirty = false;
  }
  if (setupDirty) {
    out.sitePut("state", "setup", setup ? setup->plain() : std::string("null"));
    setupDirty = false;
  }
}

void store::countSend(std::string_view to, bool footerAdded, std::string_view at) {
  ++poll.SentToday;
  ++poll.SentTodayByNumber[std::string(to)];
  if (footerAdded) poll.FirstMessageSent[std::string(to)] = at;
  pollDirty = true;
  ++sendsCounted_;
}

void store::savePoll(output& out) {
  if (missing) return;
  if (!held_) {
    out.sitePut("state", "poll", json::encode(poll));
    pollDirty = false;
    return;
  }
  pollState shown = poll;
  shown.InboundSeen = held_->seen;
  for (const auto& sid : held_->released)
    if (const auto it = poll.InboundSeen.find(sid); it != poll.InboundSeen.end()) shown.InboundSeen.insert(*it);
  shown.OptedOut = held_->optedOut;
  out.sitePut("state", "poll", json::encode(shown));
}

void store::holdInbound() { held_ = heldInbound{poll.InboundSeen, poll.OptedOut, {}}; }

void store::releaseInbound(std::string_view sid) {
  if (held_) held_->released.emplace(sid);
}

void store::endHold() { held_.reset(); }

bool store::hasFirstDelivery() const {
  if (!setup) return false;
  const json::raw first = setup->member("firstDelivered");
  return !first.absent() && !first.isNull();
}

// ---- recipients ------------------------------------------------------------------

std::optional<recipient> store::findRecipient(std::string_view number) const {
  return recipients.find(withoutPlus(number));
}

const std::vector<recipient>& store::activeConsented(int max) const {
  // Every send to a consented recipient asks; the answer changes only with
  // a recipient document.
  if (honoured_ && honouredMax_ == max) return *honoured_;
  struct candidate {
    std::string activatedAt;
    recipient r;
  };
  std::vector<candidate> honoured;
  recipients.forEach([&](std::string_view, const recipient& r) {
    if (r.byPerson() && r.Status() == "active") honoured.push_back({r.activatedAt(), r});
  });
  std::sort(honoured.begin(), honoured.end(), [](const candidate& a, const candidate& b) {
    return a.activatedAt != b.activatedAt ? a.activatedAt < b.activatedAt : a.r.ID < b.r.ID;
  });
  std::vector<recipient> kept;
  for (std::size_t k = 0; k < honoured.size() && k < static_cast<std::size_t>(std::max(max, 0)); ++k)
    kept.push_back(std::move(honoured[k].r));
  honoured_ = std::move(kept);
  honouredMax_ = max;
  return *honoured_;
}

optOutAnswer store::optedOut(std::string_view number) const {
  if (const auto r = findRecipient(number); r && r->Status() == "opted-out") {
    auto keyword = r->str("optOutKeyword");
    return {keyword.empty() ? "by request" : std::move(keyword), r->str("optedOutAt"), true};
  }
  const auto mark = poll.OptedOut.find(std::string(number));
  if (mark == poll.OptedOut.end()) return {};
  return {mark->second.Keyword, mark->second.At, true};
}

bool store::markOptedOut(output& out, std::string_view number, std::string_view keyword, timePoint at) {
  const std::string when = rfc3339(at);
  // The first keyword and time stay: a later mark would hide when it began.
  const bool marked = poll.OptedOut.try_emplace(std::string(number), optOutMark{std::string(keyword), when}).second;
  if (marked) pollDirty = true;

  auto r = findRecipient(number);
  if (!r || r->Status() == "opted-out") return marked;
  r->Raw = r->Raw.with({{"status", json::encode("opted-out")},
                        {"optedOutAt", json::encode(when)},
                        {"optOutKeyword", json::encode(keyword)}});
  out.sitePut("recipients", r->ID, r->Raw.data());
  std::string id = r->ID;
  recipients.put(std::move(id), std::move(*r));
  honoured_.reset();
  return true;
}

// ---- message status -----------------------------------------------------------------

recorded store::recordStatus(output& out, const message& m, const clockFn& now) {
  const std::string updated = rfc3339(now());
  auto found = messages.find(m.Sid);
  const bool fresh = !found;
  messageDoc entry;
  if (found) {
    entry = std::move(*found);
  } else {
    entry.Sid = m.Sid;
    entry.Direction = m.out() ? "out" : "in";
    entry.To = m.To;
    entry.From = m.From;
    entry.Segments = text::wholeNumber(m.NumSegments).value_or(0);
    entry.Snippet = snippet(m.Body, 80);
    if (m.out()) entry.Body = m.Body;
    entry.Media = m.media();
    entry.Created = isoTime(m.DateCreated);
  }
  const bool changed = entry.Status != m.Status || entry.ErrorCode != m.code();
  // A service's send is logged under the service until Twilio names the
  // number that sent it; the pool may also pick another than fromNumber.
  const bool senderNamed = !m.From.empty() && entry.From != m.From;
  if (senderNamed) entry.From = m.From;
  entry.Status = m.Status;
  entry.ErrorCode = m.code();
  entry.ErrorMessage = m.ErrorMessage.value_or("");
  if (m.Price) {
    entry.Price = *m.Price;
    entry.PriceUnit = m.PriceUnit;
  }
  if (fresh || changed || senderNamed) {
    entry.Updated = updated;
    putMessage(out, entry);
  } else {
    messages.put(entry.Sid, entry);
  }
  if (m.code() == optedOutCode && m.out()) markOptedOut(out, m.To, "STOP", now());
  return {std::move(entry), changed};
}
