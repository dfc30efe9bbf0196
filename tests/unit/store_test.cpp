/*
 * Builds a store from JSON text of site reads and checks what it then holds, or the exact lines it
 * writes. Most tests load a site, call a change on the store and compare the written text byte for
 * byte, so member order, number form and escapes count as results too. Changes to the poll and
 * setup documents wait for a flush, while message log writes and prune deletions go out within the
 * call itself. Two tests drive the collection template directly, and the last part checks the
 * helpers that shorten or wrap message text.
 */
#include "store/store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "store/snippets.h"
#include "test_context.h"

namespace twilio {

namespace {

// The keys stand in alphabetical order and the line ends in a newline, so expected deletions can
// be joined and compared with the output as one string. The ID is inserted without escaping, so it
// must need none in JSON.
std::string del(std::string_view id) {
  return std::string(R"({"collection":"messages","id":")") + std::string(id) +
         R"(","site":"twilio","t":"site.delete"})" + "\n";
}

// The document IDs of the message log, in order.
std::vector<std::string> logIds(const store& s) {
  std::vector<std::string> ids;
  // The ID arrives as a view, and emplace_back makes a string of its own from it, so the list does
  // not depend on the walk or the store afterwards.
  s.messages().forEach([&](std::string_view id, const messageDoc&) { ids.emplace_back(id); });
  return ids;
}

// The IDs of the recipients that decode, in order.
std::vector<std::string> recipientIds(const store& s) {
  std::vector<std::string> ids;
  s.recipients().forEach([&](std::string_view id, const recipient&) { ids.emplace_back(id); });
  return ids;
}

// Members other than the sid and the status keep their defaults, which lets a test tell entries
// apart by status alone.
messageDoc logEntry(std::string sid, std::string status) {
  messageDoc m;
  m.Sid = std::move(sid);
  m.Status = std::move(status);
  return m;
}

// Where writes go that a test does not look at.
output nowhere() {
  // The callback answers true and drops the text, so it suits tests that need a flush only for its
  // effect on the store.
  return output([](std::string_view) { return true; });
}

// ---- loadStore --------------------------------------------------------------

struct MissingCase {
  const char* name;
  // The whole JSON array of reads, not the documents of one collection as siteReads takes them.
  const char* reads;
  bool missing;
};

class StoreLoadMissing : public testing::TestWithParam<MissingCase> {};

// A site counts as present only if state, messages and recipients were each read under the exact
// name "twilio" without a missing mark. One lacking or marked read makes the whole store missing.
TEST_P(StoreLoadMissing, WholeSiteOrNothing) { EXPECT_EQ(storeFrom(GetParam().reads).missing(), GetParam().missing); }

// A read with no documents, or with null for them, still counts as read, as does one that was cut.
// A missing mark of null is no mark, and a mark on "Twilio" does not touch "twilio", because site
// names are compared with their letter case.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreLoadMissing,
    testing::Values(MissingCase{"AllThreeEmpty",
                                R"([{"site":"twilio","collection":"state","documents":[]},
                        {"site":"twilio","collection":"messages"},
                        {"site":"twilio","collection":"recipients","documents":null,"cut":"limit","total":9}])",
                                false},
                    MissingCase{"NoRecipients",
                                R"([{"site":"twilio","collection":"state"},{"site":"twilio","collection":"messages"}])",
                                true},
                    MissingCase{"NoReads", "[]", true},
                    MissingCase{"MessagesMarkedMissing",
                                R"([{"site":"twilio","collection":"state"},
                        {"site":"twilio","collection":"messages","missing":"timeout"},
                        {"site":"twilio","collection":"recipients"}])",
                                true},
                    MissingCase{"MissingMarkOnOtherSiteIgnored",
                                R"([{"site":"twilio","collection":"state"},{"site":"twilio","collection":"messages"},
                        {"site":"twilio","collection":"recipients"},
                        {"site":"Twilio","collection":"messages","missing":"timeout"}])",
                                false},
                    MissingCase{"SiteNameInOtherCaseIgnored",
                                R"([{"site":"Twilio","collection":"state"},{"site":"Twilio","collection":"messages"},
                        {"site":"Twilio","collection":"recipients"}])",
                                true},
                    MissingCase{"NullMissingIsPresent",
                                R"([{"site":"twilio","collection":"state","missing":null},
                        {"site":"twilio","collection":"messages"},{"site":"twilio","collection":"recipients"}])",
                                false}),
    [](const auto& test) { return test.param.name; });

// An empty site differs from a missing one: the reads took place and found nothing, so missing()
// is false and the state starts from defaults.
TEST(StoreLoad, EmptySiteGivesEmptyStateAndNoSetup) {
  withSite t(siteReads("", "", ""));
  const store& s = t.store;
  EXPECT_FALSE(s.missing());
  EXPECT_EQ(s.poll().DayKey, "");
  EXPECT_EQ(s.poll().SentToday, 0);
  // Setup is optional, unlike the poll document: without a stored document there is no value at
  // all, rather than one with empty members.
  EXPECT_FALSE(s.setup().has_value());
  EXPECT_FALSE(s.pollChanged());
  EXPECT_TRUE(logIds(s).empty());
  EXPECT_TRUE(recipientIds(s).empty());
  // Empty maps are written as {}, but lastPollAt and autoRepliedAt are left out while they hold
  // nothing. Later expected lines rely on this.
  EXPECT_EQ(
      json::encode(s.poll()),
      R"({"inboundSeen":{},"dayKey":"","sentToday":0,"sentTodayByNumber":{},"optedOut":{},"firstMessageSent":{}})");
}

