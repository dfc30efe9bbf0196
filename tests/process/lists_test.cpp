// "allowlist", "recipients" and "optout" through the built plug-in, with the
// site's documents in the request and no connection bound.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness.h"
#include "json/reader.h"
#include "json/writer.h"
#include "test_context.h"
#include "time/times.h"

namespace twilio {

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The expected text in decoded form: text() reads the result line's string through the JSON
// reader, so the quotes stand plain here, without the backslashes they carry on the wire.
const std::string kSiteSentence =
    "Twilio keeps its state on the site \"twilio\", collections \"state\", \"messages\" and \"recipients\", and this "
    "team's site could not be read. A person reinstalls the Twilio solution or restores the site.";

// Taken before and after a run. Equal values mean that the plug-in worked within that same UTC
// day; otherwise the expected date is uncertain and the test skips itself.
std::string today() { return utcDate(timePoint::fromSystem(std::chrono::system_clock::now())); }
// Two calls around a run bracket the opt-out time the plug-in writes, since the exact instant
// can't be known beforehand.
std::string nowText() { return rfc3339(timePoint::fromSystem(std::chrono::system_clock::now())); }

// Builds one element of the state collection's documents list. The body is pasted in unescaped, so
// it must be a complete JSON object.
std::string pollDoc(const std::string& body) { return R"({"id":"poll","doc":)" + body + "}"; }

// The id is the number's digits without the plus sign. The body is pasted in as JSON and must be a
// whole object. updatedBy matters to the result: the default counts as a person, while an
// automation's name such as "automation/importer" keeps an active recipient from being honoured.
std::string recipientDoc(const std::string& id, const std::string& body,
                         const std::string& updatedBy = "ann@example.com") {
  return R"({"id":")" + id + R"(","doc":)" + body + R"(,"updatedAt":"2026-01-01T00:00:00Z","updatedBy":")" + updatedBy +
         "\"}";
}

// Joins documents into the inside of a JSON array: {a, b} gives a,b and an empty list gives an
// empty string. The comma depends on whether anything has been written yet, so the first part gets
// none before it.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

// Wraps the raw run and works out the two views the tests need from r.lines on each call, so the
// untouched lines, status and stderr stay available through r.
struct listsRun {
  processRun r;

  // The result line's output or error.
  std::string text() const {
    // Stays empty when the result line has neither a readable output nor a readable error.
    std::string t;
    // The result is the last line the plug-in writes, after the progress line and any site writes.
    // A run without lines is read as an empty object, because back() on an empty vector is
    // undefined. Both arms are string_view so that the line isn't copied.
    const auto line = json::check(r.lines.empty() ? std::string_view("{}") : std::string_view(r.lines.back()));
    // Matches none of the expected sentences, so the failing comparison itself shows that the last
    // line didn't parse.
    if (!line) return "<not JSON>";
    // The error is tried when output can't be read as a string, so one accessor serves successful
    // and refused runs. It doesn't tell which of the two it found; tests check the status for
    // that.
    if (!json::readString(json::member(*line, "output"), t)) json::readString(json::member(*line, "error"), t);
    return t;
  }
  // Returns the write lines in the order they were written, each with its line feed, so a test can
  // compare them with r.lines and check which document goes first.
  std::vector<std::string> sitePuts() const {
    std::vector<std::string> puts;
    for (const auto& line : r.lines)
      if (line.find(R"("t":"site.put")") != std::string::npos) puts.push_back(line);
    return puts;
  }
};

// Runs one instruction with complete site reads (or, when sites is given, those reads).
listsRun runLists(const std::string& instruction, const std::string& config, const std::string& state,
                  const std::string& recipients, const std::string& sites = "") {
  // When sites is given it replaces the reads completely, and the state and recipients arguments
  // have no effect.
  const std::string reads = sites.empty() ? siteReads(state, "", recipients) : sites;
  // The instruction is encoded because it is plain text, but config is pasted between braces:
  // callers pass members such as "dailySendCap":100 without the braces, and an empty string gives
  // {}. With a single work item the result text carries no "1. " numbering.
  return {runPlugin(R"({"work":[{"instruction":)" + json::encode(instruction) + R"(}],"config":{)" + config +
                    R"(},"sites":)" + reads + "}")};
}

