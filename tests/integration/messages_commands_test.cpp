// "status" and "list" against the fake Twilio, and recordStatus keeping the
// site's message log in step.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "account/terms.h"
#include "commands/messages.h"
#include "fake/records.h"
#include "json/reader.h"
#include "json/writer.h"
#include "run_harness.h"
#include "test_context.h"

namespace twilio {

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The account in these tests owns two numbers, so a query that has to name an own number can be
// seen to go out once for kOwn and once for kOwn2.
const std::string kOwn = "+12125550100";
const std::string kOwn2 = "+12125550101";
const std::string kFriend = "+14155550123";
const std::string kMessagesPath = kAccountRoot + "/Messages.json";
// Configuration that names one own number. With it "list" asks for that number alone and does not
// read the account's numbers first; QueriesByDirectionAndCounterpart checks both cases.
const std::string kFromOwn = R"("fromNumber":"+12125550100")";
const std::string kWeekAgo = "2026-12-12";  // kRunTime less 7 days

std::string messagePath(const std::string& sid) { return kAccountRoot + "/Messages/" + sid + ".json"; }

// Twilio's record of a text from an own number to a friend, delivered.
struct twilioMessage {
  // The defaults describe one ordinary delivered text, so a test names just what differs.
  // Designated initializers must follow the order of declaration, so moving a member here breaks
  // the tests that set it together with a neighbour.
  std::string sid = "SM1";
  std::string direction = "outbound-api";
  std::string from = kOwn;
  std::string to = kFriend;
  std::string body = "See you at 5";
  std::string status = "delivered";
  // Twilio sends both counts as strings. Keeping them as strings lets a test give "", "many" or
  // "n/a" and see that the plug-in reads each as 0.
  std::string numSegments = "1";
  std::string numMedia = "0";
  // Without a value, these optional members stand for null in Twilio's answer. That is not the
  // same input as an empty string, and the tests below give both.
  std::optional<std::string> price{};
  std::optional<std::int64_t> errorCode{};
  std::optional<std::string> errorMessage{};
  std::string dateCreated = "Fri, 18 Dec 2026 10:00:00 +0000";
  std::optional<std::string> dateSent{};

  // Hands the members to the fake's record by name. A member added to this struct has to be added
  // here too, or setting it in a test changes nothing in the answer.
  std::string json() const {
    return fake::messageRecord{.sid = sid,
                               .direction = direction,
                               .from = from,
                               .to = to,
                               .body = body,
                               .status = status,
                               .numSegments = numSegments,
                               .numMedia = numMedia,
                               .price = price,
                               .errorCode = errorCode,
                               .errorMessage = errorMessage,
                               .dateCreated = dateCreated,
                               .dateSent = dateSent}
        .json();
  }
  // The same record as recordStatus receives it. It goes through the JSON text and the decoder
  // instead of being filled in by hand, so nulls and numeric strings arrive as they would from an
  // answer. EXPECT is used because ASSERT cannot stand in a function that returns a value; after a
  // failed decode the test is marked failed but runs on.
  message record() const {
    message m;
    EXPECT_TRUE(json::decode(json(), m));
    return m;
  }
};

// One page of a listing. With next left out it is the last page; otherwise next is the path and
// query under which the following page is to be fetched.
std::string page(const std::vector<twilioMessage>& messages, const std::optional<std::string>& next = std::nullopt) {
  std::vector<std::string> records;
  for (const auto& m : messages) records.push_back(m.json());
  return fake::listPage("messages", kMessagesPath, records, next);
}

// Requests are counted or read member by member, never printed whole: a
// whole request would show the credentials.

// The lines of one kind, without their line feeds.
std::vector<std::string> linesOfKind(const runResult& r, std::string_view kind) {
  // A line counts when the text "t":"kind" stands anywhere in it; nothing is parsed. The cut keeps
  // what precedes the trailing line feeds: "abc\n" has its last other character at index 2, so 3
  // characters stay. For a line of line feeds alone, npos + 1 wraps to 0 and the result is empty.
  std::vector<std::string> found;
  for (const auto& line : r.lines)
    if (line.find("\"t\":\"" + std::string(kind) + "\"") != std::string::npos)
      found.push_back(line.substr(0, line.find_last_not_of('\n') + 1));
  return found;
}

// ---- status ----------------------------------------------------------------

TEST(StatusCommand, RefusesAnythingButOneMessageSid) {
  // One sentence answers each malformed form, so the loop compares them all with the same text.
  const std::string refusal = "Refused: status takes one message SID (SM… or MM…).";
  // The forms are no SID, a word too many, a prefix in lower case, a prefix of another kind and a
  // prefix in mixed case. The last shows that the check is case-sensitive for MM as well as for
  // SM.
  for (const char* instruction : {"status", "status SM1 extra", "status sm1", "status AC1", "status mM1"}) {
    SCOPED_TRACE(instruction);
    fake::twilio tw;
    const auto r = runAgainst(tw, requestWith({instruction}));
    EXPECT_EQ(resultText(r), refusal);
    EXPECT_EQ(r.status, 1);
    // The refusal comes from the words alone, before Twilio is asked anything.
    EXPECT_EQ(tw.requests().size(), 0u);
  }
}

TEST(StatusCommand, AnswersWithTheStatusLine) {
  struct testCase {
    const char* name;
    twilioMessage m;
    std::string want;
  };
  // The second line of the answer for code 30034. It names the sender, not the recipient, so it
  // changes with the message's from number.
  const std::string a2p =
      "Message SM1 failed with 30034: +12125550100 is not registered for A2P 10DLC, so US carriers block it. Finish "
      "registration (ask Ambrel \"what's next for registration\").";
  // The date shown is the sent date when there is one, else the created date: 10:00:05 in the
  // first case, 10:00:00 where the sent date is null. A date that cannot be read is shown as it
  // came. The second line, with the reason, appears for failed and undelivered messages. Twilio's
  // own message is trimmed and ends in a single full stop before the link, and a failure without a
  // code is reported as code 0 in both the sentence and the link.
  const testCase cases[] = {
      {"delivered, with price",
       {.numSegments = "2", .price = "-0.0158", .dateSent = "Fri, 18 Dec 2026 10:00:05 +0000"},
       "SM1 | out | to +14155550123 | delivered | 2026-12-18T10:00:05Z | segments 2 | price -0.0158 USD | error none"},
      {"inbound shows its sender",
       {.sid = "SM2", .direction = "inbound", .from = kFriend, .to = kOwn, .status = "received"},
       "SM2 | in | from +14155550123 | received | 2026-12-18T10:00:00Z | segments 1 | price none | error none"},
      {"null price, null error, empty segments",
       {.status = "sent", .numSegments = ""},
       "SM1 | out | to +14155550123 | sent | 2026-12-18T10:00:00Z | segments 0 | price none | error none"},
      {"empty price, empty date sent, a date that is no Twilio date",
       {.price = "", .dateCreated = "yesterday", .dateSent = ""},
       "SM1 | out | to +14155550123 | delivered | yesterday | segments 1 | price none | error none"},
      {"failed with a code of the table",
       {.status = "failed", .errorCode = 30034, .errorMessage = "Unregistered"},
       "SM1 | out | to +14155550123 | failed | 2026-12-18T10:00:00Z | segments 1 | price none | error 30034\n" + a2p},
      {"undelivered with a code outside the table",
       {.status = "undelivered", .errorCode = 30009, .errorMessage = " Missing inbound segment. "},
       "SM1 | out | to +14155550123 | undelivered | 2026-12-18T10:00:00Z | segments 1 | price none | error 30009\n"
       "Message SM1 was undelivered with 30009: Missing inbound segment. "
       "https://www.twilio.com/docs/api/errors/30009"},
      {"failed without a code",
       {.status = "failed"},
       "SM1 | out | to +14155550123 | failed | 2026-12-18T10:00:00Z | segments 1 | price none | error none\n"
       "Message SM1 was failed with 0; Twilio gave no reason. https://www.twilio.com/docs/api/errors/0"},
  };
  // Each case gets a fake of its own, so the answers and requests of one case cannot reach the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::twilio tw;
    tw.on("GET", messagePath(c.m.sid), fake::json(200, c.m.json()));
    const auto r = runAgainst(tw, requestWith({"status " + c.m.sid}));
    EXPECT_EQ(resultText(r), c.want);
    // The instruction succeeded once the message was read. A text that failed to arrive is an
    // answer, not a failure of the run, so the status is 0 for those cases too.
    EXPECT_EQ(r.status, 0);
  }
}

