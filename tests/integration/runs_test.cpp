// A team's runs in a row. A host may kill a run after any line, carry out
// the lines it got, and run the same work again on the documents they left.
// Whatever the cut, no text may be answered twice within the window, no count
// may be below the texts that Twilio took, no inbound text may go unannounced
// and no opt-out may be lost. A host that stops reading is cut the same way,
// and once a line cannot be written, no text may leave. Polls that fail for
// longer than a window lose no text either.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fake/records.h"
#include "json/reader.h"
#include "run_harness.h"
#include "sites.h"
#include "store/documents.h"
#include "test_context.h"
#include "time/times.h"

namespace twilio {

namespace {

const std::string kMessagesPath = kAccountRoot + "/Messages.json";
const std::string kOwn = "+18445551234";
const std::string kCell = "+14155550100";
const std::string kOther = "+12125550142";
const std::string kThird = "+13125550111";
const std::string kStopper = "+13125550122";
const std::string kFreshSetup = R"({"id":"setup","doc":{"checkedAt":"2026-12-18T23:59:00Z"}})";

// A Twilio that keeps what it is sent: it lists the inbound texts, makes a
// text for every create but those to refused numbers (which it answers with
// 21610, making nothing), reads back what it made as delivered, and the
// texts it was given as they are.
class statefulTwilio {
 public:
  statefulTwilio(std::vector<std::string> inbound, std::set<std::string> refused,
                 std::map<std::string, std::string> known = {})
      : inbound_(std::move(inbound)), refused_(std::move(refused)), known_(std::move(known)) {
    tw_.fallback([this](const fake::request& r) -> std::optional<fake::answer> {
      std::lock_guard lock(mutex_);
      if (r.method == "GET" && r.path == kMessagesPath)
        return fake::json(200, fake::listPage("messages", kMessagesPath, inbound_));
      if (r.method == "POST" && r.path == kMessagesPath) return create(r.values("To").at(0));
      for (const auto& [sid, to] : made_)
        if (r.method == "GET" && r.path == kAccountRoot + "/Messages/" + sid + ".json")
          return fake::json(200, fake::messageRecord{.sid = sid, .to = to, .status = "delivered"}.json());
      for (const auto& [sid, record] : known_)
        if (r.method == "GET" && r.path == kAccountRoot + "/Messages/" + sid + ".json") return fake::json(200, record);
      return std::nullopt;
    });
  }

  endpoints where() const { return tw_.where(); }
  std::size_t made() const {
    std::lock_guard lock(mutex_);
    return made_.size();
  }
  // How many texts were made for each recipient.
  std::map<std::string, int> madeTo() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, int> out;
    for (const auto& [sid, to] : made_) ++out[to];
    return out;
  }

 private:
  fake::answer create(const std::string& to) {
    if (refused_.contains(to)) return fake::twilioError(400, 21610, "Attempt to send to unsubscribed recipient");
    const std::string sid = "SMmade" + std::to_string(made_.size());
    made_.emplace_back(sid, to);
    return fake::json(201, fake::messageRecord{.sid = sid, .to = to}.json());
  }

  fake::twilio tw_;
  mutable std::mutex mutex_;
  std::vector<std::string> inbound_;
  std::set<std::string> refused_;
  std::map<std::string, std::string> known_;               // SID, record
  std::vector<std::pair<std::string, std::string>> made_;  // SID, recipient
};

std::string inbound(const std::string& sid, const std::string& from, const std::string& body, const std::string& date) {
  return fake::inboundRecord(sid, from, kOwn, body, date);
}

// One run whose host takes the first `keep` lines and then reads no more.
runResult runKeeping(const endpoints& where, const std::string& input, std::size_t keep) {
  runResult r;
  r.status = run(
      std::string_view(input),
      [&](std::string_view line) {
        if (r.lines.size() == keep) return false;
        r.lines.emplace_back(line);
        return true;
      },
      [] { return kRunTime; }, where);
  return r;
}

// The lines' members that the checks below read.
struct lineView {
  std::string t, collection, id;
  json::raw doc;
};
// What an event announces: the items of "received" (sid) and "optout"
// (number), and a "command" (messageSid).
struct eventItem {
  std::string sid, number;
};
struct eventView {
  std::string type;
  struct {
    std::vector<eventItem> messages, numbers;
    std::string messageSid;
  } payload;
};
using eventPayload = decltype(eventView::payload);

}  // namespace