// Reads of state and messages, with the recipients read marked missing.
const std::string kSiteMissing =
    R"([{"site":"twilio","collection":"state","documents":[{"id":"poll","doc":{"dayKey":"2020-01-01"}}]},)"
    R"({"site":"twilio","collection":"messages","documents":[]},)"
    R"({"site":"twilio","collection":"recipients","missing":"timeout"}])";

// An instruction refused with the recipients read missing: its sentence,
// the progress line and nothing else, exit status 1.
void expectRefusedWithoutSite(const std::string& instruction, const std::string& want) {
  // The callers loop over cases, so the trace tells which instruction failed.
  SCOPED_TRACE(instruction);
  const auto run = runLists(instruction, "", "", "", kSiteMissing);
  EXPECT_EQ(run.text(), want);
  // The progress line and the result. The poll document in kSiteMissing has a dayKey of
  // 2020-01-01, which on a complete site makes allowlist write a new day's state, so a count of
  // two also shows that no such write went out.
  EXPECT_EQ(run.r.lines.size(), 2u);
  EXPECT_EQ(run.r.status, 1);
}

// Names no updater itself. It counts as activated by a person through recipientDoc's default
// updatedBy; the same body under "importer/bot" isn't honoured.
const std::string kActiveByPerson = R"({"status":"active","consent":{"method":"web form","capturedAt":"2026-01-01"}})";

// ---- allowlist ---------------------------------------------------------------

TEST(AllowlistCommand, ANewUtcDayRollsTheCountersAndWritesThePollStateLast) {
  const std::string before = today();
  // Three active recipients meet a maxConsentedRecipients of 2, so two are counted. The stored
  // dayKey lies in the past, so its 7 sends must not count against today. The second allowlist
  // number and the country "us" are written loosely to show how they are normalised.
  const auto run = runLists(
      "allowlist",
      R"("sendAllowlist":["+14155550100","(415) 555-0101"],"allowConsentedRecipients":true,)"
      R"("maxConsentedRecipients":2,"dailySendCap":100,"perRecipientDailyCap":5,"allowedCountries":["us","CA"])",
      pollDoc(R"({"dayKey":"2020-01-01","sentToday":7,"sentTodayByNumber":{"+14155550123":3},)"
              R"("optedOut":{"+14155550199":{"keyword":"STOP","at":"2020-01-01T00:00:00Z"}}})"),
      join({recipientDoc("14155550101", kActiveByPerson), recipientDoc("14155550102", kActiveByPerson),
            recipientDoc("14155550103", kActiveByPerson)}));
  const std::string day = today();
  if (day != before) GTEST_SKIP() << "the UTC day changed during the run";

  // "(415) 555-0101" comes out as +14155550101 and "us" as US, while the 7 stored sends and the 3
  // for one number have become 0 and none.
  EXPECT_EQ(run.text(),
            "mode: dryRun\n"
            "sendAllowlist: +14155550100, +14155550101\n"
            "allowConsentedRecipients: true (maxConsentedRecipients 2, 2 active consented honoured)\n"
            "mediaUrlHosts: none (MMS is refused in send mode)\n"
            "allowedCountries: US, CA\n"
            "sends today (UTC " +
                day + "): 0 of dailySendCap 100; perRecipientDailyCap 5 (none)");
  ASSERT_EQ(run.r.lines.size(), 3u);
  // Compared as a whole line, so a lost or added member fails the test. The new day clears
  // sentToday and sentTodayByNumber but must carry optedOut over: dropping it would forget that
  // the number opted out. Members the stored document lacked are written as empty objects.
  EXPECT_EQ(run.r.lines[1],
            R"({"collection":"state","doc":{"inboundSeen":{},"dayKey":")" + day +
                R"(","sentToday":0,"sentTodayByNumber":{},"optedOut":{"+14155550199":{"keyword":"STOP",)"
                R"("at":"2020-01-01T00:00:00Z"}},"firstMessageSent":{}},"id":"poll","site":"twilio","t":"site.put"})"
                "\n");
  EXPECT_THAT(run.r.lines[2], HasSubstr(R"("ok":true)"));
  EXPECT_EQ(run.r.status, 0);
  EXPECT_EQ(run.r.err, "");
}

