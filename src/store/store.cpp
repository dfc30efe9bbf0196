#include "store/store.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "json/writer.h"
#include "store/snippets.h"
#include "text/text.h"

namespace twilio {

namespace {

constexpr std::size_t maxLogEntries = 2000;
constexpr std::chrono::seconds maxLogAge{30 * 24 * 60 * 60};

std::string_view withoutPlus(std::string_view number) {
  if (number.starts_with('+')) number.remove_prefix(1);
  return number;
}

// An open document decodes when it is an object, or null (no document),
// whose numbers all fit a float64.
bool decodesAsOpen(json::raw body) { return (body.isObject() || body.isNull()) && json::isPlainData(body); }

std::optional<messageDoc> decodeMessage(std::string_view id, const siteDoc& d) {
  messageDoc entry;
  if (!json::decode(d.doc.text(), entry)) return std::nullopt;
  if (entry.Sid.empty()) entry.Sid = id;
  return entry;
}

std::optional<recipient> decodeRecipient(std::string_view id, const siteDoc& d) {
  if (!decodesAsOpen(d.doc)) return std::nullopt;
  return recipient::read(std::string(id), d.doc.isNull() ? json::document() : json::document::borrowed(d.doc),
                         d.updatedAt.decoded(), d.updatedBy.decoded());
}

// The setup document is an open map: its keys are compared exactly, and a
// later document's member replaces an earlier one's, whatever it holds.
void loadSetup(std::optional<setupDoc>& setup, json::raw doc) {
  if (!decodesAsOpen(doc)) return;
  if (doc.isNull()) {
    setup.reset();
    return;
  }
  json::rawMap read;
  if (!json::decode(doc.text(), read)) return;
  if (!setup) setup.emplace();
  if (const json::raw checkedAt = read.find("checkedAt"); !checkedAt.absent()) {
    setup->CheckedAt.clear();
    json::readString(checkedAt, setup->CheckedAt);
  }
  if (const json::raw firstDelivered = read.find("firstDelivered"); !firstDelivered.absent())
    setup->FirstDelivered.text.assign(firstDelivered.text());
}

}  // namespace

store::store() : messages_(decodeMessage), recipients_(decodeRecipient) {}
store::store(store&&) noexcept = default;
store& store::operator=(store&&) noexcept = default;
store::~store() = default;

store loadStore(std::vector<siteRead> reads) {
  store s;
  s.reads_ = std::move(reads);
  std::set<std::string> seen;
  std::size_t messages = 0, recipients = 0;
  for (const siteRead& r : s.reads_) {
    if (r.site != siteName || r.missing) continue;
    if (r.collection == "messages")
      messages += r.documents.size();
    else if (r.collection == "recipients")
      recipients += r.documents.size();
  }
  s.messages_.reserve(messages);
  s.recipients_.reserve(recipients);
  for (const siteRead& r : s.reads_) {
    if (r.site != siteName) continue;
    if (r.missing) {
      s.missing_ = true;
      continue;
    }
    seen.insert(r.collection);
    r.documents.forEach([&](const siteDoc& d, std::string_view text) {
      if (r.collection == "messages") {
        s.messages_.load(d, text);
      } else if (r.collection == "recipients") {
        s.recipients_.load(d, text);
      } else if (r.collection == "state") {
        const std::string id = d.id.decoded();
        // Member by member, as Go's decoder does: a member of the wrong type
        // keeps its default rather than losing every opt-out with it.
        if (id == "poll")
          (void)json::decode(d.doc.text(), s.poll_, /*lenient=*/true);
        else if (id == "setup")
          loadSetup(s.setup_, d.doc);
      }
      return true;
    });
  }
  s.messages_.index();
  s.recipients_.index();
  // There is no partial mode: state written from half a site would overwrite
  // what could not be read.
  if (!seen.contains("state") || !seen.contains("messages") || !seen.contains("recipients")) s.missing_ = true;
  return s;
}

// ---- the poll state ------------------------------------------------------------------

void store::rollDay(timePoint now) {
  auto key = utcDate(now);
  if (key == poll_.DayKey) return;
  poll_.DayKey = std::move(key);
  poll_.SentToday = 0;
  poll_.SentTodayByNumber.clear();
  pollDirty_ = true;
}

store::reservation store::reserveSend(std::string_view to, bool footerAdded, std::string_view at,
                                      const std::optional<answeredMark>& answered) {
  const std::string number(to);
  reservation r{.sentToday = poll_.SentToday, .to = number, .footerAdded = footerAdded};
  if (const auto it = poll_.SentTodayByNumber.find(number); it != poll_.SentTodayByNumber.end())
    r.sentToNumber = it->second;
  ++poll_.SentToday;
  ++poll_.SentTodayByNumber[number];
  if (footerAdded) {
    if (const auto it = poll_.FirstMessageSent.find(number); it != poll_.FirstMessageSent.end())
      r.firstMessageSent = it->second;
    poll_.FirstMessageSent[number] = at;
  }
  if (answered) {
    r.answered = answered->number;
    if (const auto it = poll_.AutoRepliedAt.find(answered->number); it != poll_.AutoRepliedAt.end())
      r.answeredAt = it->second;
    poll_.AutoRepliedAt[answered->number] = answered->at;
  }
  pollDirty_ = true;
  return r;
}

namespace {

// Puts back what a map held under a key: the old value, or no entry.
template <class Map, class Value>
void restore(Map& map, const std::string& key, const std::optional<Value>& old) {
  if (old)
    map[key] = *old;
  else
    map.erase(key);
}

}  // namespace

void store::release(const reservation& r) {
  poll_.SentToday = r.sentToday;
  restore(poll_.SentTodayByNumber, r.to, r.sentToNumber);
  if (r.footerAdded) restore(poll_.FirstMessageSent, r.to, r.firstMessageSent);
  if (!r.answered.empty()) restore(poll_.AutoRepliedAt, r.answered, r.answeredAt);
  // The reservation's line left already; the state after the release must follow it.
  pollDirty_ = true;
}

void store::markSeen(std::string_view sid, std::string_view date) {
  poll_.InboundSeen[std::string(sid)] = date;
  pollDirty_ = true;
}

void store::markAnswered(std::string_view number, std::string_view at) {
  poll_.AutoRepliedAt[std::string(number)] = at;
  pollDirty_ = true;
}

namespace {

// Drops the times before oldest or unreadable; true when any went.
bool dropOlder(std::map<std::string, std::string>& times, timePoint oldest) {
  return std::erase_if(times, [oldest](const auto& entry) {
           const auto at = parseRfc3339(entry.second);
           return !at || *at < oldest;
         }) > 0;
}

}  // namespace

void store::forgetSeenBefore(timePoint oldest) {
  if (dropOlder(poll_.InboundSeen, oldest)) pollDirty_ = true;
}

void store::forgetAnsweredBefore(timePoint oldest) {
  if (dropOlder(poll_.AutoRepliedAt, oldest)) pollDirty_ = true;
}

bool store::forgetOptOut(std::string_view number) {
  const auto it = poll_.OptedOut.find(std::string(number));
  if (it == poll_.OptedOut.end()) return false;
  poll_.OptedOut.erase(it);
  pollDirty_ = true;
  return true;
}

void store::setLastPoll(timePoint at) {
  poll_.LastPollAt = rfc3339(at);
  pollDirty_ = true;
}

// ---- the setup document ----------------------------------------------------------------

bool store::hasFirstDelivery() const { return setup_ && setup_->FirstDelivered.text != "null"; }

void store::recordFirstDelivery(std::string_view sid, std::string_view to, timePoint at) {
  if (!setup_) setup_.emplace();
  setup_->FirstDelivered.text = json::object().set("sid", sid).set("to", to).set("at", rfc3339(at)).encode();
  setupDirty_ = true;
}

void store::saveSetup(timePoint checkedAt, std::vector<step> steps) {
  if (!setup_) setup_.emplace();
  setup_->CheckedAt = rfc3339(checkedAt);
  setup_->Steps = std::move(steps);
  setupDirty_ = true;
}

// ---- the message log -------------------------------------------------------------------

namespace {

// The entry of a new text; its status is the caller's.
messageDoc entryOf(const newEntry& t) {
  messageDoc entry;
  entry.Sid = t.sid;
  entry.Direction = name(t.way);
  entry.To = t.to;
  entry.From = t.from;
  entry.Status = t.status;
  entry.Segments = t.segments;
  entry.Snippet = snippet(t.text, logSnippet);
  if (t.way == direction::out) entry.Body = t.text;
  entry.Media = t.media;
  entry.Test = t.test;
  entry.Tag = t.tag;
  entry.DryRun = t.dryRun;
  entry.Created = t.created;
  return entry;
}

}  // namespace

void store::logText(output& out, const newEntry& text) {
  messageDoc entry = entryOf(text);
  entry.Updated = entry.Created;
  putMessage(out, std::move(entry));
}

void store::putMessage(output& out, messageDoc entry) {
  const std::string doc = json::encode(entry);
  const std::string id = entry.Sid;
  messages_.put(id, std::move(entry));
  out.sitePut("messages", id, doc);
}

// Entries are deleted by the key they are kept under, the document ID: an
// entry whose body names another sid would otherwise never leave the site.
void store::prune(output& out, timePoint now) {
  std::vector<std::pair<std::string, std::string>> byAge;  // document ID, Created
  messages_.forEach([&](std::string_view id, const messageDoc& entry) { byAge.emplace_back(id, entry.Created); });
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
    messages_.remove(id);
  }
}

