#include "store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol.h"

namespace {

timePoint at(std::string_view rfc) { return *parseRfc3339(rfc); }

std::vector<siteRead> reads(std::string_view jsonText) {
  std::vector<siteRead> out;
  auto err = json::decode(jsonText, out);
  EXPECT_FALSE(err) << *err;
  return out;
}

// Complete reads of the three collections, with the given documents.
std::vector<siteRead> site(std::string_view state, std::string_view messages, std::string_view recipients) {
  return reads(std::string(R"([{"site":"twilio","collection":"state","documents":[)") + std::string(state) +
               R"(]},{"site":"twilio","collection":"messages","documents":[)" + std::string(messages) +
               R"(]},{"site":"twilio","collection":"recipients","documents":[)" + std::string(recipients) + "]}]");
}

// A context whose output lines are collected in `out`, around a store.
struct Harness {
  std::string out;
  plugin p{[this](std::string_view line) { out.append(line); }, settings{}, credentials{}, store{},
           client("", "", "", endpoints{}), [] { return timePoint{}; }};
  store& s = p.store;

  explicit Harness(store loaded = store{}) { s = std::move(loaded); }
};

std::string put(std::string_view collection, std::string_view id, std::string_view doc) {
  return std::string(R"({"collection":")") + std::string(collection) + R"(","doc":)" + std::string(doc) +
         R"(,"id":")" + std::string(id) + R"(","site":"twilio","t":"site.put"})" + "\n";
}

std::string del(std::string_view id) {
  return std::string(R"({"collection":"messages","id":")") + std::string(id) +
         R"(","site":"twilio","t":"site.delete"})" + "\n";
}

// ---- loadStore --------------------------------------------------------------

struct MissingCase {
  const char* name;
  const char* reads;
  bool missing;
};

class StoreLoadMissing : public testing::TestWithParam<MissingCase> {};

TEST_P(StoreLoadMissing, WholeSiteOrNothing) {
  EXPECT_EQ(loadStore(reads(GetParam().reads)).missing, GetParam().missing);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreLoadMissing,
    testing::Values(
        MissingCase{"AllThreeEmpty",
                    R"([{"site":"twilio","collection":"state","documents":[]},
                        {"site":"twilio","collection":"messages"},
                        {"site":"twilio","collection":"recipients","documents":null,"cut":"limit","total":9}])",
                    false},
        MissingCase{"NoRecipients",
                    R"([{"site":"twilio","collection":"state"},{"site":"twilio","collection":"messages"}])", true},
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
    [](const auto& info) { return info.param.name; });

TEST(StoreLoad, EmptySiteGivesEmptyStateAndNoSetup) {
  auto s = loadStore(site("", "", ""));
  EXPECT_FALSE(s.missing);
  EXPECT_EQ(s.poll.DayKey, "");
  EXPECT_EQ(s.poll.SentToday, 0);
  EXPECT_FALSE(s.setup.has_value());
  EXPECT_FALSE(s.pollDirty);
  EXPECT_TRUE(s.messages.empty());
  EXPECT_TRUE(s.recipients.empty());
  EXPECT_EQ(json::encode(s.poll),
            R"({"inboundSeen":{},"dayKey":"","sentToday":0,"sentTodayByNumber":{},"optedOut":{},"firstMessageSent":{}})");
}

TEST(StoreLoad, StateDocuments) {
  auto s = loadStore(site(
      R"({"id":"poll","doc":{"DayKey":"2024-05-01","sentToday":3,"optedOut":{"+14155550100":{"keyword":"STOP","at":"t"}},
                            "inboundSeen":null}},
         {"id":"setup","doc":{"steps":{"b":1,"a":[2]},"checkedAt":"x"}},
         {"id":"other","doc":{"dayKey":"2000-01-01"}})",
      "", ""));
  EXPECT_EQ(s.poll.DayKey, "2024-05-01");
  EXPECT_EQ(s.poll.SentToday, 3);
  EXPECT_EQ(s.poll.OptedOut.at("+14155550100").Keyword, "STOP");
  EXPECT_TRUE(s.poll.InboundSeen.empty());
  ASSERT_TRUE(s.setup.has_value());
  EXPECT_EQ(json::encode(*s.setup), R"({"checkedAt":"x","steps":{"a":[2],"b":1}})");
}