// With dayKey equal to today the stored counts stand and nothing needs writing, so only the
// progress and result lines appear. The day is read once before the run because it goes into both
// the request and the expected text.
TEST(AllowlistCommand, TheSameDayShowsItsCountsAndWritesNothing) {
  const std::string day = today();
  // The words after allowlist don't change the answer. The first media host has capitals and a
  // trailing dot, and both are gone from the expected text.
  const auto run = runLists(
      "allowlist extra words", R"("mediaUrlHosts":["Media.Example.com.","cdn.example.org"])",
      pollDoc(R"({"dayKey":")" + day + R"(","sentToday":4,"sentTodayByNumber":{"+14155550123":1,"+12125550100":3}})"),
      recipientDoc("14155550101", kActiveByPerson, "importer/bot"));
  if (today() != day) GTEST_SKIP() << "the UTC day changed during the run";

  // Settings left out of the request show their defaults here: 25, US, 500 and 50. The importer's
  // recipient accounts for the 0 honoured, not the false flag: the re-activation test below counts
  // 1 with the flag equally unset. +12125550100 is listed first although the document has it
  // second.
  EXPECT_EQ(run.text(),
            "mode: dryRun\n"
            "sendAllowlist: none\n"
            "allowConsentedRecipients: false (maxConsentedRecipients 25, 0 active consented honoured)\n"
            "mediaUrlHosts: media.example.com, cdn.example.org\n"
            "allowedCountries: US\n"
            "sends today (UTC " +
                day +
                "): 4 of dailySendCap 500; perRecipientDailyCap 50 (+12125550100 3, "
                "+14155550123 1)");
  EXPECT_EQ(run.r.lines.size(), 2u);
  EXPECT_EQ(run.r.status, 0);
}

// ---- recipients --------------------------------------------------------------

TEST(RecipientsCommand, TwentyFiveMatchingShowTheFirstTwentyByID) {
  // The pending document must not be counted, so 26 documents give 25 matches.
  std::vector<std::string> docs{recipientDoc("14155550000", R"({"status":"pending"})")};
  for (int k = 24; k >= 0; --k)  // the site read is not in ID order
    docs.push_back(recipientDoc(fmt::format("141555501{:02}", k), kActiveByPerson));
  // The filter word is accepted in capitals. The limit of 30 leaves room for all 25 active
  // documents, so no line ends with the over-limit reason.
  const auto run = runLists("recipients ACTIVE", R"("maxConsentedRecipients":30)", "", join(docs));

  std::string want = "25 active recipient(s), the first 20 shown.";
  // The heading counts all 25 matches while the lines stop after k = 19. The documents went in
  // from 24 down to 0, so the ascending order here must come from the plug-in.
  for (int k = 0; k < 20; ++k)
    want += fmt::format("\n+141555501{:02} | active | consent web form 2026-01-01 | honoured", k);
  EXPECT_EQ(run.text(), want);
  EXPECT_EQ(run.r.lines.size(), 2u);
  EXPECT_EQ(run.r.status, 0);
}