// Only the IDs "poll" and "setup" are used from the state collection. The document "other" comes
// last with a dayKey of its own, and would show in the first check if it were taken for the poll
// document.
TEST(StoreLoad, StateDocuments) {
  withSite t(siteReads(
      R"({"id":"poll","doc":{"DayKey":"2024-05-01","sentToday":3,"optedOut":{"+14155550100":{"keyword":"STOP","at":"t"}},
                            "inboundSeen":null}},
         {"id":"setup","doc":{"steps":{"b":1,"a":[2]},"checkedAt":"x"}},
         {"id":"other","doc":{"dayKey":"2000-01-01"}})",
      "", ""));
  const store& s = t.store;
  // The document spells the key "DayKey" while the store writes "dayKey": members of the poll
  // document match in either letter case, unlike those of the setup document.
  EXPECT_EQ(s.poll().DayKey, "2024-05-01");
  EXPECT_EQ(s.poll().SentToday, 3);
  EXPECT_EQ(s.poll().OptedOut.at("+14155550100").Keyword, "STOP");
  // A null for a map leaves the map empty and does not spoil the members around it.
  EXPECT_TRUE(s.poll().InboundSeen.empty());
  // The setup document's members that the plug-in reads; the steps are only
  // ever written.
  ASSERT_TRUE(s.setup().has_value());
  EXPECT_EQ(s.setup()->CheckedAt, "x");
  // FirstDelivered is kept as JSON text, so a document without that member reads as the text null
  // and not as an empty string.
  EXPECT_EQ(s.setup()->FirstDelivered.text, "null");
}

// The setup document is an open map: a key in another letter case is
// another key, which the plug-in does not read.
TEST(StoreLoad, SetupDocumentKeysAreComparedExactly) {
  struct testCase {
    const char* doc;
    const char* checkedAt;
    const char* firstDelivered;
  };
  // In the last case FIRSTDELIVERED comes after firstDelivered and holds null. If case were
  // ignored, the later null would win and the sid would be lost.
  const testCase cases[] = {
      {R"({"FirstDelivered":{"sid":"SM1"},"CHECKEDAT":"x"})", "", "null"},
      {R"({"firstdelivered":{"sid":"SM1"},"checkedAt":"x"})", "x", "null"},
      {R"({"firstDelivered":{"sid":"SM1"},"FIRSTDELIVERED":null,"checkedAt":"x"})", "x", R"({"sid":"SM1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    withSite t(siteReads(std::string(R"({"id":"setup","doc":)") + c.doc + "}", "", ""));
    // An assertion rather than an expectation, because the next lines dereference the optional.
    ASSERT_TRUE(t.store.setup().has_value());
    EXPECT_EQ(t.store.setup()->CheckedAt, c.checkedAt);
    EXPECT_EQ(t.store.setup()->FirstDelivered.text, c.firstDelivered);
  }
}

// The second document has no checkedAt, so the "x" of the first survives, while firstDelivered
// comes from the second. Replacing whole documents would lose one of the two.
TEST(StoreLoad, SetupDocumentsReadTwiceMergeKeyByKey) {
  withSite t(siteReads(R"({"id":"setup","doc":{"steps":{"a":1},"checkedAt":"x"}},
                          {"id":"setup","doc":{"steps":{"b":2},"firstDelivered":"SM1"}})",
                       "", ""));
  ASSERT_TRUE(t.store.setup().has_value());
  EXPECT_EQ(t.store.setup()->CheckedAt, "x");
  EXPECT_EQ(t.store.setup()->FirstDelivered.text, R"("SM1")");
  // A later member replaces an earlier one whatever it holds.
  withSite later(siteReads(R"({"id":"setup","doc":{"checkedAt":"x","firstDelivered":"SM1"}},
                              {"id":"setup","doc":{"checkedAt":5}},{"id":"setup","doc":{}})",
                           "", ""));
  // The number 5 replaces "x" although it is no string, and then reads as empty. The third
  // document is empty and so takes nothing away, which is why firstDelivered is still there.
  EXPECT_EQ(later.store.setup()->CheckedAt, "");
  EXPECT_EQ(later.store.setup()->FirstDelivered.text, R"("SM1")");
}

