#include "poll/cycle.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <numeric>
#include <set>

#include "account/failure.h"
#include "account/questions.h"
#include "account/terms.h"
#include "client/client.h"
#include "json/writer.h"
#include "poll/autoreply.h"
#include "poll/keywords.h"
#include "poll/setup.h"
#include "settings/settings.h"
#include "store/snippets.h"
#include "store/store.h"
#include "text/text.h"

namespace twilio {

namespace {

using std::chrono::hours;

constexpr hours outstandingAge{72};
constexpr hours shortestLookBack{24};
constexpr hours overlap{1};
constexpr hours longestLookBack{72};
constexpr int listedPerNumber = 1000;
constexpr hours seenLifetime{96};
constexpr hours setupInterval{1};
constexpr std::size_t largestPayload = 3500;

// An event item: a JSON object, already encoded.
using eventItem = std::string;
struct fitted {
  std::vector<eventItem> kept;
  std::size_t leftOut = 0;
};

// The longest leading part of the items whose payload encodes to at most
// 3500 bytes.
fitted fit(const std::vector<eventItem>& items,
           const std::function<json::object(const std::vector<eventItem>&)>& build) {
  // Each item's own length is a lower bound on what it adds, so the counts
  // that cannot fit are passed over before any payload is built.
  std::size_t n = 0;
  for (std::size_t bound = 0; n < items.size() && bound + items[n].size() <= largestPayload; ++n)
    bound += items[n].size() + 1;
  for (; n > 0; --n) {
    const std::vector<eventItem> kept(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(n));
    if (build(kept).encode().size() <= largestPayload) return {kept, items.size() - n};
  }
  return {{}, items.size()};
}

json::object inboundItem(const message& m) {
  return json::object()
      .set("sid", m.Sid)
      .set("from", m.From)
      .set("date", m.date())
      .set("snippet", untrusted(snippet(m.Body, eventSnippet)))
      .set("media", m.media());
}

constexpr std::string_view readingStatus = "reading delivery status";
constexpr std::string_view listingInbound = "listing inbound texts";
constexpr std::string_view answeringInbound = "answering inbound texts";

// What one cycle found and did, gathered for its events and its summary.
class cycle {
 public:
  cycle(plugin& p, timePoint now) : p_(p), now_(now) {}

  expected<reply> run();

 private:
  void fail(std::string_view stage, const Error& e);
  void readOutstanding();
  void readEach(const std::vector<messageDoc>& outstanding);
  void readOne(const message& m);
  void recordFirstDelivery(const std::string& sid, const std::string& to);
  bool listInbound(std::vector<message>& kept);
  params listing(const std::string& own) const;
  timePoint windowStart() const;
  void handle(const message& m);
  void publishEvents();
  bool setupDue() const;
  reply answer() const;

  plugin& p_;
  const timePoint now_;
  std::vector<std::string> notes_;
  bool outstandingFailed_ = false;
  bool inboundComplete_ = false;
  std::vector<std::string> ownNumbers_;