recorded store::recordStatus(output& out, const message& m, const clockFn& now, bool writeNow) {
  const std::string updated = rfc3339(now());
  const messageDoc* found = messages_.find(m.Sid);
  const bool fresh = !found;
  messageDoc entry = found ? *found
                           : entryOf(newEntry{.sid = m.Sid,
                                              .way = m.out() ? direction::out : direction::in,
                                              .to = m.To,
                                              .from = m.From,
                                              .segments = text::wholeNumber(m.NumSegments).value_or(0),
                                              .text = m.Body,
                                              .media = m.media(),
                                              .created = isoTime(m.DateCreated)});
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
  // The entry shows a final failure and is never read again: the opt-out it
  // reveals must already be the host's when it leaves.
  if (m.code() == optedOutCode && m.out() && markOptedOut(out, m.To, "STOP", now())) savePoll(out);
  if (fresh || changed || senderNamed) entry.Updated = updated;
  if ((fresh || changed || senderNamed) && writeNow)
    putMessage(out, entry);
  else
    messages_.put(entry.Sid, entry);
  return {std::move(entry), changed};
}

// ---- recipients --------------------------------------------------------------------------

const recipient* store::findRecipient(std::string_view number) const { return recipients_.find(withoutPlus(number)); }

const std::vector<recipient>& store::activeConsented(int max) const {
  // Every send to a consented recipient asks; the answer changes only with
  // a recipient document.
  if (honoured_ && honouredMax_ == max) return *honoured_;
  struct candidate {
    std::string activatedAt;
    const recipient* r;
  };
  std::vector<candidate> honoured;
  recipients_.forEach([&](std::string_view, const recipient& r) {
    if (r.byPerson() && r.Status == recipientStatus::active) honoured.push_back({r.ActivatedAt, &r});
  });
  std::sort(honoured.begin(), honoured.end(), [](const candidate& a, const candidate& b) {
    return a.activatedAt != b.activatedAt ? a.activatedAt < b.activatedAt : a.r->ID < b.r->ID;
  });
  std::vector<recipient> kept;
  for (std::size_t k = 0; k < honoured.size() && k < static_cast<std::size_t>(std::max(max, 0)); ++k)
    kept.push_back(*honoured[k].r);
  honoured_ = std::move(kept);
  honouredMax_ = max;
  return *honoured_;
}