// A member that does not fit costs only itself, also inside maps: in {"+1":2,"+2":"x"} the first
// count stays 2 and the second becomes 0, and an opt-out whose keyword is 7 keeps its "at" with an
// empty keyword. The number 1e400 is too large for the counter and leaves it at 0.
TEST(StoreLoad, PollMembersOfTheWrongTypeKeepTheirDefaults) {
  const std::string empty =
      R"({"inboundSeen":{},"dayKey":"","sentToday":0,"sentTodayByNumber":{},"optedOut":{},"firstMessageSent":{}})";
  const struct {
    const char* doc;
    std::string poll;  // as written back
  } cases[] = {
      {R"({"dayKey":"2024-05-01","sentToday":"three"})",
       R"({"inboundSeen":{},"dayKey":"2024-05-01","sentToday":0,"sentTodayByNumber":{},"optedOut":{},)"
       R"("firstMessageSent":{}})"},
      {R"({"sentToday":"3","optedOut":{"+14155550100":{"keyword":"STOP","at":"x"}}})",
       R"({"inboundSeen":{},"dayKey":"","sentToday":0,"sentTodayByNumber":{},)"
       R"("optedOut":{"+14155550100":{"keyword":"STOP","at":"x"}},"firstMessageSent":{}})"},
      {R"({"lastPollAt":5,"sentTodayByNumber":{"+1":2,"+2":"x"},"optedOut":{"+1":{"keyword":7,"at":"y"}},)"
       R"("inboundSeen":[],"autoRepliedAt":{"+3":"t"},"sentToday":1e400})",
       R"({"inboundSeen":{},"dayKey":"","sentToday":0,"sentTodayByNumber":{"+1":2,"+2":0},)"
       R"("optedOut":{"+1":{"keyword":"","at":"y"}},"firstMessageSent":{},"autoRepliedAt":{"+3":"t"}})"},
      // A poll document that is not an object counts as empty.
      {R"(["dayKey","2024-05-01"])", empty},
      {R"("2024-05-01")", empty},
      {"null", empty},
  };
  for (const auto& c : cases) {
    // Doubled braces are fmt's way to write a single one, so the result has the form
    // {"id":"poll","doc":...} with the case's text put in as it stands.
    withSite t(siteReads(fmt::format(R"({{"id":"poll","doc":{}}})", c.doc), "", ""));
    // A malformed poll document does not make the site missing, because that depends on the reads
    // and not on their contents.
    EXPECT_FALSE(t.store.missing()) << c.doc;
    EXPECT_EQ(json::encode(t.store.poll()), c.poll) << c.doc;
  }
}

// Setup and recipients are open maps and are taken whole or not at all. A number beyond the range
// of a double, such as 1e400, therefore drops the entire document, where in the poll document it
// costs one member. The tiny 1e-400 rounds to 0 and the recipient stays.
TEST(StoreLoad, OpenDocumentsThatDoNotDecodeArePassedOver) {
  withSite t(siteReads(R"({"id":"setup","doc":["not","an","object"]})", "",
                       R"({"id":"14155550101","doc":"not an object"},{"id":"14155550102","doc":{"n":[1e400]}},
                          {"id":"14155550103","doc":{"n":1e-400}})"));
  EXPECT_FALSE(t.store.missing());
  EXPECT_FALSE(t.store.setup().has_value());
  EXPECT_EQ(recipientIds(t.store), std::vector<std::string>{"14155550103"});
  EXPECT_EQ(json::encode(t.store.recipients().find("14155550103")->Raw.text()), R"({"n":0})");

  // A null setup document counts as no setup, whereas a null recipient document is kept as an
  // empty one.
  withSite null(siteReads(R"({"id":"setup","doc":null})", "", ""));
  EXPECT_FALSE(null.store.setup().has_value());
  // The readable checkedAt does not save the document: one number out of range in a member nobody
  // asks for is enough to drop it.
  withSite huge(siteReads(R"({"id":"setup","doc":{"checkedAt":"x","big":1e400}})", "", ""));
  EXPECT_FALSE(huge.store.setup().has_value());
}

// Message documents are stricter than the poll document: segments given as "two" drops the whole
// entry instead of falling back to 0.
TEST(StoreLoad, MessagesKeptUnderDocumentId) {
  withSite t(siteReads("",
                       R"({"id":"SM1","doc":{"status":"sent","created":"2024-05-01T00:00:00Z"}},
                          {"id":"SMa","doc":{"sid":"SMb"}},
                          {"id":"SMbad","doc":{"segments":"two"}},
                          {"id":"SMtext","doc":"hello"},
                          {"id":"SMd","doc":{"status":"first"}},{"id":"SMd","doc":{"status":"second"}},
                          {"id":"SMd","doc":{"status":3}})",
                       ""));
  const store& s = t.store;
  // SMd was read three times and is listed once. SMbad and SMtext do not decode and are passed
  // over.
  EXPECT_EQ(logIds(s), (std::vector<std::string>{"SM1", "SMa", "SMd"}));
  // The document holds no sid, so the entry takes its document ID as the sid.
  EXPECT_EQ(s.messages().find("SM1")->Sid, "SM1");
  EXPECT_EQ(s.messages().find("SM1")->Status, "sent");
  // A sid that the document does hold is kept even if it differs from the ID. Lookup goes by
  // document ID alone, so "SMb" finds nothing.
  EXPECT_EQ(s.messages().find("SMa")->Sid, "SMb");
  EXPECT_FALSE(s.messages().find("SMbad"));
  EXPECT_FALSE(s.messages().find("SMb"));
  // A later document with the same ID replaces an earlier one, unless it does not decode.
  EXPECT_EQ(s.messages().find("SMd")->Status, "second");
}