// Each document stands for one way a line can end, and the limit is 1. 0101 takes the only place
// and 0102 is over the limit. 0103 has the earliest activatedAt, but an automation wrote it, so it
// is turned away for that reason and takes no place.
TEST(RecipientsCommand, EachLineTellsWhetherItIsHonoured) {
  const std::string docs = join({
      recipientDoc("14155550101", R"({"status":"active","activatedAt":"2026-01-01","number":"+1 415 555 0101",)"
                                  R"("consent":{"method":"keyword","capturedAt":"2025-12-31T10:00:00Z"}})"),
      recipientDoc("14155550102", R"({"status":"active","activatedAt":"2026-02-01"})"),
      recipientDoc("14155550103", R"({"status":"active","activatedAt":"2025-01-01"})", "automation/importer"),
      recipientDoc("14155550104", R"({"status":"opted-out","optedOutAt":"2026-03-01T00:00:00Z"})"),
      recipientDoc("14155550105", R"({"status":"opted-out","optOutKeyword":"STOP"})"),
      recipientDoc("14155550106", R"({"status":"pending","number":"call me","consent":"yes"})"),
      recipientDoc("14155550107", R"({"consent":{"method":5,"capturedAt":"2026-01-02"}})"),
      recipientDoc("14155550108", R"({"status":"Active"})"),
  });
  // The number shown comes from the document's ID, so "call me" in 0106 doesn't matter. A missing
  // keyword reads "by request" and a missing opt-out date leaves a gap, as in "(STOP on )". In
  // 0107 the method is the number 5, not a string, and counts as absent. Each entry starts with a
  // line feed so that it can be appended to a heading.
  const std::string lines[] = {
      "\n+14155550101 | active | consent keyword 2025-12-31T10:00:00Z | honoured",
      "\n+14155550102 | active | consent no method no date | not honoured: over maxConsentedRecipients",
      "\n+14155550103 | active | consent no method no date | not honoured: a person must activate it on the twilio "
      "page",
      "\n+14155550104 | opted-out | consent no method no date | opted out (by request on 2026-03-01T00:00:00Z)",
      "\n+14155550105 | opted-out | consent no method no date | opted out (STOP on )",
      "\n+14155550106 | pending | consent no method no date",
      "\n+14155550107 |  | consent no method 2026-01-02",
      "\n+14155550108 | Active | consent no method no date",
  };
  struct testCase {
    std::string instruction;
    std::string want;
  };
  // The filter word ignores case but a document's status does not: "Opted-Out" finds both
  // opted-out documents, while 0108 with "Active" is missing from the active list. So 3, 2 and 1
  // add up to 6, and 0107 and 0108 show up only in the list of all 8.
  const testCase cases[] = {
      {"recipients",
       "8 all recipient(s)." + lines[0] + lines[1] + lines[2] + lines[3] + lines[4] + lines[5] + lines[6] + lines[7]},
      {"recipients active", "3 active recipient(s)." + lines[0] + lines[1] + lines[2]},
      {"recipients Opted-Out", "2 opted-out recipient(s)." + lines[3] + lines[4]},
      {"recipients pending", "1 pending recipient(s)." + lines[5]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instruction);
    const auto run = runLists(c.instruction, R"("maxConsentedRecipients":1)", "", docs);
    EXPECT_EQ(run.text(), c.want);
    EXPECT_EQ(run.r.status, 0);
  }
}