template <>
struct json::Record<lineView> {
  static constexpr auto fields = std::tuple{field("t", &lineView::t), field("collection", &lineView::collection),
                                            field("id", &lineView::id), field("doc", &lineView::doc)};
};
template <>
struct json::Record<eventItem> {
  static constexpr auto fields = std::tuple{field("sid", &eventItem::sid), field("number", &eventItem::number)};
};
template <>
struct json::Record<eventPayload> {
  static constexpr auto fields =
      std::tuple{field("messages", &eventPayload::messages), field("numbers", &eventPayload::numbers),
                 field("messageSid", &eventPayload::messageSid)};
};
template <>
struct json::Record<eventView> {
  static constexpr auto fields = std::tuple{field("type", &eventView::type), field("payload", &eventView::payload)};
};

namespace {

lineView view(const std::string& line) {
  lineView v;
  EXPECT_TRUE(json::decode(line, v)) << line;
  return v;
}

// The poll state the host holds after carrying out the lines, on top of `before`.
pollState heldAfter(const std::vector<std::string>& lines, pollState before = {}) {
  for (const auto& line : lines)
    if (const lineView v = view(line); v.t == "site.put" && v.collection == "state" && v.id == "poll") {
      before = {};
      EXPECT_TRUE(json::decode(v.doc.text(), before));
    }
  return before;
}

// What the events of the lines announced: the SIDs of received texts and
// owner commands, and the numbers that opted out.
std::set<std::string> announced(const std::vector<std::string>& lines) {
  std::set<std::string> out;
  for (const auto& line : lines) {
    if (view(line).t != "publish") continue;
    eventView e;
    EXPECT_TRUE(json::decode(line, e)) << line;
    if (e.type == "command") out.insert(e.payload.messageSid);
    for (const auto& item : e.payload.messages) out.insert(item.sid);
    if (e.type == "optout")
      for (const auto& item : e.payload.numbers) out.insert(item.number);
  }
  return out;
}

// What one scenario hands in: the work and settings, Twilio's side, the
// site's message log, and how long after the cut run the next one comes.
struct scenario {
  std::vector<std::string> work;
  std::string config;
  std::vector<std::string> inbound;
  std::set<std::string> refused{};
  std::map<std::string, std::string> known{};
  std::string logged{};
  std::chrono::hours later{0};
};

class CutTest : public ::testing::Test {
 protected:
  // Cuts the work after every line in turn, runs it again whole on what the
  // cut run left, and checks each pair with `check`.
  template <class Check>
  void cutEverywhere(const scenario& s, Check check) {
    const auto start = *sandbox::sites::read(siteReads(kFreshSetup, s.logged, ""));
    std::size_t total = 0;
    {
      statefulTwilio whole(s.inbound, s.refused, s.known);
      total = runKeeping(whole.where(), requestWithSites(s.work, s.config, start.encode()), SIZE_MAX).lines.size();
    }
    ASSERT_GT(total, 5u);
    for (std::size_t keep = 0; keep < total; ++keep) {
      SCOPED_TRACE("the host kept " + std::to_string(keep) + " line(s)");
      statefulTwilio tw(s.inbound, s.refused, s.known);
      sandbox::sites site = start;
      const runResult cut = runKeeping(tw.where(), requestWithSites(s.work, s.config, site.encode()), keep);
      EXPECT_EQ(cut.status, 1);
      for (const auto& line : cut.lines) site.apply(line, kRunTime);
      const std::size_t madeByCut = tw.made();
      const pollState afterCut = heldAfter(cut.lines);
      EXPECT_GE(afterCut.SentToday, static_cast<std::int64_t>(madeByCut)) << "a count below the texts Twilio made";

      const timePoint next = kRunTime + s.later;
      runResult again;
      again.status = run(
          std::string_view(requestWithSites(s.work, s.config, site.encode())),
          [&](std::string_view line) {
            again.lines.emplace_back(line);
            return true;
          },
          [next] { return next; }, tw.where());
      check(tw, cut, again, heldAfter(again.lines, afterCut));
    }
  }
};

TEST_F(CutTest, APollWithRepliesAndAStopLosesAndDoublesNothingWhereverItIsCut) {
  const std::vector<std::string> texts = {
      inbound("SMa", kCell, "hello", "Fri, 18 Dec 2026 23:00:00 +0000"),
      inbound("SMb", kOther, "hi", "Fri, 18 Dec 2026 23:10:00 +0000"),
      inbound("SMc", kThird, "question", "Fri, 18 Dec 2026 23:20:00 +0000"),
      inbound("SMd", kStopper, "STOP", "Fri, 18 Dec 2026 23:30:00 +0000"),
      inbound("SMe", kCell, "Status?", "Fri, 18 Dec 2026 23:40:00 +0000"),
  };
  // The next poll comes after the auto-reply's window: a text answered
  // before the cut is still not answered again.
  const std::string config = R"("mode":"send","fromNumber":")" + kOwn + R"(","sendAllowlist":[")" + kCell + R"(",")" +
                             kOther + R"(",")" + kThird +
                             R"("],"autoReply":true,"autoReplyText":"Thanks","autoReplyOncePerHours":1,)"
                             R"("ownerCommands":true)";
  const scenario s{.work = {"poll"}, .config = config, .inbound = texts, .later = std::chrono::hours(2)};
  cutEverywhere(s, [&](const statefulTwilio& tw, const runResult& cut, const runResult& again, const pollState& final) {
    for (const auto& [to, count] : tw.madeTo()) EXPECT_EQ(count, 1) << to << " was answered twice";
    EXPECT_EQ(tw.made(), 3u);
    EXPECT_GE(final.SentToday, static_cast<std::int64_t>(tw.made()));
    std::set<std::string> told = announced(cut.lines);
    told.merge(announced(again.lines));
    for (const char* each : {"SMa", "SMb", "SMc", "SMe"}) EXPECT_TRUE(told.contains(each)) << each;
    EXPECT_TRUE(told.contains(kStopper)) << "the opt-out was not announced";
    EXPECT_TRUE(final.OptedOut.contains(kStopper)) << "the opt-out was lost";
    EXPECT_EQ(final.InboundSeen.size(), texts.size());
  });
}