TEST(StoreLoad, StateDocumentsThatDoNotDecodeKeepDefaults) {
  auto s = loadStore(site(R"({"id":"poll","doc":{"dayKey":"2024-05-01","sentToday":"three"}},
                             {"id":"setup","doc":["not","an","object"]})",
                          "", ""));
  EXPECT_FALSE(s.missing);
  EXPECT_EQ(s.poll.DayKey, "");
  EXPECT_FALSE(s.setup.has_value());
  EXPECT_FALSE(loadStore(site(R"({"id":"setup","doc":null})", "", "")).setup.has_value());
}

TEST(StoreLoad, MessagesKeptUnderDocumentId) {
  auto s = loadStore(site("",
                          R"({"id":"SM1","doc":{"status":"sent","created":"2024-05-01T00:00:00Z"}},
                             {"id":"SMa","doc":{"sid":"SMb"}},
                             {"id":"SMbad","doc":{"segments":"two"}},
                             {"id":"SMtext","doc":"hello"})",
                          ""));
  ASSERT_EQ(s.messages.size(), 2u);
  EXPECT_EQ(s.messages.at("SM1").Sid, "SM1");
  EXPECT_EQ(s.messages.at("SM1").Status, "sent");
  EXPECT_EQ(s.messages.at("SMa").Sid, "SMb");
}

TEST(StoreLoad, DocumentsOfMissingReadAreNotUsed) {
  auto s = loadStore(reads(R"([{"site":"twilio","collection":"messages","missing":"x","documents":[{"id":"SM1","doc":{}}]},
                              {"site":"Twilio","collection":"messages","documents":[{"id":"SM2","doc":{}}]}])"));
  EXPECT_TRUE(s.missing);
  EXPECT_TRUE(s.messages.empty());
}

TEST(StoreLoad, RecipientsKeepBodyAndWriter) {
  auto s = loadStore(site("", "",
                          R"({"id":"14155550100","doc":{"status":"active","x":{"z":1.50,"y":2,"z":3e0}},
                              "updatedAt":"2024-05-01T00:00:00Z","updatedBy":"ann@example.com"},
                             {"id":"14155550101","doc":"not an object"})"));
  ASSERT_EQ(s.recipients.size(), 1u);
  const auto& r = s.recipients.at("14155550100");
  EXPECT_EQ(r.ID, "14155550100");
  EXPECT_EQ(json::encode(r.Raw), R"({"status":"active","x":{"y":2,"z":3}})");
  EXPECT_EQ(r.UpdatedAt, "2024-05-01T00:00:00Z");
  EXPECT_EQ(r.UpdatedBy, "ann@example.com");
}

// ---- day counters and flush -------------------------------------------------

TEST(StoreRollDay, SameDayTwiceChangesNothing) {
  store s;
  s.rollDay(at("2024-05-01T08:00:00Z"));
  EXPECT_TRUE(s.pollDirty);
  s.pollDirty = false;
  s.poll.SentToday = 4;
  s.poll.SentTodayByNumber["+14155550100"] = 4;
  s.rollDay(at("2024-05-01T23:00:00Z"));
  EXPECT_FALSE(s.pollDirty);
  EXPECT_EQ(s.poll.SentToday, 4);
  EXPECT_EQ(s.poll.SentTodayByNumber.size(), 1u);
}

TEST(StoreRollDay, MidnightRestartsCountersAndWritesPollOnce) {
  Harness h(loadStore(site("", "", "")));
  h.s.rollDay(at("2024-05-01T23:59:59Z"));
  h.s.poll.SentToday = 2;
  h.s.poll.SentTodayByNumber["+14155550100"] = 2;
  h.s.poll.LastPollAt = "2024-05-01T23:00:00Z";
  h.s.rollDay(at("2024-05-02T00:00:00Z"));
  EXPECT_EQ(h.s.poll.DayKey, "2024-05-02");
  EXPECT_EQ(h.s.poll.SentToday, 0);
  EXPECT_TRUE(h.s.poll.SentTodayByNumber.empty());
  h.s.flush(h.p);
  EXPECT_EQ(h.out, put("state", "poll",
                       R"({"lastPollAt":"2024-05-01T23:00:00Z","inboundSeen":{},"dayKey":"2024-05-02","sentToday":0,)"
                       R"("sentTodayByNumber":{},"optedOut":{},"firstMessageSent":{}})"));
}

