// The poll cycle against the local fake: delivery reports, inbound texts and
// their keywords, owner commands, auto-replies, events, the quiet flag and
// what a failed stage leaves.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/records.h"
#include "json/reader.h"
#include "json/writer.h"
#include "run_harness.h"
#include "test_context.h"

namespace twilio {

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

const std::string kMessagesPath = kAccountRoot + "/Messages.json";
const std::string kOwn = "+18445551234";       // the member's number, toll-free
const std::string kLocalOwn = "+12065550123";  // a local number of the member
const std::string kCell = "+14155550100";      // on the allowlist
const std::string kOther = "+12125550142";
const std::string kNow = "2026-12-19T00:00:00Z";
const std::string kHourAgo = "Fri, 18 Dec 2026 23:00:00 +0000";

std::string fetchPath(const std::string& sid) { return kAccountRoot + "/Messages/" + sid + ".json"; }

// Twilio's record of a text to the member's number.
std::string inbound(const std::string& sid, const std::string& from, const std::string& body,
                    const std::string& date = kHourAgo, const std::string& to = kOwn) {
  return fake::inboundRecord(sid, from, to, body, date);
}

std::string page(const std::vector<std::string>& messages, const std::optional<std::string>& next = std::nullopt) {
  return fake::listPage("messages", kMessagesPath, messages, next);
}

// Twilio's record of an outbound text as a status read finds it.
std::string fetched(const std::string& sid, const std::string& status, const std::string& to = kCell,
                    std::optional<std::int64_t> code = std::nullopt) {
  return fake::messageRecord{.sid = sid,
                             .from = kOwn,
                             .to = to,
                             .status = status,
                             .errorCode = code,
                             .dateCreated = "Fri, 18 Dec 2026 22:00:00 +0000"}
      .json();
}

// A message-log document of an outbound text.
std::string logged(const std::string& sid, const std::string& status, const std::string& created,
                   const std::string& more = "") {
  return R"({"id":")" + sid + R"(","doc":{"sid":")" + sid + R"(","direction":"out","to":")" + kCell + R"(","from":")" +
         kOwn + R"(","status":")" + status + R"(","created":")" + created + "\"" + (more.empty() ? "" : "," + more) +
         "}}";
}

std::string pollDoc(const std::string& body) { return R"({"id":"poll","doc":)" + body + "}"; }
// A setup document checked just now, so that the cycle does not re-check.
const std::string kFreshSetup = R"({"id":"setup","doc":{"checkedAt":"2026-12-18T23:59:00Z"}})";

std::string config(const std::string& more = "") {
  return R"("fromNumber":")" + kOwn + R"(","sendAllowlist":[")" + kCell + R"("])" + (more.empty() ? "" : "," + more);
}

bool anyLineHas(const runResult& r, std::string_view needle) {
  for (const auto& l : r.lines)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

std::vector<std::string> linesOfType(const runResult& r, std::string_view t) {
  std::vector<std::string> out;
  for (const auto& l : r.lines)
    if (l.find(std::string("\"t\":\"") + std::string(t) + "\"") != std::string::npos)
      out.push_back(l.substr(0, l.size() - 1));  // without its line feed
  return out;
}

bool quietResult(const runResult& r) {
  return !r.lines.empty() && r.lines.back().find("\"quiet\":true") != std::string::npos;
}

class PollTest : public ::testing::Test {
 protected:
  runResult poll(const std::string& state = kFreshSetup, const std::string& messages = "",
                 const std::string& recipients = "", const std::string& more = "", int polls = 1) {
    std::vector<std::string> work(static_cast<std::size_t>(polls), "poll");
    return runAgainst(tw, requestWithSites(work, config(more), siteReads(state, messages, recipients)));
  }
  void inbox(const std::vector<std::string>& messages) { tw.on("GET", kMessagesPath, fake::json(200, page(messages))); }

  fake::twilio tw;
};

// ---- the window ----------------------------------------------------------------------------

TEST_F(PollTest, TheWindowReachesBackFromThePreviousCycle) {
  struct testCase {
    const char* lastPollAt;
    const char* dateSent;
  };
  const testCase cases[] = {
      {nullptr, "2026-12-16"},                 // first cycle: 72 hours
      {"2026-12-18T23:50:00Z", "2026-12-18"},  // 10 minutes ago: 24 hours
      {"2026-12-16T22:00:00Z", "2026-12-16"},  // 50 hours ago: 51 hours
      {"2026-12-14T20:00:00Z", "2026-12-16"},  // 100 hours ago: 72 hours
      {"yesterday", "2026-12-18"},             // unreadable: 24 hours
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastPollAt ? c.lastPollAt : "none");
    fake::twilio fresh;
    fresh.on("GET", kMessagesPath, fake::json(200, page({})));
    const std::string state =
        c.lastPollAt ? pollDoc(std::string(R"({"lastPollAt":")") + c.lastPollAt + "\"}") + "," + kFreshSetup
                     : kFreshSetup;
    const auto r = runAgainst(fresh, requestWithSites({"poll"}, config(), siteReads(state, "", "")));
    EXPECT_EQ(resultText(r), "Nothing new.");
    const auto listed = fresh.requests("GET", kMessagesPath);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_THAT(listed[0].values("DateSent>"), ElementsAre(c.dateSent));
    EXPECT_THAT(listed[0].values("To"), ElementsAre(kOwn));
    EXPECT_THAT(listed[0].values("PageSize"), ElementsAre("1000"));
    // LastPollAt is written at every cycle.
    EXPECT_TRUE(anyLineHas(r, R"({"lastPollAt":")" + kNow + "\""));
  }
}