  int changes_ = 0, quietChanges_ = 0, delivered_ = 0, newInbound_ = 0;
  bool firstDeliveryRecorded_ = false;
  std::vector<eventItem> failures_, optOuts_, optIns_;
  std::vector<messageDoc> failedEntries_;  // written after the "delivery" event
  std::vector<json::object> commands_;
  std::vector<std::pair<std::string, json::object>> received_;  // SID, inbound item
  std::vector<message> toAnswer_;
  std::set<std::string> answered_;
  bool published_ = false;
};

void cycle::fail(std::string_view stage, const Error& e) {
  notes_.push_back(fmt::format("{}: {}", stage, e.message()));
  p_.out.progress(fmt::format("poll: {} failed: {}", stage, e.message()));
}

// ---- delivery status ----------------------------------------------------------------

// One walk of the log finds both the outstanding entries and a test text
// already delivered: decoding the log is most of a quiet cycle's own work.
void cycle::readOutstanding() {
  std::vector<messageDoc> outstanding;
  std::optional<messageDoc> deliveredTest;
  const bool firstWanted = !p_.store.hasFirstDelivery();
  const timePoint oldest = now_ - outstandingAge;
  p_.store.messages().forEach([&](std::string_view, const messageDoc& e) {
    if (firstWanted && e.Test && e.Status == "delivered" && (!deliveredTest || e.Created > deliveredTest->Created))
      deliveredTest = e;
    if (e.way() != direction::out || e.DryRun || finalStatus(e.Status)) return;
    // An entry whose creation time does not read is read again until final.
    const auto created = parseRfc3339(e.Created);
    if (created && *created < oldest) return;
    outstanding.push_back(e);
  });
  std::stable_sort(outstanding.begin(), outstanding.end(),
                   [](const messageDoc& a, const messageDoc& b) { return a.Created < b.Created; });
  readEach(outstanding);
  // A test text whose delivery "status" read first is final in the log and
  // is never read again here; it still counts as the first delivery.
  if (deliveredTest && !p_.store.hasFirstDelivery()) recordFirstDelivery(deliveredTest->Sid, deliveredTest->To);
}

// Read several at once and handled in the log's order, as one after the
// other would be: the first failure ends the stage.
void cycle::readEach(const std::vector<messageDoc>& outstanding) {
  std::vector<std::string> sids;
  sids.reserve(outstanding.size());
  for (const auto& logged : outstanding) sids.push_back(logged.Sid);
  // The first listing of the member's own number waits for no status: when
  // the number is known without asking, it is read with the first statuses.
  std::vector<client::read> alongside;
  if (!sids.empty() && !p_.settings.fromNumber.empty())
    alongside.push_back(p_.client.messagesRead(listing(p_.settings.fromNumber), listedPerNumber));
  p_.client.fetchMessages(
      sids,
      [this](std::size_t, const expected<message>& fetched) {
        if (!fetched) {
          // A message Twilio no longer has must not hold back every later one.
          if (const apiError* api = fetched.error().api(); api && api->Status == 404) return true;
          fail(readingStatus, fetched.error());
          outstandingFailed_ = true;
          return false;
        }
        readOne(*fetched);
        return true;
      },
      alongside);
}

void cycle::readOne(const message& m) {
  // A failed text's entry is final and never read again: it leaves after the
  // event that reports the failure, so that a run cut short reports it again.
  const bool failed = failedOrCanceled(m.Status);
  const recorded r = p_.store.recordStatus(p_.out, m, p_.now, /*writeNow=*/!failed);
  if (!r.changed) return;
  if (failed) failedEntries_.push_back(r.entry);
  ++changes_;
  if (r.entry.Tag == autoReplyTag && !failed) ++quietChanges_;
  if (m.Status == "delivered") {
    ++delivered_;
    if (r.entry.Test && !p_.store.hasFirstDelivery()) recordFirstDelivery(r.entry.Sid, r.entry.To);
  } else if (failed) {
    failures_.push_back(json::object()
                            .set("sid", m.Sid)
                            .set("to", m.To)
                            .set("status", m.Status)
                            .set("error_code", m.code())
                            .set("error", failureSentence(p_, failedText::of(m)))
                            .encode());
  }
}

void cycle::recordFirstDelivery(const std::string& sid, const std::string& to) {
  p_.store.recordFirstDelivery(sid, to, now_);
  firstDeliveryRecorded_ = true;
}

// ---- inbound texts ------------------------------------------------------------------

timePoint cycle::windowStart() const {
  timePoint since = now_ - shortestLookBack;
  const std::string& last = p_.store.poll().LastPollAt;
  if (const auto previous = parseRfc3339(last); previous && *previous - overlap < since) since = *previous - overlap;
  if (last.empty() || since < now_ - longestLookBack) since = now_ - longestLookBack;
  return since;
}

params cycle::listing(const std::string& own) const { return {{"To", {own}}, {"DateSent>", {utcDate(windowStart())}}}; }

bool cycle::listInbound(std::vector<message>& kept) {
  const timePoint since = windowStart();
  std::set<std::string> keptSids;
  bool complete = true;
  for (const auto& own : ownNumbers_) {
    auto listed = p_.client.listMessages(listing(own), listedPerNumber);
    if (!listed) {
      fail(listingInbound, listed.error());
      complete = false;
      break;
    }
    for (auto& m : *listed) {
      if (m.out()) continue;
      if (const auto seen = p_.store.poll().InboundSeen.find(m.Sid);
          seen != p_.store.poll().InboundSeen.end() && !seen->second.empty())
        continue;
      if (const auto at = twilioTime(m.date()); at && *at < since) continue;
      if (!keptSids.insert(m.Sid).second) continue;
      kept.push_back(std::move(m));
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const message& a, const message& b) { return a.date() < b.date(); });
  return complete;
}

// An opt-out time that reads and lies after the text's date; a time or a
// date that does not read orders nothing.
bool newerThan(std::string_view optedOutAt, const std::optional<timePoint>& textDate) {
  const auto marked = parseRfc3339(optedOutAt);
  return marked && textDate && *textDate < *marked;
}

void cycle::handle(const message& m) {
  ++newInbound_;
  const std::string date = m.date();
  const auto at = twilioTime(date);
  // A text whose date does not read takes the cycle's time, so that it lives
  // as long as any other and is handled once.
  p_.store.markSeen(m.Sid, at ? date : rfc3339(now_));
  p_.store.recordStatus(p_.out, m, p_.now);

  const std::string keyword = text::upper(text::trim(m.Body));
  const std::string command = ownerCommand(p_, m);
  if (text::contains(optOutWords, keyword)) {
    p_.store.holdOptOut(m.From);
    if (p_.store.markOptedOut(p_.out, m.From, keyword, at.value_or(now_)))
      optOuts_.push_back(json::object().set("number", m.From).set("keyword", keyword).set("date", date).encode());
  } else if (optInKeyword(keyword, m.To)) {
    // An opt-in lifts only an opt-out older than itself: a person's later
    // opt-out by hand stands.
    if (const auto mark = p_.store.optedOut(m.From); !mark.optedOut || newerThan(mark.at, at)) {
      received_.emplace_back(m.Sid, inboundItem(m));
      return;
    }
    optIns_.push_back(json::object().set("number", m.From).set("keyword", keyword).set("date", date).encode());
    // Only a person re-activates a recipient who has a consent record.
    if (!p_.store.findRecipient(m.From)) {
      p_.store.holdOptOut(m.From);
      p_.store.forgetOptOut(m.From);
    }
  } else if (!command.empty()) {
    commands_.push_back(
        json::object().set("command", command).set("from", m.From).set("at", date).set("messageSid", m.Sid));
  } else {
    received_.emplace_back(m.Sid, inboundItem(m));
    if (!text::contains(helpWords, keyword)) toAnswer_.push_back(m);
  }
}

// ---- events and answer ----------------------------------------------------------------

std::string itemList(const std::vector<eventItem>& items) {
  std::string list = "[";
  list += text::join(items, ",");
  list += ']';
  return list;
}

void cycle::publishEvents() {
  const settings& s = p_.settings;
  if (!received_.empty()) {
    std::vector<eventItem> items;
    for (auto& [sid, item] : received_) {
      if (answered_.contains(sid)) item.set("autoReplied", true);
      items.push_back(item.encode());
    }
    const std::string numbers = text::join(ownNumbers_, ", ");
    const int answered = static_cast<int>(answered_.size());
    const auto build = [&](const std::vector<eventItem>& kept) {
      json::object payload;
      payload.set("number", numbers).set("count", kept.size()).setEncoded("messages", itemList(kept));
      payload.set("more", items.size() - kept.size());
      if (s.autoReply) payload.set("autoReplied", answered);
      return payload;
    };
    p_.out.publish("received", build(fit(items, build).kept));
    published_ = true;
  }
  for (const auto& [type, items] : {std::pair{"optout", &optOuts_}, std::pair{"optin", &optIns_}}) {
    if (items->empty()) continue;
    const std::size_t count = items->size();
    const auto build = [count](const std::vector<eventItem>& kept) {
      json::object payload;
      payload.set("count", count).setEncoded("numbers", itemList(kept));
      return payload;
    };
    p_.out.publish(type, build(fit(*items, build).kept));
    published_ = true;
  }
  for (const auto& command : commands_) p_.out.publish("command", command);
  if (!failures_.empty() || firstDeliveryRecorded_) {
    const auto build = [this](const std::vector<eventItem>& kept) {
      json::object payload;
      payload.set("delivered", delivered_).setEncoded("failed", itemList(kept));
      return payload;
    };
    p_.out.publish("delivery", build(fit(failures_, build).kept));
    published_ = true;
  }
}

bool cycle::setupDue() const {
  if (firstDeliveryRecorded_) return true;
  const auto at = p_.store.setup() ? parseRfc3339(p_.store.setup()->CheckedAt) : std::nullopt;
  return !at || *at < now_ - setupInterval;
}

reply cycle::answer() const {
  const bool quiet =
      !published_ && changes_ == quietChanges_ && newInbound_ == static_cast<int>(commands_.size()) && notes_.empty();
  if (quiet && commands_.empty()) return {"Nothing new.", true};
  std::string text = fmt::format(
      "Poll: {} status change(s) ({} delivered, {} failed), {} new inbound text(s), {} opt-out(s), {} opt-in(s).",
      changes_, delivered_, failures_.size(), newInbound_, optOuts_.size(), optIns_.size());
  if (p_.settings.autoReply) text += fmt::format(" Auto-replied to {}.", answered_.size());
  if (p_.settings.ownerCommands) text += fmt::format(" {} owner command(s).", commands_.size());
  if (!notes_.empty()) text += fmt::format(" Not done: {}", fmt::join(notes_, " "));
  return {std::move(text), quiet};
}

expected<reply> cycle::run() {
  readOutstanding();
  if (auto own = ourNumbers(p_); !own) {
    fail(listingInbound, own.error());
  } else {
    ownNumbers_ = std::move(*own);
    std::vector<message> kept;
    inboundComplete_ = listInbound(kept);
    // Until its events leave, a text stays new for the host: the poll state
    // written before each reply shows the texts and opt-outs as they were.
    p_.store.holdInbound();
    for (const auto& m : kept) handle(m);
    replies replied = autoReply(p_, toAnswer_, now_);
    answered_ = std::move(replied.answered);
    if (replied.stoppedBy) fail(answeringInbound, *replied.stoppedBy);
    p_.store.forgetSeenBefore(now_ - seenLifetime);
  }
  p_.store.prune(p_.out, now_);
  publishEvents();
  for (auto& entry : failedEntries_) p_.store.putMessage(p_.out, std::move(entry));
  p_.store.endHold();
  if (setupDue()) setupSteps(p_);
  // A window that did not list everything must reach back to the last one
  // that did, or the texts of a long outage would fall out of every window.
  if (inboundComplete_) p_.store.setLastPoll(now_);
  if (outstandingFailed_ && !inboundComplete_)
    return Error::refusal(fmt::format("Poll failed: {}", fmt::join(notes_, " ")));
  return answer();
}

}  // namespace

expected<reply> poll(plugin& p) {
  if (auto site = needSite(p); !site) return site.error();
  const timePoint now = p.now();
  if (auto ready = needSecrets(p); !ready) {
    // The setup document then shows what is missing.
    setupSteps(p);
    return reply{"Poll skipped: " + ready.error().message(), true};
  }
  return cycle(p, now).run();
}

}  // namespace twilio