struct FlushCase {
  const char* name;
  bool missing, pollDirty, setupDirty;
  std::vector<std::string> lines;
};

class StoreFlush : public testing::TestWithParam<FlushCase> {};

TEST_P(StoreFlush, WritesChangedStateDocuments) {
  const auto& c = GetParam();
  Harness h(loadStore(site(R"({"id":"setup","doc":{"steps":{"b":1,"a":2},"checkedAt":"x<y"}})", "", "")));
  h.s.missing = c.missing;
  h.s.pollDirty = c.pollDirty;
  h.s.setupDirty = c.setupDirty;
  h.s.poll.AutoRepliedAt["+14155550100"] = "2024-05-01T00:00:00Z";
  h.s.flush(h.p);
  std::string want;
  for (const auto& l : c.lines) want += l;
  EXPECT_EQ(h.out, want);

  // Flags are reset only when written, so a second flush adds nothing.
  h.out.clear();
  h.s.flush(h.p);
  EXPECT_EQ(h.out, "");
}

const std::string pollLine =
    put("state", "poll",
        R"({"inboundSeen":{},"dayKey":"","sentToday":0,"sentTodayByNumber":{},"optedOut":{},"firstMessageSent":{},)"
        R"("autoRepliedAt":{"+14155550100":"2024-05-01T00:00:00Z"}})");
const std::string setupLine = put("state", "setup", R"({"checkedAt":"x\u003cy","steps":{"a":2,"b":1}})");

INSTANTIATE_TEST_SUITE_P(Cases, StoreFlush,
                         testing::Values(FlushCase{"Clean", false, false, false, {}},
                                         FlushCase{"PollThenSetup", false, true, true, {pollLine, setupLine}},
                                         FlushCase{"SetupOnly", false, false, true, {setupLine}},
                                         FlushCase{"NothingWhenMissing", true, true, true, {}}),
                         [](const auto& info) { return info.param.name; });

// ---- message log ------------------------------------------------------------

struct PutCase {
  const char* name;
  messageDoc entry;
  const char* doc;
};

class StorePutMessage : public testing::TestWithParam<PutCase> {};

TEST_P(StorePutMessage, StoresAndWritesOneLine) {
  Harness h;
  h.s.messages["SM1"].Status = "old";
  h.s.putMessage(h.p, GetParam().entry);
  EXPECT_EQ(h.out, put("messages", "SM1", GetParam().doc));
  EXPECT_EQ(h.s.messages.at("SM1").Status, GetParam().entry.Status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StorePutMessage,
    testing::Values(
        PutCase{"EmptyMembersLeftOut",
                messageDoc{.Sid = "SM1", .Direction = "in", .To = "+1", .From = "+2", .Status = "received",
                           .Snippet = "hi", .Created = "c", .Updated = "u"},
                R"({"sid":"SM1","direction":"in","to":"+1","from":"+2","status":"received","segments":0,)"
                R"("snippet":"hi","media":0,"created":"c","updated":"u"})"},
        PutCase{"EveryMemberInDeclaredOrder",
                messageDoc{"SM1", "out", "+1", "+2", "failed", 30007, "Filtered", 2, "-0.0079", "USD", "a b",
                           "a\nb", 1, true, "auto-reply", true, "c", "u"},
                R"({"sid":"SM1","direction":"out","to":"+1","from":"+2","status":"failed","errorCode":30007,)"
                R"("errorMessage":"Filtered","segments":2,"price":"-0.0079","priceUnit":"USD","snippet":"a b",)"
                R"("body":"a\nb","media":1,"test":true,"tag":"auto-reply","dryRun":true,"created":"c","updated":"u"})"}),
    [](const auto& info) { return info.param.name; });

struct PruneCase {
  const char* name;
  const char* messages;  // site documents of the collection "messages"
  std::vector<std::string> deleted;
};

class StorePrune : public testing::TestWithParam<PruneCase> {};

TEST_P(StorePrune, DeletesOldEntries) {
  Harness h(loadStore(site("", GetParam().messages, "")));
  auto before = h.s.messages.size();
  h.s.prune(h.p, at("2024-05-31T12:00:00Z"));
  std::string want;
  for (const auto& id : GetParam().deleted) want += del(id);
  EXPECT_EQ(h.out, want);
  EXPECT_EQ(h.s.messages.size(), before - GetParam().deleted.size());
  for (const auto& id : GetParam().deleted) EXPECT_FALSE(h.s.messages.contains(id));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StorePrune,
    testing::Values(PruneCase{"ThirtyDaysKept", R"({"id":"SM1","doc":{"created":"2024-05-01T12:00:00Z"}})", {}},
                    PruneCase{"ThirtyDaysAndOneSecondDeleted",
                              R"({"id":"SM1","doc":{"created":"2024-05-01T11:59:59Z"}},
                                 {"id":"SM2","doc":{"created":"2024-05-30T00:00:00Z"}})",
                              {"SM1"}},
                    PruneCase{"OffsetTimeRead", R"({"id":"SM1","doc":{"created":"2024-05-01T13:59:59+02:00"}})",
                              {"SM1"}},
                    PruneCase{"UnreadableCreatedKept",
                              R"({"id":"SM1","doc":{"created":"yesterday"}},{"id":"SM2","doc":{}})", {}},
                    PruneCase{"DeletedByDocumentId",
                              R"({"id":"SMa","doc":{"sid":"SMb","created":"2024-01-01T00:00:00Z"}})", {"SMa"}}),
    [](const auto& info) { return info.param.name; });