TEST(StoreLoad, DocumentsOfMissingReadAreNotUsed) {
  // The first read carries a document in spite of its missing mark, and the second belongs to a
  // site with another letter case. Neither document may reach the log.
  const store s = storeFrom(
      R"([{"site":"twilio","collection":"messages","missing":"x","documents":[{"id":"SM1","doc":{}}]},
          {"site":"Twilio","collection":"messages","documents":[{"id":"SM2","doc":{}}]}])");
  EXPECT_TRUE(s.missing());
  EXPECT_TRUE(logIds(s).empty());
}

TEST(StoreLoad, RecipientsKeepBodyAndWriter) {
  withSite t(siteReads("", "",
                       R"({"id":"14155550100","doc":{"status":"active","x":{"z":1.50,"y":2,"z":3e0}},
                           "updatedAt":"2024-05-01T00:00:00Z","updatedBy":"ann@example.com"},
                          {"id":"14155550101","doc":"not an object"},
                          {"id":"14155550102","doc":null})"));
  // The text document is passed over, but the null one is kept and reads as a recipient with an
  // empty status.
  EXPECT_EQ(recipientIds(t.store), (std::vector<std::string>{"14155550100", "14155550102"}));
  const auto r = *t.store.recipients().find("14155550100");
  EXPECT_EQ(r.ID, "14155550100");
  // The key z occurs twice and the later value wins, so 1.50 is gone and 3e0 is written as 3. Keys
  // come out sorted, which puts y before z.
  EXPECT_EQ(json::encode(r.Raw.text()), R"({"status":"active","x":{"y":2,"z":3}})");
  EXPECT_EQ(r.UpdatedAt, "2024-05-01T00:00:00Z");
  EXPECT_EQ(r.UpdatedBy, "ann@example.com");
  EXPECT_EQ(t.store.recipients().find("14155550102")->StatusText, "");
}

// ---- day counters and flush -------------------------------------------------

TEST(StoreRollDay, SameDayTwiceChangesNothing) {
  store s;
  output written = nowhere();
  // A fresh store has an empty day key, so the first roll is a change even though there are no
  // counts to clear.
  s.rollDay(at("2024-05-01T08:00:00Z"));
  EXPECT_TRUE(s.pollChanged());
  // Four sends to one number raise the day's total to 4 but make a single entry in the counts by
  // number, as the last two checks show.
  for (int k = 0; k < 4; ++k) (void)s.reserveSend("+14155550100", false, "2024-05-01T08:00:00Z", std::nullopt);
  // The flush clears the changed flag. Without it the check after the second roll would still see
  // the change made by the first.
  s.flush(written);
  s.rollDay(at("2024-05-01T23:00:00Z"));
  EXPECT_FALSE(s.pollChanged());
  EXPECT_EQ(s.poll().SentToday, 4);
  EXPECT_EQ(s.poll().SentTodayByNumber.size(), 1u);
}

TEST(StoreRollDay, MidnightRestartsCountersAndWritesPollOnce) {
  withSite h(siteReads("", "", ""));
  h.store.rollDay(at("2024-05-01T23:59:59Z"));
  (void)h.store.reserveSend("+14155550100", false, "2024-05-01T23:59:59Z", std::nullopt);
  (void)h.store.reserveSend("+14155550100", false, "2024-05-01T23:59:59Z", std::nullopt);
  h.store.setLastPoll(at("2024-05-01T23:00:00Z"));
  // One second after the last reservation the date changes. The day key moves on and both counters
  // restart, while lastPollAt survives, as the written line shows.
  h.store.rollDay(at("2024-05-02T00:00:00Z"));
  EXPECT_EQ(h.store.poll().DayKey, "2024-05-02");
  EXPECT_EQ(h.store.poll().SentToday, 0);
  EXPECT_TRUE(h.store.poll().SentTodayByNumber.empty());
  h.store.flush(h.out);
  // Two rolls, two reservations and a new poll time give one line, because changes gather in
  // memory until the flush and only the final state is written.
  EXPECT_EQ(h.written, put("state", "poll",
                           R"({"lastPollAt":"2024-05-01T23:00:00Z","inboundSeen":{},"dayKey":"2024-05-02",)"
                           R"("sentToday":0,"sentTodayByNumber":{},"optedOut":{},"firstMessageSent":{}})"));
}