// Twilio's error_message is nullable and, for the common carrier failures,
// often null: those codes are explained in the plug-in's words whatever
// Twilio said, and for any other code a missing message is said so.
TEST(StatusCommand, ExplainsTheCommonFailuresWithOrWithoutTwilioMessage) {
  const std::string docs = "https://www.twilio.com/docs/api/errors/";
  // Builds the sentence for codes that have an explanation and a link. The code goes in twice,
  // once after "undelivered with" and once as the end of the link, so a wrong link for a right
  // code would show.
  const auto explained = [&](std::int64_t code, const std::string& meaning) {
    return fmt::format("Message SM1 was undelivered with {}: {}. {}{}", code, meaning, docs, code);
  };
  // An empty wantWhenTwilioSaid means that Twilio's message makes no difference to the answer.
  // Codes 21610, 30032 and 30034 have fixed sentences without a link; these say "failed" although
  // the messages of this test are undelivered.
  const struct {
    std::int64_t code;
    std::string want;
    std::string wantWhenTwilioSaid = "";  // when it differs
  } cases[] = {
      {21408, explained(21408,
                        "texts to this country are not enabled for the account; a person enables the country "
                        "in the Twilio Console under Messaging, Settings, Geo permissions")},
      {21610,
       "Message SM1 failed with 21610: +14155550123 has opted out (sent STOP). They must text START to receive "
       "messages again."},
      {21612, explained(21612,
                        "Twilio has no route from this sender to this number; check the number, or send from "
                        "another number")},
      {21614, explained(21614,
                        "the number is not a mobile number and cannot receive texts; ask the recipient for a "
                        "mobile number")},
      {30003, explained(30003,
                        "the recipient's phone could not be reached (switched off, out of coverage or unable "
                        "to receive texts); try again later")},
      {30004, explained(30004,
                        "the recipient's number blocks texts from this sender; only the recipient can lift "
                        "the block, by texting START or through their carrier")},
      {30005, explained(30005,
                        "the number is unknown to its carrier or no longer in service; check it with the "
                        "recipient")},
      {30006, explained(30006,
                        "the number cannot receive texts (a landline, or a carrier Twilio cannot reach); ask "
                        "the recipient for a mobile number")},
      {30007, explained(30007,
                        "the carrier filtered the text as spam; check its content (links, wording) and that "
                        "the sender's registration covers such texts")},
      {30008, explained(30008,
                        "the carrier gave no reason; try again, and if it keeps failing, give Twilio Support "
                        "the message SID")},
      {30032, "Message SM1 failed with 30032: the toll-free number +12125550100 is not verified yet."},
      {30034,
       "Message SM1 failed with 30034: +12125550100 is not registered for A2P 10DLC, so US carriers block it. "
       "Finish registration (ask Ambrel \"what's next for registration\")."},
      {30009, "Message SM1 was undelivered with 30009; Twilio gave no reason. " + docs + "30009",
       "Message SM1 was undelivered with 30009: Twilio's own words. " + docs + "30009"},
  };
  // Each of the 13 codes is run with a null, an empty and a real message, which makes 39 runs.
  // Null and empty must give the same sentence.
  for (const auto& c : cases)
    for (const std::optional<std::string>& said : {std::optional<std::string>{}, std::optional<std::string>{""},
                                                   std::optional<std::string>{"Twilio's own words."}}) {
      // The trace puts quotes around a message that is present, so a failure with an empty message
      // can be told from one with null.
      SCOPED_TRACE(fmt::format("{}, message {}", c.code, said ? "\"" + *said + "\"" : "null"));
      fake::twilio tw;
      const twilioMessage m{.status = "undelivered", .errorCode = c.code, .errorMessage = said};
      tw.on("GET", messagePath("SM1"), fake::json(200, m.json()));
      const std::string answer = resultText(runAgainst(tw, requestWith({"status SM1"})));
      // The first line of the answer is the status line and the sentence follows the first line
      // feed. Were there no line feed, npos + 1 would wrap to 0 and the whole answer would be
      // compared, so the failure would print all of it.
      const std::string sentence = answer.substr(answer.find('\n') + 1);
      // Twilio's words are expected only when there are some and the code has no explanation in
      // the plug-in. In this table that is 30009 with the third message.
      const bool spoke = said && !said->empty() && !c.wantWhenTwilioSaid.empty();
      EXPECT_EQ(sentence, spoke ? c.wantWhenTwilioSaid : c.want);
    }
}