// `count` entries created today, one second apart from "…T00:00:00Z" on.
store logOf(int count) {
  auto s = loadStore(site("", "", ""));
  for (int i = 0; i < count; ++i) {
    auto id = "SM" + std::to_string(10000 + i);
    s.messages[id] = messageDoc{.Sid = id, .Created = rfc3339(at("2024-05-31T00:00:00Z") + std::chrono::seconds(i))};
  }
  return s;
}

TEST(StorePrune, KeepsTheNewestTwoThousand) {
  Harness full(logOf(2000));
  full.s.prune(full.p, at("2024-05-31T12:00:00Z"));
  EXPECT_EQ(full.out, "");

  Harness over(logOf(2001));
  over.s.messages["SM10000"].Sid = "SMother";
  over.s.prune(over.p, at("2024-05-31T12:00:00Z"));
  EXPECT_EQ(over.out, del("SM10000"));
  EXPECT_EQ(over.s.messages.size(), 2000u);
}

// ---- text helpers -----------------------------------------------------------

struct TextCase {
  const char* name;
  std::string in;
  std::string want;
};

std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

class Snippet : public testing::TestWithParam<TextCase> {};

TEST_P(Snippet, Limit80) { EXPECT_EQ(snippet(GetParam().in, 80), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Snippet,
    testing::Values(TextCase{"WhiteSpaceRuns", "Hello\n\n  world ", "Hello world"},
                    TextCase{"UnicodeSpaceAndEnds", "\t a\u00a0\u3000b\r\n", "a b"},
                    TextCase{"Empty", " \n ", ""},
                    TextCase{"Exactly80", repeat("x", 80), repeat("x", 80)},
                    TextCase{"Of81", repeat("x", 81), repeat("x", 79) + "…"},
                    TextCase{"Eighty2ByteChars", repeat("é", 80), repeat("é", 80)},
                    TextCase{"Of81TwoByteChars", repeat("é", 81), repeat("é", 79) + "…"},
                    TextCase{"CountedAfterJoining", repeat("x", 40) + "\n\n\n" + repeat("y", 39),
                             repeat("x", 40) + " " + repeat("y", 39)}),
    [](const auto& info) { return info.param.name; });

TEST(Snippet, OtherLimit) { EXPECT_EQ(snippet(repeat("ab ", 100), 160), repeat("ab ", 53) + "…"); }

class Untrusted : public testing::TestWithParam<TextCase> {};

TEST_P(Untrusted, WrapsAndDefusesMarkers) {
  EXPECT_EQ(untrusted(GetParam().in),
            "<<<untrusted sms content>>>" + GetParam().want + "<<<end of untrusted sms content>>>");
}

INSTANTIATE_TEST_SUITE_P(Cases, Untrusted,
                         testing::Values(TextCase{"Markers", "a<<<b>>>c", "a‹‹‹b›››c"},
                                         TextCase{"FourLessThan", "<<<<", "‹‹‹<"},
                                         TextCase{"SixGreaterThan", ">>>>>>", "››››››"},
                                         TextCase{"ShortRunsKept", "<< >> <b>", "<< >> <b>"},
                                         TextCase{"Empty", "", ""}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