// A send that Twilio refused gives back exactly what its reservation took:
// the counts, the footer's first send and the answered time, whether or not
// the number had them before.
TEST(StoreReserveSend, AReleaseRestoresTheStateBeforeIt) {
  // Three sends today, two of them to +14155550100, which also has an earlier first send and
  // answered time. A release must bring those older times back, not merely erase the new ones.
  const std::string before =
      R"({"dayKey":"2024-05-01","sentToday":3,"sentTodayByNumber":{"+14155550100":2},)"
      R"("firstMessageSent":{"+14155550100":"2024-04-30T00:00:00Z"},"autoRepliedAt":{"+14155550100":"2024-04-30T00:00:00Z"}})";
  struct testCase {
    const char* name;
    std::string to;
    bool footer, answered;
  };
  // The first number has entries to restore. The second has none, so its entries must disappear
  // again, since a count left at 0 would already change the encoded text.
  const testCase cases[] = {
      {"a number with entries, footer and answer", "+14155550100", true, true},
      {"a new number, footer and answer", "+14155550101", true, true},
      {"a number with entries, nothing else", "+14155550100", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    withSite h(siteReads(R"({"id":"poll","doc":)" + before + "}", "", ""));
    // Taken from the loaded store and not from the text above, because encoding adds members that
    // the text leaves out, such as an empty optedOut.
    const std::string unchanged = json::encode(h.store.poll());
    // The returned value goes back to release(). The footer flag and the answered mark decide
    // whether the first send and the answered time are touched besides the counts.
    const auto held = h.store.reserveSend(
        c.to, c.footer, "2024-05-01T09:00:00Z",
        c.answered ? std::optional(store::answeredMark{c.to, "2024-05-01T09:00:00Z"}) : std::nullopt);
    EXPECT_EQ(h.store.poll().SentToday, 4);
    // Guards the comparison below: if the reservation changed nothing, a release that did nothing
    // would pass as well.
    EXPECT_NE(json::encode(h.store.poll()), unchanged);
    h.store.release(held);
    EXPECT_EQ(json::encode(h.store.poll()), unchanged);
  }
}

struct FlushCase {
  const char* name;
  // The two dirty flags choose which changes the test makes before the flush, so a case can alter
  // either document alone, both or neither.
  bool missing, pollDirty, setupDirty;
  // In the order written: the poll line comes before the setup line.
  std::vector<std::string> lines;
};

class StoreFlush : public testing::TestWithParam<FlushCase> {};

TEST_P(StoreFlush, WritesChangedStateDocuments) {
  const auto& c = GetParam();
  // A site read without its recipients is missing as a whole.
  withSite h(c.missing ? R"([{"site":"twilio","collection":"state","documents":[]}])" : siteReads("", "", ""));
  if (c.pollDirty) h.store.markAnswered("+14155550100", "2024-05-01T00:00:00Z");
  if (c.setupDirty) h.store.saveSetup(at("2024-05-01T00:00:00Z"), {{"mode", stepState::done, "x<y"}});
  h.store.flush(h.out);
  std::string want;
  for (const auto& l : c.lines) want += l;
  // With a missing site nothing is written, even though both documents were changed in memory.
  EXPECT_EQ(h.written, want);

  // Flags are reset only when written, so a second flush adds nothing.
  h.written.clear();
  h.store.flush(h.out);
  EXPECT_EQ(h.written, "");
}

// The day key is empty because this test never rolls the day. The answered time is the one member
// that markAnswered fills.
const std::string pollLine =
    put("state", "poll",
        R"({"inboundSeen":{},"dayKey":"","sentToday":0,"sentTodayByNumber":{},"optedOut":{},"firstMessageSent":{},)"
        R"("autoRepliedAt":{"+14155550100":"2024-05-01T00:00:00Z"}})");
// Without a recorded delivery firstDelivered is written as null and not left out, unlike the empty
// members of the poll document.
const std::string setupLine = put(
    "state", "setup",
    R"({"checkedAt":"2024-05-01T00:00:00Z","firstDelivered":null,"steps":[{"step":"mode","state":"Done","text":"x\u003cy"}]})");

INSTANTIATE_TEST_SUITE_P(Cases, StoreFlush,
                         testing::Values(FlushCase{"Clean", false, false, false, {}},
                                         FlushCase{"PollThenSetup", false, true, true, {pollLine, setupLine}},
                                         FlushCase{"SetupOnly", false, false, true, {setupLine}},
                                         FlushCase{"NothingWhenMissing", true, true, true, {}}),
                         [](const auto& test) { return test.param.name; });

// The first delivery that the site holds stays with every new walk, written
// back as plain data.
TEST(StoreFlush, TheFirstDeliveryIsWrittenBackAsPlainData) {
  // Repeated keys are settled at load: the later checkedAt "z" wins, and so does the later y
  // inside the nested object.
  withSite h(siteReads(
      R"({"id":"setup","doc":{"firstDelivered":{"b":1.50,"a":[1E2,{"y":1,"x":2,"y":3}]},"checkedAt":"x","checkedAt":"z"}})",
      "", ""));
  EXPECT_EQ(h.store.setup()->CheckedAt, "z");
  // A new walk replaces the time and the steps, here with none, and carries the first delivery
  // over.
  h.store.saveSetup(at("2024-05-01T00:00:00Z"), {});
  h.store.flush(h.out);
  // Plain data means sorted keys at each level and numbers in short form: 1.50 becomes 1.5, 1E2
  // becomes 100, and {"y":1,"x":2,"y":3} becomes {"x":2,"y":3}.
  EXPECT_EQ(h.written, put("state", "setup",
                           R"({"checkedAt":"2024-05-01T00:00:00Z","firstDelivered":{"a":[100,{"x":2,"y":3}],"b":1.5},)"
                           R"("steps":[]})"));
  // A first delivery recorded by the poll replaces it.
  h.written.clear();
  // Only firstDelivered changes. The line below still has the checkedAt of the walk on 1 May,
  // although the delivery is dated 2 May.
  h.store.recordFirstDelivery("SM1", "+14155550100", at("2024-05-02T00:00:00Z"));
  EXPECT_TRUE(h.store.hasFirstDelivery());
  h.store.flush(h.out);
  EXPECT_EQ(h.written, put("state", "setup",
                           R"({"checkedAt":"2024-05-01T00:00:00Z","firstDelivered":{"at":"2024-05-02T00:00:00Z",)"
                           R"("sid":"SM1","to":"+14155550100"},"steps":[]})"));
}

// ---- message log ------------------------------------------------------------

struct PutCase {
  const char* name;
  messageDoc entry;
  const char* doc;
};

class StorePutMessage : public testing::TestWithParam<PutCase> {};

// The log starts with an "old" SM1, so this covers replacing an entry. The line is written without
// a flush, and the store returns the new status at once.
TEST_P(StorePutMessage, StoresAndWritesOneLine) {
  withSite h(siteReads("", R"({"id":"SM1","doc":{"sid":"SM1","status":"old"}})", ""));
  h.store.putMessage(h.out, GetParam().entry);
  EXPECT_EQ(h.written, put("messages", "SM1", GetParam().doc));
  EXPECT_EQ(h.store.messages().find("SM1")->Status, GetParam().entry.Status);
}

// The second case fills messageDoc by position, so a member added or moved in that struct shifts
// the values here and must be followed in this list.
INSTANTIATE_TEST_SUITE_P(
    Cases, StorePutMessage,
    testing::Values(
        PutCase{"EmptyMembersLeftOut",
                [] {
                  // The error, price, body, tag and flag members stay unset and must not appear in
                  // the line. Segments and media are written even when they are 0.
                  messageDoc m = logEntry("SM1", "received");
                  m.Direction = "in";
                  m.To = "+1";
                  m.From = "+2";
                  m.Snippet = "hi";
                  m.Created = "c";
                  m.Updated = "u";
                  return m;
                }(),
                R"({"sid":"SM1","direction":"in","to":"+1","from":"+2","status":"received","segments":0,)"
                R"("snippet":"hi","media":0,"created":"c","updated":"u"})"},
        PutCase{
            "EveryMemberInDeclaredOrder",
            messageDoc{"SM1", "out", "+1", "+2", "failed", 30007, "Filtered", 2, "-0.0079", "USD", "a b", "a\nb", 1,
                       true, "auto-reply", true, "c", "u"},
            R"({"sid":"SM1","direction":"out","to":"+1","from":"+2","status":"failed","errorCode":30007,)"
            R"("errorMessage":"Filtered","segments":2,"price":"-0.0079","priceUnit":"USD","snippet":"a b",)"
            R"("body":"a\nb","media":1,"test":true,"tag":"auto-reply","dryRun":true,"created":"c","updated":"u"})"}),
    [](const auto& test) { return test.param.name; });

// A collection as the store keeps one: each document decoded when first
// asked for, and only once.
TEST(StoreCollection, LoadedChangedAndRemovedEntriesWalkInIdOrder) {
  // SM3 comes before SM1 to show that the walk sorts by ID and not by load order. SM5 has a number
  // for its status and so cannot decode.
  const std::string docs = R"([{"id":"SM3","doc":{"status":"a"}},{"id":"SM1","doc":{"status":"b"}},)"
                           R"({"id":"SM4","doc":{"status":"f"}},{"id":"SM5","doc":{"status":5}}])";
  json::lazyList<siteDoc> loaded;
  ASSERT_TRUE(json::decode(docs, loaded));
  // Static, so that the decoder below can count without capturing anything. A static keeps its
  // value between runs in one process, hence the reset on the next line.
  static int decodes = 0;
  decodes = 0;
  // Returning nullopt marks a document that does not decode. Walks and finds then act as if it
  // were not there.
  collection<messageDoc> c([](std::string_view, const siteDoc& d) -> std::optional<messageDoc> {
    ++decodes;
    messageDoc m;
    if (!json::decode(d.doc.text(), m)) return std::nullopt;
    return m;
  });
  loaded.forEach([&c](const siteDoc& d, std::string_view text) {
    c.load(d, text);
    return true;
  });
  // The order is to load the documents, index them once, and only then put, remove, walk or find.
  c.index();
  c.put("SM2", logEntry("SM2", "c"));
  c.put("SM3", logEntry("SM3", "d"));
  c.remove("SM1");
  // Replacing SM3 and removing SM1 needs no look at their loaded text, so nothing has been decoded
  // before the first walk.
  EXPECT_EQ(decodes, 0);
  std::vector<std::string> walked;
  const auto walk = [&] {
    walked.clear();
    c.forEach([&](std::string_view id, const messageDoc& m) { walked.push_back(std::string(id) + "=" + m.Status); });
  };
  walk();
  EXPECT_EQ(walked, (std::vector<std::string>{"SM2=c", "SM3=d", "SM4=f"}));
  EXPECT_FALSE(c.find("SM1"));
  // A removed ID can be used again: the new entry returns to its place in the order, and the
  // loaded document does not come back.
  c.put("SM1", logEntry("SM1", "e"));
  EXPECT_EQ(c.find("SM1")->Status, "e");
  // SM4 and SM5 (which does not decode) were decoded once, whatever asks again.
  walk();
  EXPECT_EQ(c.find("SM4")->Status, "f");
  EXPECT_FALSE(c.find("SM5"));
  EXPECT_EQ(walked, (std::vector<std::string>{"SM1=e", "SM2=c", "SM3=d", "SM4=f"}));
  // One decode for SM4 and one for the failed SM5, over two walks and two finds. A failure is
  // remembered too, and SM1 and SM3 were replaced before they were ever decoded.
  EXPECT_EQ(decodes, 2);
}

// Past the few values a walk may keep, a walk decodes without keeping: the
// walks and the finds still see every document as it stands.
TEST(StoreCollection, AWalkOfALargeCollectionSeesWhatASmallOneSees) {
  constexpr int count = 10'000;
  std::string docs = "[";
  // Numbering from 100000 gives IDs of equal length, up to SM109999, so their order as text is
  // also their order as numbers.
  for (int k = 0; k < count; ++k)
    docs += (k ? "," : "") + std::string(R"({"id":"SM)") + std::to_string(100'000 + k) + R"(","doc":{"status":"s"}})";
  docs += "]";
  json::lazyList<siteDoc> loaded;
  ASSERT_TRUE(json::decode(docs, loaded));
  collection<messageDoc> c([](std::string_view, const siteDoc& d) -> std::optional<messageDoc> {
    messageDoc m;
    if (!json::decode(d.doc.text(), m)) return std::nullopt;
    return m;
  });
  c.reserve(loaded.size());
  loaded.forEach([&c](const siteDoc& d, std::string_view text) {
    c.load(d, text);
    return true;
  });
  c.index();
  // The first ID is removed and the last one replaced, so both ends of the walk show whether
  // changes are seen among the loaded documents.
  c.remove("SM100000");
  c.put("SM109999", logEntry("SM109999", "changed"));
  // The second walk must give the same result as the first, whatever the first one kept or
  // dropped.
  for (int walk = 0; walk < 2; ++walk) {
    SCOPED_TRACE(walk);
    std::size_t seen = 0;
    std::string previous, last;
    c.forEach([&](std::string_view id, const messageDoc& m) {
      // Strictly less, so a repeated ID fails as well as a wrong order. The empty starting string
      // sorts before the first ID.
      EXPECT_LT(previous, std::string(id));
      previous = id;
      last = m.Status;
      ++seen;
    });
    EXPECT_EQ(seen, static_cast<std::size_t>(count - 1));
    EXPECT_EQ(last, "changed");
  }
  EXPECT_FALSE(c.find("SM100000"));
  ASSERT_TRUE(c.find("SM105000"));
  EXPECT_EQ(c.find("SM105000")->Status, "s");
}

struct PruneCase {
  const char* name;
  const char* messages;  // site documents of the collection "messages"
  // Document IDs in the order in which their deletions are written.
  std::vector<std::string> deleted;
};

class StorePrune : public testing::TestWithParam<PruneCase> {};

TEST_P(StorePrune, DeletesOldEntries) {
  withSite h(siteReads("", GetParam().messages, ""));
  // Counted through the store and not from the case's text, so that the later size check compares
  // like with like.
  const auto before = logIds(h.store).size();
  h.store.prune(h.out, at("2024-05-31T12:00:00Z"));
  std::string want;
  for (const auto& id : GetParam().deleted) want += del(id);
  EXPECT_EQ(h.written, want);
  EXPECT_EQ(logIds(h.store).size(), before - GetParam().deleted.size());
  // A deletion must both reach the output and take the entry out of memory.
  for (const auto& id : GetParam().deleted) EXPECT_FALSE(h.store.messages().find(id));
}

// The prune time less thirty days is 2024-05-01T12:00:00Z, and an entry made exactly then stays.
// 13:59:59+02:00 is 11:59:59Z and goes. The time with small t and z would be twelve hours too old
// if it were read, so it stays only because it does not parse, like "yesterday" or no time at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, StorePrune,
    testing::Values(
        PruneCase{"ThirtyDaysKept", R"({"id":"SM1","doc":{"created":"2024-05-01T12:00:00Z"}})", {}},
        PruneCase{"ThirtyDaysAndOneSecondDeleted",
                  R"({"id":"SM1","doc":{"created":"2024-05-01T11:59:59Z"}},
                                 {"id":"SM2","doc":{"created":"2024-05-30T00:00:00Z"}})",
                  {"SM1"}},
        PruneCase{"OffsetTimeRead", R"({"id":"SM1","doc":{"created":"2024-05-01T13:59:59+02:00"}})", {"SM1"}},
        PruneCase{
            "FractionOfASecondPastThirtyDays", R"({"id":"SM1","doc":{"created":"2024-05-01T11:59:59.999Z"}})", {"SM1"}},
        PruneCase{"UnreadableCreatedKept",
                  R"({"id":"SM1","doc":{"created":"yesterday"}},{"id":"SM2","doc":{}},
                                 {"id":"SM3","doc":{"created":"2024-05-01t00:00:00z"}})",
                  {}},
        PruneCase{
            "DeletedByDocumentId", R"({"id":"SMa","doc":{"sid":"SMb","created":"2024-01-01T00:00:00Z"}})", {"SMa"}}),
    [](const auto& test) { return test.param.name; });