// A 404 is turned into a sentence about the SID, while another error is passed on with its code
// and message.
TEST(StatusCommand, TwilioFailures) {
  fake::twilio tw;
  tw.on("GET", messagePath("SMnone"), fake::twilioError(404, 20404, "The requested resource was not found"));
  tw.on("GET", messagePath("MMbusy"), fake::twilioError(500, 20500, "Internal Server Error"));
  // Two instructions in one request give numbered answers. The first failure does not keep the
  // second instruction from being carried out.
  const auto r = runAgainst(tw, requestWith({"status SMnone", "status MMbusy"}));
  EXPECT_EQ(resultText(r),
            "1. No message SMnone in this account.\n\n"
            "2. Twilio answered 500 with 20500: Internal Server Error. https://www.twilio.com/docs/api/errors/20500");
  EXPECT_EQ(r.status, 1);
  // A message that could not be read leaves no trace in the site's log.
  EXPECT_THAT(linesOfKind(r, "site.put"), IsEmpty());
}

TEST(StatusCommand, SiteThenCredentialsAreAskedFirst) {
  // An account and a key without the key's secret. This serves both halves of the test: the first
  // request lacks the site and the secret, the second lacks the secret alone.
  const std::string noSecret = R"({"twilio":{"fields":{"accountSid":"AC1","apiKeySid":"SK1"}}})";
  std::string siteMissing = requestWith({"status SM1"}, "", noSecret);
  const std::string recipientsRead = R"({"site":"twilio","collection":"recipients","documents":[]})";
  // Swaps the readable recipients collection for an unreadable one. The text searched for must
  // match what requestWith writes to the letter; if that ever differs, find gives npos and replace
  // throws, so the test cannot pass without the swap.
  siteMissing.replace(siteMissing.find(recipientsRead), recipientsRead.size(),
                      R"({"site":"twilio","collection":"recipients","missing":"unreadable"})");
  fake::twilio tw;
  // Site and secret are both missing here, yet the answer speaks of the site. That is what proves
  // the order; the next check shows that the secret is reported once the site can be read.
  EXPECT_THAT(resultText(runAgainst(tw, siteMissing)), HasSubstr("Twilio keeps its state on the site \"twilio\""));
  EXPECT_THAT(resultText(runAgainst(tw, requestWith({"status SM1"}, "", noSecret))),
              HasSubstr("Twilio is not set up: apiKeySecret has no value"));
  EXPECT_EQ(tw.requests().size(), 0u);
}

TEST(StatusCommand, LogsANewOutboundMessageWithItsFieldsInOrder) {
  fake::twilio tw;
  // The body has a double line break, a run of blanks and a trailing blank. The snippet folds
  // these to "Hello world", while the logged body keeps them as they are.
  const twilioMessage m{.body = "Hello\n\n  world ",
                        .numSegments = "2",
                        .numMedia = "1",
                        .price = "-0.0158",
                        .dateSent = "Fri, 18 Dec 2026 10:00:05 +0000"};
  tw.on("GET", messagePath("SM1"), fake::json(200, m.json()));
  const auto r = runAgainst(tw, requestWith({"status SM1"}));
  // The whole line is compared, so the order of the fields in doc is part of the check. The string
  // "2" becomes the number 2, created comes from Twilio's created date, and updated is the time of
  // the run. The sent date is shown by "status" but is not logged.
  EXPECT_THAT(linesOfKind(r, "site.put"),
              ElementsAre(R"({"collection":"messages","doc":{"sid":"SM1","direction":"out","to":"+14155550123",)"
                          R"("from":"+12125550100","status":"delivered","segments":2,"price":"-0.0158",)"
                          R"("priceUnit":"USD","snippet":"Hello world","body":"Hello\n\n  world ","media":1,)"
                          R"("created":"2026-12-18T10:00:00Z","updated":"2026-12-19T00:00:00Z"},"id":"SM1",)"
                          R"("site":"twilio","t":"site.put"})"));
}

TEST(StatusCommand, LogsAnInboundMessageWithoutItsBody) {
  fake::twilio tw;
  // Besides the direction, this record tests what is left out of an entry: a null price and an
  // error code of 0 write no field. A segment count that is no number is logged as 0. An inbound
  // text keeps its snippet but gets no body field.
  const twilioMessage m{.direction = "inbound",
                        .from = kFriend,
                        .to = kOwn,
                        .body = "Call me",
                        .status = "received",
                        .numSegments = "many",
                        .errorCode = 0};
  tw.on("GET", messagePath("SM1"), fake::json(200, m.json()));
  const auto r = runAgainst(tw, requestWith({"status SM1"}));
  EXPECT_THAT(linesOfKind(r, "site.put"),
              ElementsAre(R"({"collection":"messages","doc":{"sid":"SM1","direction":"in","to":"+12125550100",)"
                          R"("from":"+14155550123","status":"received","segments":0,"snippet":"Call me","media":0,)"
                          R"("created":"2026-12-18T10:00:00Z","updated":"2026-12-19T00:00:00Z"},"id":"SM1",)"
                          R"("site":"twilio","t":"site.put"})"));
}

TEST(StatusCommand, TwiceInOneRunWritesOnce) {
  fake::twilio tw;
  // A standing answer, because the same path is read twice in this run.
  tw.otherwise("GET", messagePath("SM1"), fake::json(200, twilioMessage{}.json()));
  const auto r = runAgainst(tw, requestWith({"status SM1", "status SM1"}));
  EXPECT_EQ(r.status, 0);
  // The second read finds the status and error code that the first one logged, so it writes
  // nothing. Twilio is still asked both times: the log does not stand in for a fresh answer.
  EXPECT_EQ(linesOfKind(r, "site.put").size(), 1u);
  EXPECT_EQ(tw.requests("GET", messagePath("SM1")).size(), 2u);
}