TEST_F(PollTest, OldAndSeenTextsAreLeftOut) {
  inbox({inbound("SMold", kOther, "hi", "Mon, 14 Dec 2026 00:00:00 +0000"), inbound("SMseen", kOther, "hi"),
         fake::messageRecord{.sid = "SMout", .from = kOwn, .to = kOther, .body = "x", .dateCreated = kHourAgo}.json()});
  const auto r =
      poll(pollDoc(R"({"lastPollAt":"2026-12-18T23:50:00Z","inboundSeen":{"SMseen":"x"}})") + "," + kFreshSetup);
  EXPECT_EQ(resultText(r), "Nothing new.");
  EXPECT_TRUE(quietResult(r));
}

TEST_F(PollTest, AListingThatRepeatsAnEmptyPageEnds) {
  const std::string next = kMessagesPath + "?PageSize=1000&Page=1";
  tw.on("GET", kMessagesPath, fake::json(200, page({inbound("SM1", kOther, "hello")}, next)));
  tw.otherwise("GET", kMessagesPath, fake::json(200, page({}, next)));
  const auto r = poll();
  EXPECT_EQ(resultText(r),
            "Poll: 0 status change(s) (0 delivered, 0 failed), 1 new inbound text(s), 0 opt-out(s), 0 opt-in(s).");
  EXPECT_EQ(tw.requests("GET", kMessagesPath).size(), 2u);
}

// ---- keywords ----------------------------------------------------------------------------

TEST_F(PollTest, OptOutKeywordsAreHonouredOnce) {
  inbox({inbound("SM1", kOther, "  stop "), inbound("SM2", kCell, "STOP", "Fri, 18 Dec 2026 23:30:00 +0000")});
  const std::string already = pollDoc(R"({"optedOut":{"+14155550100":{"keyword":"END","at":"2026-12-01T00:00:00Z"}}})");
  const auto r = poll(already + "," + kFreshSetup);
  EXPECT_EQ(resultText(r),
            "Poll: 0 status change(s) (0 delivered, 0 failed), 2 new inbound text(s), 1 opt-out(s), 0 opt-in(s).");
  EXPECT_FALSE(quietResult(r));
  EXPECT_THAT(
      linesOfType(r, "publish"),
      ElementsAre(
          R"({"payload":{"count":1,"dryRun":false,"numbers":[{"date":"2026-12-18T23:00:00Z","keyword":"STOP","number":"+12125550142"}]},"t":"publish","type":"optout"})"));
  // The first keyword and time stay for the number already opted out.
  EXPECT_TRUE(anyLineHas(
      r,
      R"("optedOut":{"+12125550142":{"keyword":"STOP","at":"2026-12-18T23:00:00Z"},"+14155550100":{"keyword":"END","at":"2026-12-01T00:00:00Z"}})"));
}

TEST_F(PollTest, OptInKeywordsLiftOnlyMarksWithoutAConsentRecord) {
  inbox({inbound("SM1", kCell, "Yes", kHourAgo, kLocalOwn), inbound("SM2", kOther, "START", kHourAgo, kLocalOwn),
         inbound("SM3", "+13125550111", "YES", kHourAgo, kLocalOwn),
         inbound("SM4", "+13125550112", "help", kHourAgo, kLocalOwn)});
  const std::string marks = pollDoc(
      R"({"optedOut":{"+14155550100":{"keyword":"STOP","at":"a"},"+12125550142":{"keyword":"STOP","at":"b"}}})");
  const std::string recipient =
      R"({"id":"12125550142","updatedBy":"ann@example.com","doc":{"status":"opted-out","optOutKeyword":"STOP"}})";
  const auto r = poll(marks + "," + kFreshSetup, "", recipient,
                      R"("autoReply":true,"autoReplyText":"Thanks","fromNumber":")" + kLocalOwn + "\"");
  EXPECT_EQ(resultText(r),
            "Poll: 0 status change(s) (0 delivered, 0 failed), 4 new inbound text(s), 0 opt-out(s), 2 opt-in(s). "
            "Auto-replied to 0.");
  EXPECT_TRUE(anyLineHas(r, R"("type":"optin")"));
  EXPECT_TRUE(anyLineHas(r, R"("optedOut":{"+12125550142":{"keyword":"STOP","at":"b"}})"));
  // YES from a number that never opted out, and HELP, are received, not answered.
  EXPECT_TRUE(anyLineHas(r, R"("count":2,"dryRun":false,"messages":[{"date")"));
  EXPECT_THAT(tw.requests("POST", kMessagesPath), IsEmpty());
  EXPECT_FALSE(anyLineHas(r, "auto-reply answered"));
}