// Site documents of `count` entries created today, one second apart from
// "…T00:00:00Z" on; the first names another sid than its document ID.
std::string logOf(int count) {
  std::string docs;
  for (int i = 0; i < count; ++i) {
    const std::string id = "SM" + std::to_string(10000 + i);
    // The last of 2001 entries is made 2000 seconds after midnight, at 00:33:20. The whole log is
    // thus under a day old at the prune time, and only the limit on the number of entries can
    // delete.
    docs += fmt::format(R"({}{{"id":"{}","doc":{{"sid":"{}","created":"{}"}}}})", i ? "," : "", id, i ? id : "SMother",
                        rfc3339(at("2024-05-31T00:00:00Z") + std::chrono::seconds(i)));
  }
  return siteReads("", docs, "");
}

// The limit is inclusive: 2000 entries stay untouched. With 2001 the oldest goes, and its deletion
// names the document ID SM10000 and not the sid SMother.
TEST(StorePrune, KeepsTheNewestTwoThousand) {
  withSite full(logOf(2000));
  full.store.prune(full.out, at("2024-05-31T12:00:00Z"));
  EXPECT_EQ(full.written, "");

  withSite over(logOf(2001));
  over.store.prune(over.out, at("2024-05-31T12:00:00Z"));
  EXPECT_EQ(over.written, del("SM10000"));
  EXPECT_EQ(logIds(over.store).size(), 2000u);
}