TEST_F(CutTest, SendsWhereverTheyAreCutCountEveryTextTwilioMade) {
  const std::string config = R"("mode":"send","fromNumber":")" + kOwn + R"(","sendAllowlist":[")" + kCell + R"(",")" +
                             kOther + R"(",")" + kThird + R"("])";
  const std::vector<std::string> work = {"sms\\nTo: " + kCell + "\\n\\nOne", "sms\\nTo: " + kOther + "\\n\\nTwo",
                                         "sms\\nTo: " + kThird + "\\n\\nThree"};
  // Twilio refuses the second recipient, which has opted out there.
  const scenario s{.work = work, .config = config, .inbound = {}, .refused = {kOther}};
  cutEverywhere(s, [&](const statefulTwilio& tw, const runResult&, const runResult& again, const pollState& final) {
    EXPECT_GE(final.SentToday, static_cast<std::int64_t>(tw.made()));
    EXPECT_TRUE(final.OptedOut.contains(kOther)) << "the opt-out Twilio reported was lost";
    EXPECT_EQ(again.status, 1);
  });
}

// A text that failed is final in the log and never read again: the failure
// it reports, and the opt-out that 21610 reveals, must reach the host before
// the entry that shows it, wherever the poll is cut.
TEST_F(CutTest, AFailedTextIsReportedAndItsOptOutKeptWhereverThePollIsCut) {
  const auto outbound = [](const std::string& sid, const std::string& to) {
    return R"({"id":")" + sid + R"(","doc":{"sid":")" + sid + R"(","direction":"out","to":")" + to + R"(","from":")" +
           kOwn + R"(","status":"sent","created":"2026-12-18T22:00:00Z"}})";
  };
  const auto failed = [](const std::string& sid, const std::string& to, std::int64_t code) {
    return fake::messageRecord{.sid = sid, .from = kOwn, .to = to, .status = "undelivered", .errorCode = code}.json();
  };
  const scenario s{.work = {"poll"},
                   .config = R"("fromNumber":")" + kOwn + R"(","sendAllowlist":[")" + kCell + R"("])",
                   .inbound = {inbound("SMa", kOther, "hi", "Fri, 18 Dec 2026 23:00:00 +0000")},
                   .known = {{"SMx", failed("SMx", kThird, 21610)}, {"SMy", failed("SMy", kCell, 30003)}},
                   .logged = outbound("SMx", kThird) + "," + outbound("SMy", kCell)};
  cutEverywhere(s, [&](const statefulTwilio&, const runResult& cut, const runResult& again, const pollState& final) {
    std::string reported;
    for (const auto* lines : {&cut.lines, &again.lines})
      for (const auto& line : *lines)
        if (line.find(R"("type":"delivery")") != std::string::npos) reported += line;
    EXPECT_NE(reported.find(R"("sid":"SMx")"), std::string::npos) << "the failure of SMx was never reported";
    EXPECT_NE(reported.find(R"("sid":"SMy")"), std::string::npos) << "the failure of SMy was never reported";
    EXPECT_TRUE(final.OptedOut.contains(kThird)) << "the opt-out that 21610 revealed was lost";
  });
}