// A person who re-activates a recipient after its number opted out makes the
// poll state's mark count no more; an opt-out newer than the re-activation
// still blocks the number, which is then never called honoured.
TEST(RecipientsCommand, AReactivationLiftsOnlyAnOlderOptOut) {
  const std::string mark = pollDoc(R"({"optedOut":{"+14155550123":{"keyword":"STOP","at":"2026-02-01T00:00:00Z"}}})");
  // The documents differ only in activatedAt and keep the default updater, who counts as a person,
  // so a changed answer can come only from comparing the two times.
  const auto activated = [](const std::string& at) {
    return recipientDoc("14155550123", R"({"status":"active","activatedAt":")" + at + R"("})");
  };
  const std::string blocked = " | not honoured: opted out (STOP on 2026-02-01T00:00:00Z)";
  struct testCase {
    const char* name;
    std::string activatedAt;
    std::string line;
    std::string allowlistCount;
    bool lifted;
  };
  // The mark is from 1 February. 1 March is later and lifts it, 15 January is earlier and doesn't.
  // "March" can't be read as a time, and then the mark stands, so a malformed date doesn't unblock
  // a number.
  const testCase cases[] = {
      {"re-activated after the opt-out", "2026-03-01T00:00:00Z", " | honoured", "1 active consented honoured", true},
      {"opted out after the re-activation", "2026-01-15T00:00:00Z", blocked, "0 active consented honoured", false},
      {"a re-activation time that does not read", "March", blocked, "0 active consented honoured", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The three commands run as separate processes on the same documents and must agree on whether
    // the mark counts: the recipient's line, the allowlist's count and the optout answer.
    const auto listed = runLists("recipients", "", mark, activated(c.activatedAt));
    EXPECT_EQ(listed.text(), "1 all recipient(s).\n+14155550123 | active | consent no method no date" + c.line);
    EXPECT_TRUE(listed.sitePuts().empty()) << "recipients changes nothing";
    EXPECT_THAT(runLists("allowlist", "", mark, activated(c.activatedAt)).text(), HasSubstr(c.allowlistCount));
    // A number whose mark no longer counts can be opted out again.
    EXPECT_THAT(runLists("optout +14155550123", "", mark, activated(c.activatedAt)).text(),
                HasSubstr(c.lifted ? "Marked +14155550123 opted out" : "was already opted out"));
  }
}

// Every case runs with the recipients read missing. A bad word still gets its own refusal, while a
// valid one gets as far as the site sentence, which shows the order of the two checks. "optedout"
// without its hyphen is a bad word.
TEST(RecipientsCommand, WordsAreCheckedBeforeTheSite) {
  const std::string refusal = "Refused: recipients takes one of active, opted-out, pending or all.";
  struct testCase {
    std::string instruction;
    std::string want;
  };
  const testCase cases[] = {
      {"recipients active pending", refusal},
      {"recipients optedout", refusal},
      {"recipients", kSiteSentence},
      {"recipients all", kSiteSentence},
  };
  for (const auto& c : cases) expectRefusedWithoutSite(c.instruction, c.want);
}

// ---- optout ------------------------------------------------------------------

TEST(OptoutCommand, AnAlreadyOptedOutNumberWritesNothing) {
  struct testCase {
    const char* name;
    std::string state;
    std::string recipients;
    std::string want;
  };
  // An opt-out can be recorded in the poll state or in the recipient's document, and either is
  // enough. In the first case the active document has no activatedAt, so nothing lifts the mark.
  const testCase cases[] = {
      {"marked in the poll state, document still active",
       pollDoc(R"({"optedOut":{"+14155550123":{"keyword":"STOP","at":"2026-02-01T00:00:00Z"}}})"),
       recipientDoc("14155550123", kActiveByPerson),
       "+14155550123 was already opted out (STOP on 2026-02-01T00:00:00Z); nothing changed."},
      {"document opted out without a keyword", "",
       recipientDoc("14155550123", R"({"status":"opted-out","optedOutAt":"2026-03-01T00:00:00Z"})"),
       "+14155550123 was already opted out (by request on 2026-03-01T00:00:00Z); nothing changed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The number has no space on purpose: it is normalised to +14155550123, whereas a space would
    // make two words and be refused.
    const auto run = runLists("optout (415)555-0123", "", c.state, c.recipients);
    EXPECT_EQ(run.text(), c.want);
    EXPECT_EQ(run.r.lines.size(), 2u);
    EXPECT_EQ(run.r.status, 0);
  }
}

// The recipient's document is written first and the poll state second, between the progress line
// and the result, which makes four lines.
TEST(OptoutCommand, ANewNumberRewritesItsDocumentAndMarksThePollState) {
  const std::string earliest = nowText();
  // The member "zeta" means nothing to the command. It is there to show that the rewrite keeps
  // what it doesn't know.
  const auto run = runLists(
      "optout +14155550123", "", "",
      recipientDoc("14155550123",
                   R"({"status":"active","zeta":[1,2],"consent":{"method":"web form"},"number":"+14155550123"})"));
  const std::string latest = nowText();

  EXPECT_EQ(run.text(),
            "Marked +14155550123 opted out (by request); nothing will be sent to it. Only a person re-activates a "
            "number, on the twilio page.");
  const auto puts = run.sitePuts();
  ASSERT_EQ(puts.size(), 2u);
  ASSERT_EQ(run.r.lines.size(), 4u);
  EXPECT_EQ(run.r.lines[1], puts[0]);
  EXPECT_EQ(run.r.lines[2], puts[1]);

  std::string at;
  const json::raw pollDocument = json::member(*json::check(puts[1]), "doc");
  // Asserted because the expected recipient document below is built from this time.
  ASSERT_TRUE(
      json::readString(json::member(json::member(json::member(pollDocument, "optedOut"), "+14155550123"), "at"), at));
  // These compare strings, which matches the order in time as long as the texts share one layout
  // and offset.
  EXPECT_GE(at, earliest);
  EXPECT_LE(at, latest);

  // The time read from the poll state is expected here as well, so both records must carry the
  // same instant. Consent, number and zeta survive, the status changes, and the ID has no plus
  // sign.
  EXPECT_EQ(puts[0], R"({"collection":"recipients","doc":{"consent":{"method":"web form"},"number":"+14155550123",)"
                     R"("optOutKeyword":"by request","optedOutAt":")" +
                         at +
                         R"(","status":"opted-out","zeta":[1,2]},"id":"14155550123","site":"twilio","t":"site.put"})"
                         "\n");
  EXPECT_THAT(puts[1], HasSubstr(R"("optedOut":{"+14155550123":{"keyword":"by request","at":")" + at + "\"}}"));
  EXPECT_THAT(puts[1], HasSubstr(R"("id":"poll")"));
}