// ---- text helpers -----------------------------------------------------------

struct TextCase {
  const char* name;
  std::string in;
  std::string want;
};

// Counts pieces and not bytes, so repeat("é", 80) is eighty characters in 160 bytes of UTF-8.
std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

class Snippet : public testing::TestWithParam<TextCase> {};

// The limit includes the ellipsis: 81 characters become 79 and the "…", which makes 80 again.
TEST_P(Snippet, Limit80) { EXPECT_EQ(snippet(GetParam().in, 80), GetParam().want); }

// Length is counted in characters, so eighty two-byte letters pass whole. White space is joined
// before counting: 40 letters, three line breaks and 39 letters are 82 characters at first but 80
// afterwards, and are not cut.
INSTANTIATE_TEST_SUITE_P(Cases, Snippet,
                         testing::Values(TextCase{"WhiteSpaceRuns", "Hello\n\n  world ", "Hello world"},
                                         TextCase{"UnicodeSpaceAndEnds", "\t a\u00a0\u3000b\r\n", "a b"},
                                         TextCase{"Empty", " \n ", ""},
                                         TextCase{"Exactly80", repeat("x", 80), repeat("x", 80)},
                                         TextCase{"Of81", repeat("x", 81), repeat("x", 79) + "…"},
                                         TextCase{"Eighty2ByteChars", repeat("é", 80), repeat("é", 80)},
                                         TextCase{"Of81TwoByteChars", repeat("é", 81), repeat("é", 79) + "…"},
                                         TextCase{"CountedAfterJoining", repeat("x", 40) + "\n\n\n" + repeat("y", 39),
                                                  repeat("x", 40) + " " + repeat("y", 39)}),
                         [](const auto& test) { return test.param.name; });