// Opt-outs in the order they happened: an opt-in keyword lifts only an
// opt-out older than itself, so a person's opt-out by hand after it stands.
TEST_F(PollTest, AnOptInKeywordLiftsOnlyAnOlderOptOut) {
  struct testCase {
    const char* name;
    std::string markedAt;
    bool lifted;
  };
  const testCase cases[] = {
      {"opted out by hand before the keyword", "2026-12-18T23:00:00Z", true},
      {"opted out by hand after the keyword", "2026-12-19T00:00:00Z", false},
      {"at the same second", "2026-12-18T23:40:00Z", true},
      {"a time that does not read", "yesterday", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::twilio fresh;
    fresh.on("GET", kMessagesPath,
             fake::json(200, page({inbound("SM1", kOther, "START", "Fri, 18 Dec 2026 23:40:00 +0000")})));
    const std::string mark =
        pollDoc(R"({"optedOut":{"+12125550142":{"keyword":"by request","at":")" + c.markedAt + R"("}}})");
    const auto r = runAgainst(fresh, requestWithSites({"poll"}, config(), siteReads(mark + "," + kFreshSetup, "", "")));
    EXPECT_EQ(anyLineHas(r, R"("type":"optin")"), c.lifted);
    // A keyword that lifts nothing is a text for a person, and not answered.
    EXPECT_EQ(anyLineHas(r, R"("type":"received")"), !c.lifted);
    const auto puts = linesOfType(r, "site.put");
    ASSERT_FALSE(puts.empty());
    EXPECT_EQ(puts.back().find(R"("optedOut":{})") != std::string::npos, c.lifted) << puts.back();
  }
}

// On a toll-free number the carriers keep the opt-out block themselves and
// lift it only on START or UNSTOP: a YES there leaves the sender opted out,
// so it is an ordinary text, and the reply to it is skipped as opted out.
TEST_F(PollTest, OnATollFreeNumberOnlyStartAndUnstopOptIn) {
  const struct {
    const char* body;
    std::string own;
    bool optIn;
  } cases[] = {
      {"YES", kOwn, false},     {" yes ", kOwn, false},     {"START", kOwn, true},       {"unstop", kOwn, true},
      {"YES", kLocalOwn, true}, {"START", kLocalOwn, true}, {"UNSTOP", kLocalOwn, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.body) + " to " + c.own);
    fake::twilio fresh;
    fresh.on("GET", kMessagesPath, fake::json(200, page({inbound("SM1", kCell, c.body, kHourAgo, c.own)})));
    const std::string marked = pollDoc(R"({"optedOut":{"+14155550100":{"keyword":"STOP","at":"a"}}})");
    const std::string more = R"("autoReply":true,"autoReplyText":"Thanks","fromNumber":")" + c.own + "\"";
    const auto r =
        runAgainst(fresh, requestWithSites({"poll"}, config(more), siteReads(marked + "," + kFreshSetup, "", "")));
    EXPECT_EQ(resultText(r), fmt::format("Poll: 0 status change(s) (0 delivered, 0 failed), 1 new inbound text(s), 0 "
                                         "opt-out(s), {} opt-in(s). Auto-replied to 0.",
                                         c.optIn ? 1 : 0));
    EXPECT_EQ(anyLineHas(r, R"("type":"optin")"), c.optIn);
    EXPECT_EQ(anyLineHas(r, R"("optedOut":{})"), c.optIn);
    EXPECT_EQ(anyLineHas(r, "poll: auto-reply answered 0 text(s) as a dry run, skipped 1: 1 opted out."), !c.optIn);
  }
}

// ---- owner commands and auto-replies ------------------------------------------------------

TEST_F(PollTest, AnOwnerCommandAloneIsQuietButAnswered) {
  inbox({inbound("SM1", kCell, "Summary?!")});
  const auto r = poll(kFreshSetup, "", "", R"("ownerCommands":true)");
  EXPECT_EQ(resultText(r),
            "Poll: 0 status change(s) (0 delivered, 0 failed), 1 new inbound text(s), 0 opt-out(s), 0 opt-in(s). 1 "
            "owner command(s).");
  EXPECT_TRUE(quietResult(r));
  EXPECT_THAT(
      linesOfType(r, "publish"),
      ElementsAre(
          R"({"payload":{"at":"2026-12-18T23:00:00Z","command":"summary","dryRun":false,"from":"+14155550100","messageSid":"SM1"},"t":"publish","type":"command"})"));
}

TEST_F(PollTest, TwoTextsFromOneNumberAreAnsweredOnce) {
  inbox({inbound("SM1", kCell, "first", "Fri, 18 Dec 2026 23:00:00 +0000"),
         inbound("SM2", kCell, "second", "Fri, 18 Dec 2026 23:10:00 +0000")});
  const auto r = poll(kFreshSetup, "", "", R"("autoReply":true,"autoReplyText":"Thanks")");
  EXPECT_THAT(linesOfType(r, "progress"),
              Contains("{\"status\":\"poll: auto-reply answered 1 text(s) as a dry run, skipped 1: 1 answered in the "
                       "last 24 hours.\",\"t\":\"progress\"}"));
  EXPECT_TRUE(anyLineHas(r, R"("id":"dryrun-SM1")"));
  EXPECT_FALSE(anyLineHas(r, R"("id":"dryrun-SM2")"));
  EXPECT_TRUE(anyLineHas(r, R"("autoRepliedAt":{"+14155550100":")" + kNow + "\"}"));
  EXPECT_TRUE(anyLineHas(r, R"("autoReplied":true,"date":"2026-12-18T23:00:00Z")"));
  EXPECT_TRUE(anyLineHas(r, R"("autoReplied":1,"count":2)"));
  EXPECT_THAT(resultText(r), HasSubstr("2 new inbound text(s), 0 opt-out(s), 0 opt-in(s). Auto-replied to 1."));
}