// A host that stops reading gets no further text sent: the first create
// would leave after a line it can no longer write.
TEST_F(CutTest, AHostThatStopsReadingGetsNoTextSent) {
  const std::vector<std::string> texts = {inbound("SMa", kCell, "hello", "Fri, 18 Dec 2026 23:00:00 +0000"),
                                          inbound("SMb", kOther, "hi", "Fri, 18 Dec 2026 23:10:00 +0000")};
  const std::string config = R"("mode":"send","fromNumber":")" + kOwn + R"(","sendAllowlist":[")" + kCell + R"(",")" +
                             kOther + R"("],"autoReply":true,"autoReplyText":"Thanks")";
  const struct {
    const char* name;
    std::vector<std::string> work;
  } cases[] = {
      {"a poll's auto-replies", {"poll"}},
      {"sms items", {"sms\\nTo: " + kCell + "\\n\\nOne", "sms\\nTo: " + kOther + "\\n\\nTwo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    statefulTwilio tw(texts, {});
    const auto r = runKeeping(tw.where(), requestWithSites(c.work, config, siteReads(kFreshSetup, "", "")), 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(tw.made(), 0u);
  }
}

// An outage longer than a day: polls whose listing fails keep the time of
// the last poll that listed everything, so the first that works reaches back
// to it and handles the texts of the outage.
TEST(OutageTest, TextsOfThirtyHoursOfFailedListingsAreHandledAfterwards) {
  const timePoint lastListed = *parseRfc3339("2026-12-17T18:00:00Z");  // 30 hours before the run time
  const std::string config = R"("fromNumber":")" + kOwn + R"(","sendAllowlist":[")" + kCell + R"("])";
  auto site = *sandbox::sites::read(siteReads(
      R"({"id":"poll","doc":{"lastPollAt":"2026-12-17T18:00:00Z"}},{"id":"setup","doc":{"checkedAt":"2026-12-19T00:00:00Z"}})",
      "", ""));
  fake::twilio tw;
  for (int hours = 6; hours < 30; hours += 6) {
    tw.on("GET", kMessagesPath, fake::twilioError(503, 20503, "Service Unavailable"));
    const timePoint at = lastListed + std::chrono::hours(hours);
    const auto failed = runAgainst(tw, requestWithSites({"poll"}, config, site.encode()), at);
    EXPECT_THAT(resultText(failed), ::testing::HasSubstr("Not done: listing inbound texts"));
    for (const auto& line : failed.lines) site.apply(line, at);
  }
  tw.on("GET", kMessagesPath,
        fake::json(200, fake::listPage("messages", kMessagesPath,
                                       {inbound("SMearly", kOther, "STOP", "Thu, 17 Dec 2026 20:00:00 +0000"),
                                        inbound("SMlate", kThird, "hello", "Fri, 18 Dec 2026 22:00:00 +0000")})));
  const auto worked = runAgainst(tw, requestWithSites({"poll"}, config, site.encode()));
  const auto listings = tw.requests("GET", kMessagesPath);
  ASSERT_EQ(listings.size(), 5u);
  // An hour before the last poll that listed everything.
  EXPECT_EQ(listings.back().values("DateSent>"), std::vector<std::string>{"2026-12-17"});
  EXPECT_EQ(resultText(worked),
            "Poll: 0 status change(s) (0 delivered, 0 failed), 2 new inbound text(s), 1 opt-out(s), 0 opt-in(s).");
  EXPECT_TRUE(heldAfter(worked.lines).OptedOut.contains(kOther));
  EXPECT_EQ(heldAfter(worked.lines).LastPollAt, "2026-12-19T00:00:00Z");
}

}  // namespace

}  // namespace twilio