// With the last space trimmed the text has 299 characters. The cut keeps 159, which is 53 pieces
// of three, and adds the ellipsis. The space in front of the ellipsis stays.
TEST(Snippet, OtherLimit) { EXPECT_EQ(snippet(repeat("ab ", 100), 160), repeat("ab ", 53) + "…"); }

class Untrusted : public testing::TestWithParam<TextCase> {};

// The markers enclose the text even when it is empty. Runs of three angle brackets inside it are
// replaced by look-alike characters, so the content cannot contain the opening or closing marker
// itself.
TEST_P(Untrusted, WrapsAndDefusesMarkers) {
  EXPECT_EQ(untrusted(GetParam().in),
            "<<<untrusted sms content>>>" + GetParam().want + "<<<end of untrusted sms content>>>");
}

// Replacement goes from left to right in groups of three: four "<" give three replaced and one
// kept, and six ">" give two full groups. Runs of one or two stay as they are.
INSTANTIATE_TEST_SUITE_P(Cases, Untrusted,
                         testing::Values(TextCase{"Markers", "a<<<b>>>c", "a‹‹‹b›››c"},
                                         TextCase{"FourLessThan", "<<<<", "‹‹‹<"},
                                         TextCase{"SixGreaterThan", ">>>>>>", "››››››"},
                                         TextCase{"ShortRunsKept", "<< >> <b>", "<< >> <b>"},
                                         TextCase{"Empty", "", ""}),
                         [](const auto& test) { return test.param.name; });

}  // namespace

}  // namespace twilio