// A host may kill a run at any line (its time-out, a restart). Before each
// reply leaves, the host holds its count and its sender's answered time, so
// that the next poll neither answers the sender again nor counts fewer texts;
// the texts and the opt-out stay new until their events have left.
TEST_F(PollTest, EachReplysCountAndAnsweredTimeLeaveBeforeItsCreate) {
  const std::string third = "+13125550111";  // not on the allowlist: its reply is skipped
  inbox({inbound("SM1", kCell, "hello", "Fri, 18 Dec 2026 23:00:00 +0000"),
         inbound("SM2", kOther, "hi", "Fri, 18 Dec 2026 23:10:00 +0000"),
         inbound("SM3", third, "question", "Fri, 18 Dec 2026 23:20:00 +0000"),
         inbound("SM4", "+13125550122", "STOP", "Fri, 18 Dec 2026 23:30:00 +0000")});
  tw.on("POST", kMessagesPath, fake::json(201, fake::messageRecord{.sid = "SMr1", .from = kOwn, .to = kCell}.json()));
  tw.on("POST", kMessagesPath, fake::json(201, fake::messageRecord{.sid = "SMr2", .from = kOwn, .to = kOther}.json()));
  const auto r = poll(kFreshSetup, "", "",
                      R"("mode":"send","sendAllowlist":[")" + kCell + R"(",")" + kOther +
                          R"("],"autoReply":true,"autoReplyText":"Thanks","optOutFooter":"off")");
  const auto at = [&](std::string_view needle) {
    for (std::size_t k = 0; k < r.lines.size(); ++k)
      if (r.lines[k].find(needle) != std::string::npos) return k;
    return r.lines.size();
  };
  const std::size_t first = at(R"("id":"SMr1")"), second = at(R"("id":"SMr2")");
  ASSERT_LT(second, r.lines.size()) << ::testing::PrintToString(r.lines);
  ASSERT_GT(first, 0u);
  EXPECT_EQ(r.lines[first - 1],
            R"({"collection":"state","doc":{"inboundSeen":{},"dayKey":"2026-12-19",)"
            R"("sentToday":1,"sentTodayByNumber":{"+14155550100":1},"optedOut":{},"firstMessageSent":{},)"
            R"("autoRepliedAt":{"+14155550100":"2026-12-19T00:00:00Z"}},"id":"poll","site":"twilio","t":"site.put"})"
            "\n");
  EXPECT_EQ(r.lines[second - 1],
            R"({"collection":"state","doc":{"inboundSeen":{},)"
            R"("dayKey":"2026-12-19","sentToday":2,"sentTodayByNumber":{"+12125550142":1,"+14155550100":1},)"
            R"("optedOut":{},"firstMessageSent":{},"autoRepliedAt":{"+12125550142":"2026-12-19T00:00:00Z",)"
            R"("+14155550100":"2026-12-19T00:00:00Z"}},"id":"poll","site":"twilio","t":"site.put"})"
            "\n");
  // The texts' seen marks and the opt-out leave after their events, at the end.
  const std::size_t received = at(R"("type":"received")"), optout = at(R"("type":"optout")");
  const std::string last = r.lines[r.lines.size() - 2];
  EXPECT_LT(received, r.lines.size() - 2);
  EXPECT_LT(optout, r.lines.size() - 2);
  EXPECT_THAT(last, HasSubstr(R"("inboundSeen":{"SM1":"2026-12-18T23:00:00Z","SM2":"2026-12-18T23:10:00Z",)"
                              R"("SM3":"2026-12-18T23:20:00Z","SM4":"2026-12-18T23:30:00Z"})"));
  EXPECT_THAT(last, HasSubstr(R"("optedOut":{"+13125550122":{"keyword":"STOP","at":"2026-12-18T23:30:00Z"}})"));
}

// A reply that Twilio refuses gives its count back at once; the opt-out
// that 21610 reveals is no keyword's and has no event to wait for, so it
// leaves with that poll state while the texts stay new.
TEST_F(PollTest, AReplyRefusedWith21610ReleasesItsCountAndKeepsTheOptOut) {
  inbox({inbound("SM1", kCell, "hello", "Fri, 18 Dec 2026 23:00:00 +0000")});
  tw.on("POST", kMessagesPath, fake::twilioError(400, 21610, "Attempt to send to unsubscribed recipient"));
  const auto r = poll(kFreshSetup, "", "", R"("mode":"send","autoReply":true,"autoReplyText":"Thanks")");
  const auto states = linesOfType(r, "site.put");
  std::vector<std::string> polls;
  for (const auto& line : states)
    if (line.find(R"("id":"poll")") != std::string::npos) polls.push_back(line);
  ASSERT_EQ(polls.size(), 3u) << ::testing::PrintToString(states);
  EXPECT_THAT(polls[0], HasSubstr(R"("sentToday":1,)"));
  EXPECT_THAT(polls[1], AllOf(HasSubstr(R"("inboundSeen":{},)"), HasSubstr(R"("sentToday":0,)"),
                              HasSubstr(R"("optedOut":{"+14155550100":{"keyword":"STOP","at":")" + kNow + R"("}})"),
                              Not(HasSubstr("autoRepliedAt"))));
  EXPECT_THAT(polls[2], HasSubstr(R"("inboundSeen":{"SM1":)"));
}