namespace {

// A person activated the recipient again after the opt-out at that time.
bool reactivatedSince(const recipient& r, std::string_view optedOutAt) {
  if (!r.byPerson() || r.Status != recipientStatus::active) return false;
  const auto activated = parseRfc3339(r.ActivatedAt);
  const auto marked = parseRfc3339(optedOutAt);
  return activated && marked && *marked < *activated;
}

}  // namespace

optOutAnswer store::optedOut(std::string_view number) const {
  const recipient* r = findRecipient(number);
  if (r && r->Status == recipientStatus::optedOut)
    return {r->OptOutKeyword.empty() ? std::string(byRequest) : r->OptOutKeyword, r->OptedOutAt, true};
  const auto mark = poll_.OptedOut.find(std::string(number));
  // Otherwise nothing would ever lift it: the document is the person's word.
  if (mark == poll_.OptedOut.end() || (r && reactivatedSince(*r, mark->second.At))) return {};
  return {mark->second.Keyword, mark->second.At, true};
}

void store::liftSuperseded(std::string_view number) {
  const recipient* r = findRecipient(number);
  const auto mark = poll_.OptedOut.find(std::string(number));
  if (!r || mark == poll_.OptedOut.end() || !reactivatedSince(*r, mark->second.At)) return;
  poll_.OptedOut.erase(mark);
  pollDirty_ = true;
}