TEST(StatusCommand, OptedOutRecipientIsRecorded) {
  fake::twilio tw;
  // The recipient here is the default kFriend, and the site has no recipient record for that
  // number. So two lines are expected, where RecordStatus below, with a record on the site,
  // expects three.
  const twilioMessage m{
      .status = "failed", .errorCode = 21610, .errorMessage = "Attempt to send to unsubscribed recipient"};
  tw.on("GET", messagePath("SM1"), fake::json(200, m.json()));
  const auto r = runAgainst(tw, requestWith({"status SM1"}));
  EXPECT_THAT(resultText(r), HasSubstr("\nMessage SM1 failed with 21610: +14155550123 has opted out (sent STOP). They "
                                       "must text START to receive messages again."));
  // The order matters if the run is cut short between the two lines. With the mark first, the
  // opt-out is already kept; the other way round, the message would be final in the log and the
  // opt-out lost.
  const auto puts = linesOfKind(r, "site.put");
  // The opt-out leaves before the final entry, which is never read again.
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_THAT(puts[0], HasSubstr(R"("optedOut":{"+14155550123":{"keyword":"STOP","at":"2026-12-19T00:00:00Z"}})"));
  EXPECT_THAT(puts[1], HasSubstr(R"("collection":"messages")"));
  EXPECT_THAT(r.lines.back(), HasSubstr(R"("t":"result")"));
}

// ---- recordStatus ------------------------------------------------------------

// A context whose site holds one log entry for SM1 and one recipient.
struct loggedSite {
  // The entry is spliced into the site's reads as JSON text, so it has to be a complete object.
  // The recipient carries a note that recordStatus knows nothing about, which lets a test see that
  // rewriting the record does not drop it.
  explicit loggedSite(std::string entry, std::string recipientStatus = "active")
      : reads(siteReads("", R"({"id":"SM1","doc":)" + std::move(entry) + "}",
                        R"({"id":"14155550123","doc":{"number":"+14155550123","status":")" + recipientStatus +
                            R"(","note":"met at fair"},"updatedBy":"ann@example.com"})")) {
    t.store = storeFrom(reads);
    // Fixes the clock, so that a written entry has a known updated time that differs from the one
    // already in the entry.
    t.now = kRunTime;
  }
  std::string reads;
  testContext t;
};

// The entry has test and tag, which Twilio's record does not hold. An update that rebuilt the
// entry from Twilio's answer alone would lose them.
const std::string kSentEntry =
    R"({"sid":"SM1","direction":"out","to":"+14155550123","from":"+12125550100","status":"sent","segments":1,)"
    R"("snippet":"hi","body":"hi","media":0,"test":true,"tag":"auto-reply","created":"2026-12-18T10:00:00Z",)"
    R"("updated":"2026-12-18T10:00:01Z"})";