// A create that meets a wall (429 after every try, or no answer) stops the
// cycle's replies: each further one would wait as long for the same end.
TEST_F(PollTest, RepliesStopAtTheFirstCreateThatMeetsAWall) {
  fake::answer stalled = fake::json(201, fake::messageRecord{.sid = "SMr1"}.json());
  stalled.delay = std::chrono::milliseconds(1500);
  const struct {
    const char* name;
    fake::answer create;
    std::size_t tries;
    std::string failure;
    bool counted;
    std::string tally;  // the texts after the wall were never handed to Twilio
  } cases[] = {
      {"429 after every try", fake::twilioError(429, 20429, "Too Many Requests"), 3,
       "Twilio answered 429 Too Many Requests; tried 3 times, nothing was sent. Try again later.", false,
       "skipped 3: 1 Twilio answered 429 (too many requests), 2 not tried after Twilio answered 429."},
      {"no answer to the create", stalled, 1,
       "Twilio may have sent the text to +14155550100: the request went out whole, but no answer came back, so it is "
       "not in the message log; it counts against today's caps. Before sending it again, check whether it arrived: "
       "\"list out with:+14155550100\" lists the texts to that number.",
       true, "skipped 3: 1 Twilio could not be reached, 2 not tried after Twilio could not be reached."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::twilio fresh;
    fresh.on("GET", kMessagesPath,
             fake::json(200, page({inbound("SM1", kCell, "a", "Fri, 18 Dec 2026 23:00:00 +0000"),
                                   inbound("SM2", kOther, "b", "Fri, 18 Dec 2026 23:10:00 +0000"),
                                   inbound("SM3", "+13125550111", "c", "Fri, 18 Dec 2026 23:20:00 +0000")})));
    fresh.otherwise("POST", kMessagesPath, c.create);
    endpoints where = fresh.where();
    where.sleep = [](std::chrono::seconds) {};
    where.timeout = std::chrono::milliseconds(500);
    const std::string more = R"("mode":"send","sendAllowlist":[")" + kCell + R"(",")" + kOther +
                             R"(","+13125550111"],"autoReply":true,"autoReplyText":"Thanks")";
    const auto r =
        runAgainst(fresh, requestWithSites({"poll"}, config(more), siteReads(kFreshSetup, "", "")), kRunTime, where);
    EXPECT_EQ(fresh.requests("POST", kMessagesPath).size(), c.tries);
    EXPECT_THAT(linesOfType(r, "progress"),
                ElementsAre("{\"status\":\"twilio: 1 command(s), mode send\",\"t\":\"progress\"}",
                            "{\"status\":\"poll: auto-reply answered 0 text(s), " + c.tally + "\",\"t\":\"progress\"}",
                            "{\"status\":" + json::encode("poll: answering inbound texts failed: " + c.failure) +
                                ",\"t\":\"progress\"}"));
    EXPECT_THAT(resultText(r), HasSubstr(" Auto-replied to 0. Not done: answering inbound texts: " + c.failure));
    // A reply that may have left stays counted, and its sender is not
    // answered again; one Twilio refused is released.
    const auto states = linesOfType(r, "site.put");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().find(R"("sentToday":1)") != std::string::npos, c.counted) << states.back();
    EXPECT_EQ(states.back().find(R"("autoRepliedAt":{"+14155550100")") != std::string::npos, c.counted);
  }
}

TEST_F(PollTest, TheTallySortsItsPiecesAsText) {
  std::vector<std::string> texts;
  for (int i = 0; i < 10; ++i) texts.push_back(inbound("SMa" + std::to_string(i), kCell, "hi"));
  texts.push_back(inbound("SMb", kOther, "hi"));
  inbox(texts);
  const auto r = poll(pollDoc(R"({"autoRepliedAt":{"+14155550100":"2026-12-18T20:00:00Z"}})") + "," + kFreshSetup, "",
                      "", R"("autoReply":true,"autoReplyText":"Thanks")");
  EXPECT_THAT(
      linesOfType(r, "progress"),
      Contains("{\"status\":\"poll: auto-reply answered 0 text(s) as a dry run, skipped 11: 1 not on "
               "sendAllowlist or the active consented list, 10 answered in the last 24 hours.\",\"t\":\"progress\"}"));
}

// ---- delivery reports -----------------------------------------------------------------------

TEST_F(PollTest, AnAutoReplyTurningDeliveredIsNothingNew) {
  tw.on("GET", fetchPath("SM9"), fake::json(200, fetched("SM9", "delivered")));
  inbox({});
  const auto r = poll(kFreshSetup, logged("SM9", "sent", "2026-12-18T22:00:00Z", R"("tag":"auto-reply")"));
  EXPECT_EQ(resultText(r), "Nothing new.");
  EXPECT_TRUE(quietResult(r));
  EXPECT_TRUE(anyLineHas(r, R"("id":"SM9","site")"));
}