// An opt-out for an unknown number doesn't create a recipient document. The mark in the poll state
// is the only write, and the expected text stops before the time because that varies.
TEST(OptoutCommand, ANumberWithoutADocumentIsMarkedInThePollStateOnly) {
  const auto run = runLists("optout +14155550123", "", "", "");
  const auto puts = run.sitePuts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_THAT(puts[0], HasSubstr(R"("optedOut":{"+14155550123":{"keyword":"by request","at":")"));
  EXPECT_EQ(run.r.status, 0);
}

// As with recipients, the site is unreadable throughout, so a refusal about the number proves that
// it was checked first. "+1 4155550123" is two words and fails the count; "12ab" is one word and
// fails as a number.
TEST(OptoutCommand, TheNumberIsCheckedBeforeTheSite) {
  const std::string oneNumber = "Refused: optout takes one phone number.";
  struct testCase {
    std::string instruction;
    std::string want;
  };
  const testCase cases[] = {
      {"optout", oneNumber},
      {"optout +1 4155550123", oneNumber},
      {"optout 12ab", "Refused: 12ab is not a phone number in +country format (E.164); nothing was sent."},
      {"optout +14155550123", kSiteSentence},
  };
  for (const auto& c : cases) expectRefusedWithoutSite(c.instruction, c.want);
}

// The state read is complete here and its day is long past, yet one missing collection is enough
// to refuse the command and hold back the new day's write.
TEST(AllowlistCommand, NeedsTheSiteAndWritesNothingWithoutIt) {
  const auto run = runLists("allowlist", "", "", "", kSiteMissing);
  EXPECT_EQ(run.text(), kSiteSentence);
  EXPECT_EQ(run.r.lines.size(), 2u);
  EXPECT_EQ(run.r.status, 1);
}

}  // namespace

}  // namespace twilio