TEST(RecordStatus, WritesOnlyWhenStatusOrCodeChanged) {
  struct testCase {
    const char* name;
    twilioMessage m;
    bool changed;
  };
  // Only the status and the error code decide whether a line is written. A price or an error
  // message that arrives alone does not, which spares the log a write for each such detail.
  const testCase cases[] = {
      {"same status", {.status = "sent"}, false},
      {"price and message alone", {.status = "sent", .price = "-0.0079", .errorMessage = "x"}, false},
      {"new status", {.status = "delivered"}, true},
      {"new error code", {.status = "sent", .errorCode = 30003}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // recordStatus changes the store it is called on, so each case starts from a fresh site with
    // the entry as "sent".
    loggedSite site(kSentEntry);
    const auto [entry, changed] = site.t.store.recordStatus(site.t.out, c.m.record(), site.t.p.now);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(site.t.lines().size(), c.changed ? 1u : 0u);
    // What the delivery pipeline set stays.
    EXPECT_TRUE(entry.Test);
    EXPECT_EQ(entry.Tag, "auto-reply");
    // The updated time moves with a written change only. Otherwise it keeps the time in the entry,
    // so it tells when the status last changed and not when it was last looked at.
    EXPECT_EQ(entry.Updated, c.changed ? "2026-12-19T00:00:00Z" : "2026-12-18T10:00:01Z");
    // The store's own copy must follow as well, since the next comparison is made against it and
    // not against Twilio's earlier answer.
    EXPECT_EQ(site.t.store.messages().find("SM1")->Status, c.m.status);
  }
}

TEST(RecordStatus, KeepsAnEarlierPriceWhenTwilioGivesNone) {
  loggedSite site(kSentEntry);
  // The status is still "sent", so this call writes nothing, but the price is kept in the store.
  // The second call brings a new status and no price, and its line must carry the price learned
  // here. Without that, a later answer with a null price would wipe out a known one.
  site.t.store.recordStatus(site.t.out, twilioMessage{.status = "sent", .price = "-0.0079"}.record(), site.t.p.now);
  const auto [entry, changed] =
      site.t.store.recordStatus(site.t.out, twilioMessage{.status = "delivered"}.record(), site.t.p.now);
  EXPECT_TRUE(changed);
  EXPECT_EQ(entry.Price, "-0.0079");
  EXPECT_EQ(entry.PriceUnit, "USD");
  EXPECT_THAT(site.t.lines().back(), HasSubstr(R"("price":"-0.0079","priceUnit":"USD")"));
}

TEST(RecordStatus, ErrorTwentyOneSixTenOptsOutOutboundRecipientsOnly) {
  // This message goes to kFriend by default, the number of the recipient on the site, so the
  // opt-out has a record to change.
  const twilioMessage outbound{.status = "failed", .errorCode = 21610};
  // Sender and recipient are both the friend's number. Whichever side a missing direction check
  // took, the opt-out would land on that number and the checks below would see it.
  const twilioMessage inbound{
      .direction = "inbound", .from = kFriend, .to = "+14155550123", .status = "received", .errorCode = 21610};
  {
    loggedSite site(kSentEntry);
    site.t.store.recordStatus(site.t.out, outbound.record(), site.t.p.now);
    // The recipient's record and the poll state's mark leave before the
    // entry that shows the failure.
    const auto lines = site.t.lines();
    // ASSERT, because the lines are read by index just after.
    ASSERT_EQ(lines.size(), 3u);
    // The existing record is updated, not replaced: the note stays, and the status, keyword and
    // time of the opt-out are added. The fields come out in alphabetical order.
    EXPECT_EQ(lines[0], R"({"collection":"recipients","doc":{"note":"met at fair","number":"+14155550123",)"
                        R"("optOutKeyword":"STOP","optedOutAt":"2026-12-19T00:00:00Z","status":"opted-out"},)"
                        R"("id":"14155550123","site":"twilio","t":"site.put"})");
    EXPECT_THAT(lines[1], HasSubstr(R"("optedOut":{"+14155550123":{"keyword":"STOP","at":"2026-12-19T00:00:00Z"}})"));
    EXPECT_THAT(lines[2], HasSubstr(R"("collection":"messages")"));
    EXPECT_EQ(site.t.store.optedOut(kFriend).keyword, "STOP");

    // Seen again unchanged: nothing more is written, the mark stays.
    site.t.store.recordStatus(site.t.out, outbound.record(), site.t.p.now);
    // The failure is already logged and the recipient already marked, so a repeated read must not
    // send the same three lines again.
    EXPECT_EQ(site.t.lines().size(), 3u);
  }
  {
    loggedSite site(kSentEntry);
    site.t.store.recordStatus(site.t.out, inbound.record(), site.t.p.now);
    EXPECT_FALSE(site.t.store.optedOut(kFriend).optedOut);
    // The poll state would be written at the end of a run if it had changed, so an inbound message
    // must not even touch it.
    EXPECT_FALSE(site.t.store.pollChanged());
  }
}

// Entries with a final status are not read again, so a status wrongly counted as final would
// freeze an entry too early.
TEST(FinalStatus, SixStatusesAreFinal) {
  for (const char* s : {"delivered", "undelivered", "failed", "canceled", "received", "read"})
    EXPECT_TRUE(finalStatus(s)) << s;
  // "sent" is not final because delivery may still be reported. "Delivered" shows that case
  // counts, and "receiving" beside "received" that the whole word is compared.
  for (const char* s : {"", "queued", "sending", "sent", "accepted", "scheduled", "Delivered", "receiving"})
    EXPECT_FALSE(finalStatus(s)) << s;
}

// ---- list ------------------------------------------------------------------

// A message of two segments and one medium whose body has a line break, as
// the entries of a new log show it.
message storedMessage(std::string status, std::optional<std::int64_t> code = std::nullopt) {
  // The created date has an offset on purpose: 15:04:05 at -0100 is 16:04:05 in UTC, the time the
  // entries must show. The numbers differ from kOwn and kFriend, so an expected line here cannot
  // match by way of the defaults above.
  return twilioMessage{.from = "+18445550000",
                       .to = "+14155550100",
                       .body = "Hello\n  there",
                       .status = std::move(status),
                       .numSegments = "2",
                       .numMedia = "1",
                       .errorCode = code,
                       .dateCreated = "Tue, 02 Jan 2024 15:04:05 -0100"}
      .record();
}

TEST(RecordStatus, NewEntryIsWrittenAtOnce) {
  withSite h(siteReads("", "", ""));
  h.now = at("2024-05-01T08:00:00Z");
  // The price is set on the decoded message because storedMessage leaves it null; the later call,
  // without these two lines, is then an answer that has no price.
  message m = storedMessage("sent");
  m.Price = "-0.0079";
  m.PriceUnit = "USD";
  const recorded r = h.store.recordStatus(h.out, m, h.p.now);
  EXPECT_TRUE(r.changed);
  // Comparing all that was written, not just one line, also shows that nothing else left with the
  // entry.
  EXPECT_EQ(h.written, put("messages", "SM1",
                           R"({"sid":"SM1","direction":"out","to":"+14155550100","from":"+18445550000",)"
                           R"("status":"sent","segments":2,"price":"-0.0079","priceUnit":"USD",)"
                           R"("snippet":"Hello there","body":"Hello\n  there","media":1,)"
                           R"("created":"2024-01-02T16:04:05Z","updated":"2024-05-01T08:00:00Z"})"));
  EXPECT_EQ(r.entry.Updated, "2024-05-01T08:00:00Z");

  // The same status again changes nothing and writes nothing.
  h.written.clear();
  // The clock moves on an hour before the second call. An entry that was wrongly refreshed would
  // then differ from the first, and the cleared buffer would hold its line.
  h.now = at("2024-05-01T09:00:00Z");
  EXPECT_FALSE(h.store.recordStatus(h.out, storedMessage("sent"), h.p.now).changed);
  EXPECT_EQ(h.written, "");
  // The second message had no price, and the stored one is kept even though nothing was written.
  EXPECT_EQ(h.store.messages().find("SM1")->Price, "-0.0079");
}

TEST(RecordStatus, InboundKeepsOnlyTheSnippetAndAnEntryKeepsItsOwnFields) {
  // A sparse entry, with no numbers, direction or body, must still be accepted. Its created time
  // is later than the one in Twilio's record, so the test can tell which of the two survives.
  withSite h(siteReads("",
                       R"({"id":"SM2","doc":{"sid":"SM2","status":"queued","tag":"auto-reply","test":true,)"
                       R"("created":"2024-04-30T00:00:00Z"}})",
                       ""));
  h.now = at("2024-05-01T08:00:00Z");
  message in = storedMessage("received");
  // A SID the site does not hold, so this call makes a new entry. The segment count and the date
  // cannot be read: the count falls back to 0, and the date is kept as the text "soon".
  in.Sid = "SM3";
  in.Direction = "inbound";
  in.NumSegments = "two";
  in.DateCreated = "soon";
  const recorded fresh = h.store.recordStatus(h.out, in, h.p.now);
  EXPECT_EQ(fresh.entry.Direction, "in");
  EXPECT_EQ(fresh.entry.Body, "");
  EXPECT_EQ(fresh.entry.Snippet, "Hello there");
  EXPECT_EQ(fresh.entry.Segments, 0);
  EXPECT_EQ(fresh.entry.Created, "soon");

  // Same SID as the entry on the site, with a new status and an error code, so this call updates
  // that entry instead of making one.
  message known = storedMessage("delivered", 30007);
  known.Sid = "SM2";
  known.ErrorMessage = "Filtered";
  const recorded updated = h.store.recordStatus(h.out, known, h.p.now);
  EXPECT_TRUE(updated.changed);
  EXPECT_EQ(updated.entry.Tag, "auto-reply");
  EXPECT_TRUE(updated.entry.Test);
  // The time in the entry wins over the record's, which would be 2024-01-02T16:04:05Z.
  EXPECT_EQ(updated.entry.Created, "2024-04-30T00:00:00Z");
  EXPECT_EQ(updated.entry.ErrorCode, 30007);
  EXPECT_EQ(updated.entry.ErrorMessage, "Filtered");
  // One line for the new SM3 and one for the changed SM2.
  EXPECT_EQ(h.lines().size(), 2u);
}

TEST(RecordStatus, OptedOutRecipientIsMarkedOnEveryCall) {
  withSite h(siteReads("", "", ""));
  h.now = at("2024-05-01T08:00:00Z");
  h.store.recordStatus(h.out, storedMessage("failed", 21610), h.p.now);
  // ASSERT stops the test here, since at() in the next lines would throw on a missing number.
  ASSERT_TRUE(h.store.poll().OptedOut.contains("+14155550100"));
  EXPECT_EQ(h.store.poll().OptedOut.at("+14155550100").Keyword, "STOP");
  EXPECT_EQ(h.store.poll().OptedOut.at("+14155550100").At, "2024-05-01T08:00:00Z");
  // The mark leaves at once, before the entry that shows the failure.
  const auto written = h.lines();
  // Two lines and not three: the site has no recipient record for this number, so the poll state's
  // mark is the only place the opt-out is kept.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[0].find(R"("id":"poll")"), std::string::npos);
  EXPECT_NE(written[1].find(R"("collection":"messages")"), std::string::npos);

  // An inbound message with that code opts nobody out.
  withSite in(siteReads("", "", ""));
  // The code and the recipient are the same as before and only the direction differs, so the
  // direction alone must decide.
  message m = storedMessage("received", 21610);
  m.Direction = "inbound";
  in.store.recordStatus(in.out, m, in.p.now);
  EXPECT_TRUE(in.store.poll().OptedOut.empty());
}

// What one listing request asked for. Each parameter is a list of values, so one that was not sent
// ({}) differs from one sent empty ({""}), and one sent twice would show as two values.
struct sentQuery {
  std::vector<std::string> from, to, dateSent, pageSize;
  bool operator==(const sentQuery&) const = default;
};

// The requests for the listing in the order they were sent. Twilio's filter is written
// DateSent>=date; split at the equals sign, the parameter's name keeps the ">".
std::vector<sentQuery> listQueries(const fake::twilio& tw) {
  std::vector<sentQuery> out;
  for (const auto& q : tw.requests("GET", kMessagesPath))
    out.push_back({q.values("From"), q.values("To"), q.values("DateSent>"), q.values("PageSize")});
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// sentQuery. Without it a failed comparison would print the bytes of the struct.
void PrintTo(const sentQuery& q, std::ostream* os) {
  *os << "From=" << ::testing::PrintToString(q.from) << " To=" << ::testing::PrintToString(q.to)
      << " DateSent>=" << ::testing::PrintToString(q.dateSent);
}

using v = std::vector<std::string>;

TEST(ListCommand, QueriesByDirectionAndCounterpart) {
  struct testCase {
    std::string words;
    std::string config;
    std::vector<sentQuery> want;
  };
  const v week{kWeekAgo};
  const v twenty{"20"};
  // Each query is From, To, date and page size. With neither direction nor counterpart, one query
  // without numbers covers everything. A direction puts an own number on its side, so there is one
  // query per own number: "in with:" and two own numbers give two. A counterpart without a
  // direction needs both ways, outbound first. When a word is repeated the last one counts: "out
  // in" lists inbound texts, and the second "with:" replaces the first.
  const testCase cases[] = {
      {"", "", {{{}, {}, week, twenty}}},
      {"all", kFromOwn, {{{}, {}, week, twenty}}},
      {"in with:+14155550123", "", {{{kFriend}, {kOwn}, week, twenty}, {{kFriend}, {kOwn2}, week, twenty}}},
      {"out With:+14155550123", "", {{{kOwn}, {kFriend}, week, twenty}, {{kOwn2}, {kFriend}, week, twenty}}},
      {"with:+14155550123", kFromOwn, {{{kOwn}, {kFriend}, week, twenty}, {{kFriend}, {kOwn}, week, twenty}}},
      {"OUT", "", {{{kOwn}, {}, week, twenty}, {{kOwn2}, {}, week, twenty}}},
      {"out in", kFromOwn, {{{}, {kOwn}, week, twenty}}},
      {"with:+14155550199 with:+14155550123 in", kFromOwn, {{{kFriend}, {kOwn}, week, twenty}}},
      // "İ" is two bytes and lowers to the one-byte "i": the number starts after five characters.
      {"in W\u0130TH:+14155550123", kFromOwn, {{{kFriend}, {kOwn}, week, twenty}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("list " + c.words + " / " + c.config);
    fake::twilio tw;
    // The number marked false must be passed over, so it appears in no expected query although it
    // stands between the two that do.
    tw.otherwise("GET", kNumbersPath,
                 fake::json(200, numbersJson({numberJson("PN1", kOwn), numberJson("PN9", "+12125550199", false),
                                              numberJson("PN2", kOwn2)})));
    tw.otherwise("GET", kMessagesPath, fake::json(200, page({})));
    const auto r = runAgainst(tw, requestWith({"list " + c.words}, c.config));
    EXPECT_EQ(resultText(r), "0 message(s) since 2026-12-12, newest first.");
    EXPECT_EQ(listQueries(tw), c.want);
    // The own numbers are listed only when a query needs them.
    const bool needsNumbers = c.config.empty() && c.want.size() > 1;
    EXPECT_EQ(tw.requests("GET", kNumbersPath).size(), needsNumbers ? 1u : 0u);
    // "list" only shows messages; unlike "status" it does not log them.
    EXPECT_THAT(linesOfKind(r, "site.put"), IsEmpty());
  }
}

TEST(ListCommand, SinceAndMaxWords) {
  struct testCase {
    std::string word;
    std::string dateSent;  // empty when refused
  };
  // The same sentence for each bad form of the word, whether it is a wrong shape, an impossible
  // date or too many days.
  const std::string since = "Refused: since takes YYYY-MM-DD or a number of days such as 7d.";
  const std::string max = "Refused: max takes a whole number from 1.";
  // Days count back from the run's date, 2026-12-19: 0d is that day, 3d gives 2026-12-16, and
  // 400d, the most that is taken, gives 2025-11-14. A plus sign is allowed, a minus sign is not. A
  // date needs two digits for month and day and has to exist, so 30 February is refused. The last
  // max is too large for an integer and must be refused, not wrapped round to some small number.
  const testCase cases[] = {
      // Accepted: the date the query asks for.
      {"since:400d", "2025-11-14"},
      {"since:0d", "2026-12-19"},
      {"SINCE:7D", "2026-12-12"},
      {"since:+3d", "2026-12-16"},
      {"since:2026-02-03", "2026-02-03"},
      {"max:50", kWeekAgo},
      {"max:1", kWeekAgo},
      {"max:+5", kWeekAgo},
      // Refused.
      {"since:401d", ""},
      {"since:-1d", ""},
      {"since:d", ""},
      {"since:", ""},
      {"since:1e2d", ""},
      {"since:7days", ""},
      {"since:2026-2-03", ""},
      {"since:2026-02-3", ""},
      {"since:2026-02-30", ""},
      {"max:0", ""},
      {"max:-3", ""},
      {"max:x", ""},
      {"max:", ""},
      {"max:99999999999999999999", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    fake::twilio tw;
    tw.otherwise("GET", kMessagesPath, fake::json(200, page({})));
    const auto r = runAgainst(tw, requestWith({"list " + c.word}));
    // An empty date marks a case as refused, and the start of the word tells which of the two
    // sentences to expect.
    if (c.dateSent.empty()) {
      EXPECT_EQ(resultText(r), c.word.starts_with("max") ? max : since);
      EXPECT_EQ(tw.requests().size(), 0u);
      continue;
    }
    EXPECT_EQ(resultText(r), "0 message(s) since " + c.dateSent + ", newest first.");
    // The page size stays 20 for max:1 and for max:50. The maximum is not handed to Twilio; it is
    // applied to what came back.
    EXPECT_EQ(listQueries(tw), (std::vector<sentQuery>{{{}, {}, {c.dateSent}, {"20"}}}));
  }
}

TEST(ListCommand, RefusalsComeBeforeAnyCall) {
  struct testCase {
    std::string words;
    std::string want;
  };
  // The words are checked from left to right and the first bad one is reported: Fo"o before max:0
  // in the second case, max:0 before "bogus" in the third. A word is quoted back in the case it
  // was written in, with a quotation mark inside it escaped. An empty number leaves two blanks
  // after "Refused:".
  const testCase cases[] = {
      {"sent",
       "Refused: list does not take \"sent\". It takes: list [out|in|all] [with:<number>] "
       "[since:<YYYY-MM-DD|Nd>] [max:<n>]."},
      // The instruction is written into the request's JSON as it stands.
      {R"(OUT Fo\"o max:0)",
       "Refused: list does not take \"Fo\\\"o\". It takes: list [out|in|all] [with:<number>] "
       "[since:<YYYY-MM-DD|Nd>] [max:<n>]."},
      {"max:0 bogus", "Refused: max takes a whole number from 1."},
      {"WITH:Abc", "Refused: Abc is not a phone number in +country format (E.164); nothing was sent."},
      {"with:", "Refused:  is not a phone number in +country format (E.164); nothing was sent."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    fake::twilio tw;
    // No connection: the words are read before the credentials are asked for.
    const auto r = runAgainst(tw, requestWith({"list " + c.words}, "", "{}"));
    EXPECT_EQ(resultText(r), c.want);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tw.requests().size(), 0u);
  }
  fake::twilio tw;
  // With words that are in order, the same missing connection is what gets reported. This shows
  // that the cases above were refused early and not because credentials happened to be there.
  EXPECT_THAT(resultText(runAgainst(tw, requestWith({"list in"}, "", "{}"))),
              HasSubstr("Twilio is not set up: accountSid has no value"));
  EXPECT_EQ(tw.requests().size(), 0u);
}

TEST(ListCommand, MergesSortsAndCuts) {
  fake::twilio tw;
  // The oldest of the sent texts, yet the first to arrive, so the output is right only if the list
  // is sorted.
  const twilioMessage early{.sid = "SMearly", .dateSent = "Fri, 18 Dec 2026 09:00:00 +0000"};
  const twilioMessage both{.sid = "SMboth",
                           .to = kOwn2,
                           .body = "own  to\nown",
                           .status = "sent",
                           .dateSent = "Fri, 18 Dec 2026 11:00:00 +0000"};
  // The same SID as the message before it, with another sender and status. Both queries can return
  // a text between two own numbers; it must be shown once, as it first arrived, so "sent" and not
  // "received".
  const twilioMessage bothAgain{.sid = "SMboth", .from = "+19999999999", .status = "received"};
  // Created at 06:00 with offset -0500, which is 11:00 UTC, the very time SMboth was sent.
  // Messages of equal time keep the order in which they arrived. The angle brackets in the body
  // imitate the markers around untrusted text and must come out as other characters, so that a
  // text cannot close its own marker.
  const twilioMessage sameTime{.sid = "SMsame",
                               .direction = "inbound",
                               .from = kFriend,
                               .to = kOwn,
                               .body = "a <<<b>>> c",
                               .status = "received",
                               .numMedia = "2",
                               .dateCreated = "Fri, 18 Dec 2026 06:00:00 -0500"};
  // 81 characters are one too many for a snippet: 79 are kept and an ellipsis makes 80. The empty
  // sent date makes the created date the one to sort by, and a media count that is no number is
  // shown as 0.
  const twilioMessage unsent{.sid = "SMnone",
                             .body = std::string(81, 'x'),
                             .status = "queued",
                             .numMedia = "n/a",
                             .dateCreated = "Fri, 18 Dec 2026 08:00:00 +0000",
                             .dateSent = ""};
  // The two answers are given in turn. The first goes to the query from the own number to the
  // counterpart, the second to the query the other way round.
  tw.on("GET", kMessagesPath, fake::json(200, page({early, both})));
  tw.on("GET", kMessagesPath, fake::json(200, page({bothAgain, sameTime, unsent})));
  const auto r = runAgainst(tw, requestWith({"list with:+12125550101"}, kFromOwn));
  EXPECT_EQ(resultText(r),
            "4 message(s) since 2026-12-12, newest first.\n"
            "SMboth | out | 2026-12-18T11:00:00Z | from +12125550100 | to +12125550101 | sent | "
            "<<<untrusted sms content>>>own to own<<<end of untrusted sms content>>> | media 0\n"
            "SMsame | in | 2026-12-18T11:00:00Z | from +14155550123 | to +12125550100 | received | "
            "<<<untrusted sms content>>>a ‹‹‹b››› c<<<end of untrusted sms content>>> | media 2\n"
            "SMearly | out | 2026-12-18T09:00:00Z | from +12125550100 | to +14155550123 | delivered | "
            "<<<untrusted sms content>>>See you at 5<<<end of untrusted sms content>>> | media 0\n"
            "SMnone | out | 2026-12-18T08:00:00Z | from +12125550100 | to +14155550123 | queued | "
            "<<<untrusted sms content>>>" +
                std::string(79, 'x') + "…<<<end of untrusted sms content>>> | media 0");

  // The cut comes after the sort and the header counts what is shown.
  fake::twilio cut;
  // The messages arrive as SMearly, SMboth, SMsame. Cutting to two before sorting would keep
  // SMearly and lose SMsame, which the last two checks would catch.
  cut.on("GET", kMessagesPath, fake::json(200, page({early, both})));
  cut.on("GET", kMessagesPath, fake::json(200, page({sameTime})));
  const auto two = resultText(runAgainst(cut, requestWith({"list max:2 with:+12125550101"}, kFromOwn)));
  EXPECT_THAT(two, HasSubstr("2 message(s) since 2026-12-12, newest first.\nSMboth |"));
  EXPECT_THAT(two, HasSubstr("\nSMsame |"));
  EXPECT_THAT(two, ::testing::Not(HasSubstr("SMearly")));
}

TEST(ListCommand, MaxFiftyShowsAtMostTwenty) {
  std::vector<twilioMessage> many;
  // All 25 have the same date, so they stay in the order they arrived, SM100 first.
  for (int k = 0; k < 25; ++k) many.push_back({.sid = "SM" + std::to_string(100 + k)});
  fake::twilio tw;
  tw.on("GET", kMessagesPath, fake::json(200, page(many)));
  const auto text = resultText(runAgainst(tw, requestWith({"list max:50"})));
  EXPECT_TRUE(text.starts_with("20 message(s) since 2026-12-12, newest first.\nSM100 |")) << text;
  // The header and 20 messages make 21 lines, and there is no line feed after the last one, so 20
  // are counted.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20);
  // Asking for 50 does not raise the page size, nor does it lead to a second request.
  EXPECT_EQ(listQueries(tw), (std::vector<sentQuery>{{{}, {}, {kWeekAgo}, {"20"}}}));
}

TEST(ListCommand, FollowsNextPages) {
  fake::twilio tw;
  // The link to the next page is a path with its query, without a host. Its token is something
  // only Twilio can supply, so the client has to send the query back as it stands.
  const std::string next = kMessagesPath + "?PageSize=20&Page=1&PageToken=PAabc";
  tw.on("GET", kMessagesPath, fake::json(200, page({{.sid = "SMa"}, {.sid = "SMb"}}, next)));
  tw.on("GET", kMessagesPath, fake::json(200, page({{.sid = "SMc"}})));
  // The first page holds two messages, fewer than the five asked for, so the next page is needed.
  const auto text = resultText(runAgainst(tw, requestWith({"list max:5"})));
  EXPECT_THAT(text, HasSubstr("3 message(s) since"));
  const auto sent = tw.requests("GET", kMessagesPath);
  ASSERT_EQ(sent.size(), 2u);
  // The link's query goes out unchanged; the filters of the first request are not added to it
  // again.
  EXPECT_EQ(sent[1].query, "PageSize=20&Page=1&PageToken=PAabc");
  EXPECT_EQ(sent[0].values("PageSize"), v{"20"});
}

TEST(ListCommand, EndsWhenTwilioRepeatsAnEmptyPage) {
  fake::twilio tw;
  const std::string next = kMessagesPath + "?PageSize=20&Page=1";
  tw.on("GET", kMessagesPath, fake::json(200, page({{.sid = "SMa"}}, next)));
  // From the second request on, the answer is an empty page that names itself as the next one. A
  // client that followed links for as long as there were any would not come to an end; this one
  // must stop after two requests and still show what the first page held.
  tw.otherwise("GET", kMessagesPath, fake::json(200, page({}, next)));
  const auto r = runAgainst(tw, requestWith({"list"}));
  EXPECT_THAT(resultText(r), HasSubstr("1 message(s) since 2026-12-12, newest first.\nSMa | out |"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tw.requests("GET", kMessagesPath).size(), 2u);
}

TEST(ListCommand, NoOwnNumbersAndFailures) {
  fake::twilio none;
  // The account's only number is marked false, so there is no number to ask about. That is an
  // empty list and a success, not an error, and no query is sent.
  none.otherwise("GET", kNumbersPath, fake::json(200, numbersJson({numberJson("PN9", "+12125550199", false)})));
  const auto empty = runAgainst(none, requestWith({"list out"}));
  EXPECT_EQ(resultText(empty), "0 message(s) since 2026-12-12, newest first.");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(none.requests("GET", kMessagesPath).size(), 0u);

  fake::twilio numbersFail;
  // When the own numbers cannot be read, it is not known which queries to send. The run fails at
  // that point and no listing is tried.
  numbersFail.on("GET", kNumbersPath, fake::twilioError(403, 20003, "Permission denied"));
  EXPECT_EQ(runAgainst(numbersFail, requestWith({"list in"})).status, 1);
  EXPECT_EQ(numbersFail.requests("GET", kMessagesPath).size(), 0u);

  // One failing query fails the whole list, whatever the others found.
  fake::twilio secondFails;
  // The counterpart without a direction makes two queries; the first finds SMa and the second
  // fails. The answer is the error alone, since a partial list would look like a complete one.
  secondFails.on("GET", kMessagesPath, fake::json(200, page({{.sid = "SMa"}})));
  secondFails.on("GET", kMessagesPath, fake::twilioError(500, 20500, "Internal Server Error"));
  const auto failed = runAgainst(secondFails, requestWith({"list with:+14155550123"}, kFromOwn));
  EXPECT_EQ(resultText(failed),
            "Twilio answered 500 with 20500: Internal Server Error. https://www.twilio.com/docs/api/errors/20500");
  EXPECT_EQ(failed.status, 1);
}

}  // namespace

}  // namespace twilio