TEST_F(PollTest, AFailedTextIsReportedWithItsSentence) {
  tw.on("GET", fetchPath("SM9"), fake::json(200, fetched("SM9", "undelivered", kCell, 30007)));
  inbox({});
  const auto r = poll(kFreshSetup, logged("SM9", "sent", "2026-12-18T22:00:00Z", R"("tag":"auto-reply")"));
  EXPECT_EQ(resultText(r),
            "Poll: 1 status change(s) (0 delivered, 1 failed), 0 new inbound text(s), 0 opt-out(s), 0 opt-in(s).");
  EXPECT_THAT(
      linesOfType(r, "publish"),
      ElementsAre(
          R"({"payload":{"delivered":0,"dryRun":false,"failed":[{"error":"Message SM9 was undelivered with 30007: the carrier filtered the text as spam; check its content (links, wording) and that the sender's registration covers such texts. https://www.twilio.com/docs/api/errors/30007","error_code":30007,"sid":"SM9","status":"undelivered","to":"+14155550100"}]},"t":"publish","type":"delivery"})"));
}

TEST_F(PollTest, OnlyRecentUnfinishedRealTextsAreReadAgain) {
  tw.on("GET", fetchPath("SMnew"), fake::json(200, fetched("SMnew", "sent")));
  tw.on("GET", fetchPath("SModd"), fake::json(200, fetched("SModd", "sent")));
  inbox({});
  const std::string log = logged("SMold", "sent", "2026-12-15T23:00:00Z") + "," +        // 73 hours
                          logged("SMdone", "delivered", "2026-12-18T23:00:00Z") + "," +  // final
                          logged("SMdry", "dry run", "2026-12-18T23:00:00Z", R"("dryRun":true)") + "," +
                          logged("SMnew", "queued", "2026-12-18T23:00:00Z") + "," +
                          logged("SModd", "queued", "not a time");
  const auto r = poll(kFreshSetup, log);
  std::vector<std::string> read;
  for (const auto& req : tw.requests())
    if (req.path.find("/Messages/") != std::string::npos) read.push_back(req.path);
  // Read at once, in any order, and handled oldest first by the text of Created.
  EXPECT_THAT(read, UnorderedElementsAre(fetchPath("SMnew"), fetchPath("SModd")));
  EXPECT_THAT(linesOfType(r, "site.put"),
              ElementsAre(HasSubstr(R"("id":"SMnew")"), HasSubstr(R"("id":"SModd")"), HasSubstr(R"("id":"poll")")));
  EXPECT_THAT(resultText(r), HasSubstr("Poll: 2 status change(s)"));
}

// Many reads at once, handled as one after the other would be: in the log's
// order, and the first failure ends the stage with nothing after it recorded.
TEST_F(PollTest, ManyOutstandingAreReadAtOnceAndHandledInTheLogsOrder) {
  std::string log;
  for (int k = 0; k < 30; ++k) {
    const std::string sid = fmt::format("SM{:02}", k);
    log += (k ? "," : "") + logged(sid, "sent", fmt::format("2026-12-18T20:{:02}:00Z", k));
    // The 20th answers 500 after a while, so that later reads finish first.
    fake::answer a =
        k == 19 ? fake::twilioError(500, 20500, "Internal Server Error") : fake::json(200, fetched(sid, "delivered"));
    if (k == 19) a.delay = std::chrono::milliseconds(200);
    tw.on("GET", fetchPath(sid), a);
  }
  inbox({});
  const auto r = poll(kFreshSetup, log);
  std::vector<std::string> recorded;
  for (const auto& line : linesOfType(r, "site.put"))
    if (line.find(R"("collection":"messages")") != std::string::npos)
      recorded.push_back(line.substr(line.find(R"("id":")") + 6, 4));
  std::vector<std::string> want;
  for (int k = 0; k < 19; ++k) want.push_back(fmt::format("SM{:02}", k));
  EXPECT_EQ(recorded, want);
  EXPECT_THAT(resultText(r), HasSubstr("Poll: 19 status change(s) (19 delivered, 0 failed)"));
  EXPECT_THAT(resultText(r), HasSubstr(" Not done: reading delivery status: Twilio answered 500 with 20500"));
  // At most 8 reads are under way: none beyond the failed one's eighth
  // neighbour was asked. They went out on several connections.
  for (const char* later : {"SM27", "SM28", "SM29"}) EXPECT_TRUE(tw.requests("GET", fetchPath(later)).empty()) << later;
  EXPECT_GT(tw.connections(), 1);
}

// A window that waits on one slow read keeps the other connections for the
// reads after it, so a long poll opens no more than eight.
TEST_F(PollTest, ReadsWaitingOnASlowOneKeepTheirConnections) {
  std::string log;
  for (int k = 0; k < 32; ++k) {
    const std::string sid = fmt::format("SM{:02}", k);
    log += (k ? "," : "") + logged(sid, "sent", fmt::format("2026-12-18T20:{:02}:00Z", k));
    fake::answer a = fake::json(200, fetched(sid, "delivered"));
    if (k % 8 == 0) a.delay = std::chrono::milliseconds(150);
    tw.on("GET", fetchPath(sid), a);
  }
  inbox({});
  const auto r = poll(kFreshSetup, log);
  EXPECT_THAT(resultText(r), HasSubstr("Poll: 32 status change(s) (32 delivered, 0 failed)"));
  EXPECT_LE(tw.connections(), 8);
}

// The failure that ends the stage drops the reads still under way: the
// poll does not wait for a stalled answer it would throw away.
TEST_F(PollTest, AFailedReadDropsTheStalledReadsInFlight) {
  tw.on("GET", fetchPath("SMa"), fake::twilioError(500, 20500, "Internal Server Error"));
  fake::answer stalled = fake::json(200, fetched("SMb", "delivered"));
  stalled.delay = std::chrono::milliseconds(3000);
  tw.on("GET", fetchPath("SMb"), stalled);
  inbox({});
  const auto started = std::chrono::steady_clock::now();
  const auto r = poll(
      kFreshSetup, logged("SMa", "sent", "2026-12-18T21:00:00Z") + "," + logged("SMb", "sent", "2026-12-18T22:00:00Z"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  EXPECT_THAT(resultText(r), HasSubstr(" Not done: reading delivery status: Twilio answered 500 with 20500"));
}

// The same reads through an HTTP/2 front, where one connection carries many
// at once and the window widens: every line is what the reads one after
// the other over HTTP/1.1 give, a 429 included.
TEST_F(PollTest, ReadsOverHttp2GiveTheLinesOfHttp1) {
  struct outstandingCase {
    const char* name;
    int count;
    int failing;         // answers 500 after a while; -1 for none
    int limited;         // answers 429 once; -1 for none
    const char* result;  // the start of the answer
    int recorded;        // log entries written, the first ones in order
  };
  const outstandingCase cases[] = {
      {"all delivered", 70, -1, -1, "Poll: 70 status change(s) (70 delivered, 0 failed)", 70},
      {"the 41st fails", 60, 40, -1, "Poll: 40 status change(s) (40 delivered, 0 failed)", 40},
      {"a 429 on the 3rd", 50, -1, 2, "Poll: 50 status change(s) (50 delivered, 0 failed)", 50},
  };
  for (const auto& c : cases) {
    for (const bool viaHttp2 : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (viaHttp2 ? ", HTTP/2" : ", HTTP/1.1"));
      fake::twilio fresh;
      std::string log;
      for (int k = 0; k < c.count; ++k) {
        const std::string sid = fmt::format("SM{:03}", k);
        log += (k ? "," : "") + logged(sid, "sent", fmt::format("2026-12-18T2{}:{:02}:00Z", k / 60, k % 60));
        if (k == c.limited) fresh.on("GET", fetchPath(sid), fake::twilioError(429, 20429, "Too Many Requests"));
        fake::answer a = k == c.failing ? fake::twilioError(500, 20500, "Internal Server Error")
                                        : fake::json(200, fetched(sid, "delivered"));
        if (k == c.failing) a.delay = std::chrono::milliseconds(200);
        fresh.on("GET", fetchPath(sid), a);
      }
      fresh.on("GET", kMessagesPath, fake::json(200, page({})));
      fake::http2Front front(fresh);
      if (viaHttp2 && !front.running()) GTEST_SKIP() << "nghttpx is not installed (scripts/setup installs it)";
      endpoints where = viaHttp2 ? front.where() : fresh.where();
      where.sleep = [](std::chrono::seconds) {};
      const auto r =
          runAgainst(fresh, requestWithSites({"poll"}, config(), siteReads(kFreshSetup, log, "")), kRunTime, where);
      EXPECT_THAT(resultText(r), ::testing::StartsWith(c.result));
      std::vector<std::string> recorded, want;
      for (const auto& line : linesOfType(r, "site.put"))
        if (line.find(R"("collection":"messages")") != std::string::npos)
          recorded.push_back(line.substr(line.find(R"("id":")") + 6, 5));
      for (int k = 0; k < c.recorded; ++k) want.push_back(fmt::format("SM{:03}", k));
      EXPECT_EQ(recorded, want);
      // The front passes on the protocol each request came in: HTTP/2 here.
      const auto seen = fresh.requests("GET", fetchPath("SM000"));
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.front().header("Via").substr(0, 2), viaHttp2 ? "2 " : "");
    }
  }
}

TEST_F(PollTest, AMessageTwilioNoLongerHasIsPassedOver) {
  tw.on("GET", fetchPath("SMa"), fake::twilioError(404, 20404, "not found"));
  tw.on("GET", fetchPath("SMb"), fake::json(200, fetched("SMb", "delivered")));
  inbox({});
  const auto r = poll(
      kFreshSetup, logged("SMa", "sent", "2026-12-18T21:00:00Z") + "," + logged("SMb", "sent", "2026-12-18T22:00:00Z"));
  EXPECT_THAT(resultText(r), HasSubstr("Poll: 1 status change(s) (1 delivered, 0 failed)"));
  EXPECT_THAT(resultText(r), Not(HasSubstr("Not done")));
}

TEST_F(PollTest, TheFirstTestTextDeliveredIsRecordedOnceAndRechecked) {
  tw.on("GET", fetchPath("SM1"), fake::json(200, fetched("SM1", "delivered")));
  inbox({});
  const auto r = poll(kFreshSetup, logged("SM1", "sent", "2026-12-18T22:00:00Z", R"("test":true)"));
  EXPECT_THAT(linesOfType(r, "publish"),
              ElementsAre(R"({"payload":{"delivered":1,"dryRun":false,"failed":[]},"t":"publish","type":"delivery"})"));
  // The setup check ran again in the same cycle and keeps the first delivery.
  const auto puts = linesOfType(r, "site.put");
  ASSERT_FALSE(puts.empty());
  EXPECT_THAT(puts.back(),
              AllOf(HasSubstr(R"("id":"setup")"),
                    HasSubstr(R"("firstDelivered":{"at":")" + kNow + R"(","sid":"SM1","to":"+14155550100"})"),
                    HasSubstr(R"("Done","text":"first message delivered to +14155550100"})")));
  // A later delivered test text does not change it.
  fake::twilio later;
  later.on("GET", fetchPath("SM2"), fake::json(200, fetched("SM2", "delivered")));
  later.on("GET", kMessagesPath, fake::json(200, page({})));
  const std::string setup =
      R"({"id":"setup","doc":{"checkedAt":"2026-12-18T23:59:00Z","firstDelivered":{"sid":"SM1","to":"+14155550100","at":"x"}}})";
  const auto again = runAgainst(
      later, requestWithSites({"poll"}, config(),
                              siteReads(setup, logged("SM2", "sent", "2026-12-18T22:00:00Z", R"("test":true)"), "")));
  EXPECT_FALSE(anyLineHas(again, R"("id":"setup")"));
}

TEST_F(PollTest, ATestTextDeliveredBeforeTheCycleStillCountsAsTheFirst) {
  inbox({});
  const auto r = poll(kFreshSetup, logged("SM1", "delivered", "2026-12-18T22:00:00Z", R"("test":true)"));
  EXPECT_TRUE(anyLineHas(r, R"("firstDelivered":{"at":")" + kNow + R"(","sid":"SM1","to":"+14155550100"})"));
  EXPECT_TRUE(anyLineHas(r, R"("type":"delivery")"));
}

// ---- failed stages --------------------------------------------------------------------------

TEST_F(PollTest, FailedStagesAreNotedAndTheStateStillWritten) {
  const std::string outstanding = logged("SM1", "sent", "2026-12-18T22:00:00Z");
  const std::string readNote =
      "reading delivery status: Twilio answered 500 with 20500: Internal error. "
      "https://www.twilio.com/docs/api/errors/20500";
  const std::string listNote =
      "listing inbound texts: Twilio answered 503 with 20503: Unavailable. "
      "https://www.twilio.com/docs/api/errors/20503";

  tw.on("GET", fetchPath("SM1"), fake::twilioError(500, 20500, "Internal error."));
  tw.on("GET", kMessagesPath, fake::twilioError(503, 20503, "Unavailable"));
  auto both = poll(kFreshSetup, outstanding);
  EXPECT_EQ(resultText(both), "Poll failed: " + readNote + " " + listNote);
  EXPECT_EQ(both.status, 1);
  EXPECT_THAT(
      linesOfType(both, "progress"),
      ElementsAre(HasSubstr("twilio: 1 command"),
                  "{\"status\":\"poll: reading delivery status failed: Twilio answered 500 with 20500: Internal "
                  "error. https://www.twilio.com/docs/api/errors/20500\",\"t\":\"progress\"}",
                  HasSubstr("poll: listing inbound texts failed")));
  // Nothing was listed: the next window reaches back to the last poll that
  // listed everything.
  EXPECT_FALSE(anyLineHas(both, R"("lastPollAt":)"));

  tw.on("GET", fetchPath("SM1"), fake::twilioError(500, 20500, "Internal error."));
  inbox({});
  const auto readOnly = poll(kFreshSetup, outstanding);
  EXPECT_EQ(resultText(readOnly),
            "Poll: 0 status change(s) (0 delivered, 0 failed), 0 new inbound text(s), 0 opt-out(s), "
            "0 opt-in(s). Not done: " +
                readNote);
  EXPECT_FALSE(quietResult(readOnly));

  // With nothing outstanding a failed listing is never "Poll failed".
  fake::twilio noNumbers;
  noNumbers.on("GET", kNumbersPath, fake::twilioError(500, 20500, "Internal error."));
  const auto r = runAgainst(
      noNumbers, requestWithSites({"poll"}, R"("sendAllowlist":[")" + kCell + R"("])", siteReads(kFreshSetup, "", "")));
  EXPECT_THAT(resultText(r), HasSubstr("Not done: listing inbound texts: Twilio answered 500"));
}

// ---- events and the quiet flag ----------------------------------------------------------------

TEST_F(PollTest, ManyTextsAreCutToFitWithTheRestCounted) {
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back(inbound("SM" + std::to_string(100 + i), kOther, std::string(100, 'w')));
  inbox(texts);
  const auto r = poll();
  const auto published = linesOfType(r, "publish");
  ASSERT_EQ(published.size(), 1u);
  const json::raw payload = json::member(*json::check(published[0]), "payload");
  std::int64_t count = 0, more = 0;
  ASSERT_TRUE(json::decode(json::member(payload, "count").text(), count));
  ASSERT_TRUE(json::decode(json::member(payload, "more").text(), more));
  EXPECT_EQ(count + more, 40);
  EXPECT_GT(more, 0);
  // The payload (without "dryRun") keeps within 3500 bytes, and one more item would not.
  EXPECT_LE(payload.text().size() - std::string_view(R"("dryRun":false,)").size(), 3500u);
  EXPECT_THAT(std::string(payload.text()), HasSubstr(R"("sid":"SM100")"));  // the oldest stay
}

TEST_F(PollTest, TwoQuietPollsAreQuiet) {
  inbox({});
  inbox({});
  const auto r = poll(kFreshSetup, "", "", "", 2);
  EXPECT_EQ(resultText(r), "1. Nothing new.\n\n2. Nothing new.");
  EXPECT_TRUE(quietResult(r));
}

TEST_F(PollTest, ATextWhoseDateDoesNotReadIsHandledOnce) {
  inbox({inbound("SMx", kOther, "STOP", "sometime")});
  const auto r = poll();
  // Seen at the cycle's time, so that it outlives this cycle's pruning; the
  // opt-out takes that time too.
  EXPECT_TRUE(anyLineHas(r, R"("inboundSeen":{"SMx":")" + kNow + "\"}"));
  EXPECT_TRUE(anyLineHas(r, R"("optedOut":{"+12125550142":{"keyword":"STOP","at":")" + kNow + "\"}}"));
  EXPECT_FALSE(anyLineHas(r, "0001-01-01"));
}

TEST_F(PollTest, SkippedWithoutCredentialsAndRefusedWithoutASite) {
  fake::twilio unused;
  const std::string unbound = R"({"work":[{"instruction":"poll"}],"config":{"sendAllowlist":[")" + kCell +
                              R"("]},"connections":{},"sites":)" + siteReads("", "", "") + "}";
  const auto r = runAgainst(unused, unbound);
  EXPECT_THAT(resultText(r), HasSubstr("Poll skipped: Twilio is not set up: accountSid has no value"));
  EXPECT_TRUE(quietResult(r));
  EXPECT_THAT(linesOfType(r, "site.put"), ElementsAre(HasSubstr(R"("id":"setup")")));
  EXPECT_THAT(unused.requests(), IsEmpty());

  const std::string noSite = R"({"work":[{"instruction":"poll"}],"config":{},"sites":[]})";
  EXPECT_THAT(resultText(runAgainst(unused, noSite)), HasSubstr("Twilio keeps its state on the site"));
}

}  // namespace

}  // namespace twilio