bool store::markOptedOut(output& out, std::string_view number, std::string_view keyword, timePoint at) {
  liftSuperseded(number);
  const std::string when = rfc3339(at);
  // The first keyword and time stay: a later mark would hide when it began.
  const bool marked = poll_.OptedOut.try_emplace(std::string(number), optOutMark{std::string(keyword), when}).second;
  if (marked) pollDirty_ = true;

  const recipient* found = findRecipient(number);
  if (!found || found->Status == recipientStatus::optedOut) return marked;
  const json::document body = found->Raw.with({{"status", json::encode(name(recipientStatus::optedOut))},
                                               {"optedOutAt", json::encode(when)},
                                               {"optOutKeyword", json::encode(keyword)}});
  // A body that cannot be written leaves the host's copy as it is.
  if (const std::optional<std::string> data = body.data()) out.sitePut("recipients", found->ID, *data);
  recipient r = recipient::read(found->ID, body, found->UpdatedAt, found->UpdatedBy);
  std::string id = r.ID;
  recipients_.put(std::move(id), std::move(r));
  honoured_.reset();
  return true;
}

// ---- writing -------------------------------------------------------------------------------

namespace {

void writePoll(output& out, const pollState& state) { out.sitePut("state", "poll", json::encode(state)); }

}  // namespace

void store::flush(output& out) {
  if (missing_) return;
  if (pollDirty_) {
    writePoll(out, poll_);
    pollDirty_ = false;
  }
  if (setupDirty_) {
    out.sitePut("state", "setup", setup_ ? json::encode(*setup_) : std::string("null"));
    setupDirty_ = false;
  }
}

void store::savePoll(output& out) {
  if (missing_) return;
  if (!held_) {
    writePoll(out, poll_);
    pollDirty_ = false;
    return;
  }
  pollState shown = poll_;
  shown.InboundSeen = held_->seen;
  for (const auto& [number, before] : held_->optOuts) {
    if (before)
      shown.OptedOut.insert_or_assign(number, *before);
    else
      shown.OptedOut.erase(number);
  }
  writePoll(out, shown);
}

void store::holdInbound() { held_ = heldInbound{poll_.InboundSeen, {}}; }

void store::holdOptOut(std::string_view number) {
  if (!held_) return;
  const auto mark = poll_.OptedOut.find(std::string(number));
  held_->optOuts.try_emplace(std::string(number),
                             mark == poll_.OptedOut.end() ? std::nullopt : std::optional(mark->second));
}

void store::endHold() { held_.reset(); }

}  // namespace twilio
