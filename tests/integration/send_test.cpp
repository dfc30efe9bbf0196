// "sms" and "mms" end to end against the local fake: the guards in their
// order, dry runs, real sends with their lines, the day's caps, media checks
// and the sentences for failed sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "run_harness.h"
#include "send/deliver.h"
#include "test_context.h"

namespace twilio {

namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Tests script the answer to a create under this path and read the sent creates back from it
// through creations(), so both sides must use the same constant; an answer under another path
// would leave the create unscripted.
const std::string kMessagesPath = kAccountRoot + "/Messages.json";
const std::string kOwn = "+14155550100";       // on the allowlist
// The 844 prefix makes this a toll-free number, and the segment tests depend on that: from it a
// segment holds 152 GSM-7 or 66 UCS-2 units, against 153 and 67 from a local number. Replacing it
// with a local number would change the expected counts.
const std::string kTollFree = "+18445551234";  // the sending number
const std::string kService = "MG0123456789abcdef0123456789abcdef";
const std::string kToday = "2026-12-19";
// The expected lines spell out this time and kToday, so both must agree with the harness's
// kRunTime. It is exactly midnight UTC, which is why kRunTime minus one second already belongs to
// 2026-12-18 in the cap test.
const std::string kNow = "2026-12-19T00:00:00Z";

// An sms instruction as a JSON string's contents.
std::string sms(const std::string& to, const std::string& body) { return "sms\\nTo: " + to + "\\n\\n" + body; }

// Builds the contents of a JSON string, so each line break is a backslash and an n rather than a
// real newline. Two media give "mms\nTo: +14155550100\nMedia: a\nMedia: b\n\n", in the order of
// the vector. The blank line before the body stays even when the body is empty.
std::string mms(const std::string& to, const std::vector<std::string>& media, const std::string& body = "") {
  std::string out = "mms\\nTo: " + to;
  for (const auto& m : media) out += "\\nMedia: " + m;
  return out + "\\n\\n" + body;
}

// Config members: the toll-free sender, the own cell on the allowlist, send
// mode, and more members when given.
std::string sendConfig(const std::string& more = "") {
  // Yields bare members without the outer braces, so a caller that needs a whole object adds them,
  // as the DeliverTest cases do. The text in more must not begin with a comma, since one is put in
  // front of it.
  return R"("mode":"send","fromNumber":")" + kTollFree + R"(","sendAllowlist":[")" + kOwn + R"("])" +
         (more.empty() ? "" : "," + more);
}

// Differs from sendConfig only in leaving out "mode". The tests using it thereby also check that a
// configuration naming no mode sends nothing.
std::string dryConfig(const std::string& more = "") {
  return R"("fromNumber":")" + kTollFree + R"(","sendAllowlist":[")" + kOwn + R"("])" +
         (more.empty() ? "" : "," + more);
}

// Twilio's answer to a create: a fresh record, not yet sent or priced.
std::string created(const std::string& sid, const std::string& status = "queued") {
  // The sender in the answer is kTollFree whatever sender the test configures, so a test about
  // another sender must read the request or the configuration, not this record. A test that needs
  // a missing or different "from" builds its own messageRecord.
  return fake::messageRecord{
      .sid = sid, .from = kTollFree, .status = status, .dateCreated = "Sat, 19 Dec 2026 00:00:00 +0000"}
      .json();
}

// A media file as a host answers a HEAD request for it.
fake::answer mediaFile(const std::string& type, std::size_t length) {
  // The size under test comes from the body itself: a length of 1000 gives 1000 letters, and the
  // length announced for the file follows from them. The content type is set afterwards because it
  // replaces the one fake::json starts with.
  fake::answer a = fake::json(200, std::string(length, 'x'));
  a.contentType = type;
  return a;
}

// Wraps a state document in the form in which the site returns it, under the ID "poll". The result
// goes into the first argument of siteReads, which holds the "state" collection.
std::string pollDoc(const std::string& body) { return R"({"id":"poll","doc":)" + body + "}"; }

// The lines of a run without the first (progress) and last (result) line.
std::vector<std::string> middle(const runResult& r) {
  // With fewer than two lines, begin() + 1 would pass end() - 1 and the range would be invalid. A
  // run of exactly two lines gives an empty vector, which means that it wrote no state, no log
  // entry and no event.
  if (r.lines.size() < 2) return {};
  return {r.lines.begin() + 1, r.lines.end() - 1};
}

// The poll-state lines of a run, in order.
std::vector<std::string> pollLines(const runResult& r) {
  // Keeps the order of writing, because the failure tests compare the count before the create with
  // the count after it: first "sentToday":1, then "sentToday":0.
  std::vector<std::string> out;
  for (const auto& l : r.lines)
    if (l.find(R"("id":"poll")") != std::string::npos) out.push_back(l);
  return out;
}

// Compares raw text, so a needle must follow the key order and spacing of the written JSON. Ending
// one with a comma, as in "sentToday":1, keeps it from matching a longer number such as 10.
bool anyLineHas(const runResult& r, std::string_view needle) {
  for (const auto& l : r.lines)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

// Gives each test one fake Twilio that lives across all its runs, while the site state is passed
// in anew for every run. A count or opt-out written by one run is therefore unknown to the next
// unless the test puts it into sites; the fake's request log, by contrast, keeps growing.
class SendTest : public ::testing::Test {
 protected:
  // By default the three site collections are readable but empty, which differs from a site that
  // cannot be read. The work items share one run, so a later item sees the counts and opt-outs an
  // earlier one left in memory.
  runResult runWith(const std::vector<std::string>& work, const std::string& config,
                    const std::string& sites = siteReads("", "", ""), timePoint now = kRunTime) {
    return runAgainst(tw, requestWithSites(work, config, sites), now);
  }

  // Returns the creates since the start of the test, not since the last run. A test with several
  // runs must compare against that total.
  std::vector<fake::request> creations() const { return tw.requests("POST", kMessagesPath); }

  fake::twilio tw;
};

// ---- dry runs and real sends -------------------------------------------------------

TEST_F(SendTest, ADryRunDescribesTheTextAndOnlyRollsTheDay) {
  // The body already ends in a period, so the footer follows after a single blank. The one line
  // between progress and result is the state write for the new day: its counts stay at zero, and
  // neither a log entry nor a "sent" event appears.
  const auto r = runWith({sms(kOwn, "Hello there.")}, dryConfig());
  EXPECT_EQ(resultText(r),
            "Dry run: would send SMS to +14155550100 from +18445551234, 1 segment(s), GSM-7; nothing was sent.\n"
            "As sent: Hello there. Reply STOP to opt out.");
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(
      middle(r),
      ElementsAre(
          R"({"collection":"state","doc":{"inboundSeen":{},"dayKey":")" + kToday +
          R"(","sentToday":0,"sentTodayByNumber":{},"optedOut":{},"firstMessageSent":{}},"id":"poll","site":"twilio","t":"site.put"})"
          "\n"));
  EXPECT_THAT(creations(), IsEmpty());
}

// The dispatcher rewrites an instruction in place (CRLF line ends, a
// repeated "twilio"): each form sends the text the plain one sends.
TEST_F(SendTest, AnInstructionRewrittenInPlaceSendsTheSameText) {
  // The expected prefix is shared by the three forms because they must differ in nothing but the
  // text. "\r\n" inside a body becomes "\n" and one at the end is dropped, while a lone "\r" is
  // kept as part of the text, as the "A\rB" case shows.
  const std::string dryRun =
      "Dry run: would send SMS to +14155550100 from +18445551234, 1 segment(s), GSM-7; nothing was sent.\n"
      "As sent: ";
  const struct {
    std::string instruction;
    std::string sent;
  } cases[] = {
      {"sms\\r\\nTo: " + kOwn + "\\r\\n\\r\\nHello\\r\\nthere.\\r\\n", "Hello\nthere. Reply STOP to opt out."},
      {"twilio sms\\nTo: " + kOwn + "\\n\\nHello there.", "Hello there. Reply STOP to opt out."},
      {"  TWILIO   sms  \\r\\nTo: " + kOwn + "\\r\\n\\r\\nA\\rB", "A\rB. Reply STOP to opt out."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instruction);
    const auto r = runWith({c.instruction}, dryConfig());
    EXPECT_EQ(resultText(r), dryRun + c.sent);
    EXPECT_EQ(r.status, 0);
  }
  // Only the opening sentence is compared: "No command was given." has 21 characters, and the
  // unknown-command sentence below has 24. What follows may change without breaking this test. The
  // second check also shows that the leading "twilio" is removed before the command is named.
  EXPECT_EQ(resultText(runWith({"twilio"}, dryConfig())).substr(0, 21), "No command was given.");
  EXPECT_EQ(resultText(runWith({"twilio hello\\r\\nx"}, dryConfig())).substr(0, 24), "Unknown command \"hello\".");
}

// Pins the whole order of a successful send: state, then log entry, then event. The entry has
// "test":true because the recipient is on the allowlist and the state knows no first delivery yet.
// The footer is joined with ". " since "Hello" has no closing punctuation.
TEST_F(SendTest, ARealSendIsCountedLoggedAndAnnounced) {
  tw.on("POST", kMessagesPath, fake::json(201, created("SM1")));
  const auto r = runWith({sms(kOwn, "Hello")}, sendConfig());
  EXPECT_EQ(resultText(r),
            "Sent SM1 to +14155550100, status queued, 1 segment(s), GSM-7.\nAs sent: Hello. Reply STOP to opt out.");
  EXPECT_THAT(
      middle(r),
      ElementsAre(
          // The count leaves before the create, so a run cut short after it
          // counts no fewer texts than Twilio took; nothing changes after it.
          R"({"collection":"state","doc":{"inboundSeen":{},"dayKey":")" + kToday +
              R"(","sentToday":1,"sentTodayByNumber":{"+14155550100":1},"optedOut":{},"firstMessageSent":{"+14155550100":")" +
              kNow + R"("}},"id":"poll","site":"twilio","t":"site.put"})" + "\n",
          R"({"collection":"messages","doc":{"sid":"SM1","direction":"out","to":"+14155550100","from":"+18445551234","status":"queued","segments":1,"snippet":"Hello. Reply STOP to opt out.","body":"Hello. Reply STOP to opt out.","media":0,"test":true,"created":")" +
              kNow + R"(","updated":")" + kNow + R"("},"id":"SM1","site":"twilio","t":"site.put"})" + "\n",
          R"({"payload":{"autoReply":false,"dryRun":false,"number":"+18445551234","sid":"SM1","to":"+14155550100"},"t":"publish","type":"sent"})"
          "\n"));
  const auto sent = creations();
  // Stops the test here when no create arrived, because indexing an empty vector below would be
  // undefined. The form is then compared in full, so an additional parameter in the create fails
  // the test as well as a missing one.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0].form, ElementsAre(std::pair<std::string, std::string>{"Body", "Hello. Reply STOP to opt out."},
                                        std::pair<std::string, std::string>{"From", kTollFree},
                                        std::pair<std::string, std::string>{"To", kOwn},
                                        std::pair<std::string, std::string>{"ValidityPeriod", "14400"}));
}

TEST_F(SendTest, TheAnswerUsesTwilioStatusOrQueued) {
  // An answer with a usable sid but empty status and sender is still a success. The body already
  // contains the opt-out sentence, so no footer is added, and the result has no "As sent" line
  // because the text left as it was typed.
  tw.on("POST", kMessagesPath, fake::json(201, R"({"sid":"SM2","status":"","from":""})"));
  const auto r = runWith({sms(kOwn, "Hi. Reply STOP to opt out.")}, sendConfig());
  EXPECT_EQ(resultText(r), "Sent SM2 to +14155550100, status queued, 1 segment(s), GSM-7.");
  // The log keeps Twilio's empty status, and the sender when Twilio names none.
  EXPECT_TRUE(anyLineHas(r, R"("from":"+18445551234","status":"","segments":1)"));
}

TEST_F(SendTest, AServiceSendsWhenBothSendersAreSet) {
  tw.on("POST", kMessagesPath, fake::json(201, created("SM3")));
  // The result is ignored because the request alone matters. With both senders configured the
  // create must carry the service and no From at all, so the check for an empty From is as
  // important as the one for the service.
  runWith({sms(kOwn, "Hi")}, sendConfig(R"("messagingServiceSid":")" + kService + R"(")"));
  const auto sent = creations();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0].values("MessagingServiceSid"), ElementsAre(kService));
  EXPECT_THAT(sent[0].values("From"), IsEmpty());
}

// Twilio answers a create through a Messaging Service with "from": null and
// picks the sender from the pool afterwards.
TEST_F(SendTest, AServiceSendIsLoggedUnderTheServiceUntilTwilioNamesTheNumber) {
  // No fromNumber is set, so the service is the only name known for the sender until Twilio picks
  // one. The footer is off to keep the text at "Hi", which makes the exact log entry shorter and
  // leaves out the "As sent" line.
  const std::string config = R"("mode":"send","messagingServiceSid":")" + kService + R"(","sendAllowlist":[")" + kOwn +
                             R"("],"optOutFooter":"off")";
  tw.on("POST", kMessagesPath,
        fake::json(201,
                   fake::messageRecord{
                       .sid = "SM5", .from = std::nullopt, .status = "accepted", .messagingServiceSid = kService}
                       .json()));
  const auto r = runWith({sms(kOwn, "Hi")}, config);
  EXPECT_EQ(resultText(r), "Sent SM5 to +14155550100, status accepted, 1 segment(s), GSM-7.");
  const std::string entry =
      R"({"collection":"messages","doc":{"sid":"SM5","direction":"out","to":"+14155550100","from":")" + kService +
      R"(","status":"accepted","segments":1,"snippet":"Hi","body":"Hi","media":0,"test":true,"created":")" + kNow +
      R"(","updated":")" + kNow +
      R"("},"id":"SM5","site":"twilio","t":"site.put"})"
      "\n";
  const std::string event = R"({"payload":{"autoReply":false,"dryRun":false,"number":")" + kService +
                            R"(","sid":"SM5","to":"+14155550100"},"t":"publish","type":"sent"})"
                            "\n";
  // The state line is matched loosely since other tests pin it, while the entry and the event are
  // compared exactly. Both must carry the service ID in place of the null sender that Twilio
  // returned.
  EXPECT_THAT(middle(r), ElementsAre(HasSubstr(R"("id":"poll")"), entry, event));

  // A later status read brings the pool's number, which the entry takes
  // even when the status is the same.
  const std::string poolNumber = "+12065550100";
  const std::string path = kAccountRoot + "/Messages/SM5.json";
  tw.on("GET", path,
        fake::json(
            200,
            fake::messageRecord{.sid = "SM5", .from = poolNumber, .status = "accepted", .messagingServiceSid = kService}
                .json()));
  // Recreates the log entry as the site would return it in a later run. It deliberately has no
  // "updated" member, so finding one in the next output proves that the run wrote the entry again.
  const auto loggedFrom = [&](const std::string& from) {
    return R"({"id":"SM5","doc":{"sid":"SM5","direction":"out","to":"+14155550100","from":")" + from +
           R"(","status":"accepted","created":")" + kNow + R"("}})";
  };
  const auto read = runWith({"status SM5"}, config, siteReads("", loggedFrom(kService), ""));
  // Three lines are progress, the rewritten entry and the result. The check must stop the test on
  // failure, since the entry is read from index 1 afterwards.
  ASSERT_EQ(read.lines.size(), 3u);
  EXPECT_THAT(read.lines[1], HasSubstr(R"("from":"+12065550100","status":"accepted")"));
  EXPECT_THAT(read.lines[1], HasSubstr(R"("updated":"2026-12-19T00:00:00Z")"));

  // Once named, the same read changes nothing.
  tw.on("GET", path,
        fake::json(
            200,
            fake::messageRecord{.sid = "SM5", .from = poolNumber, .status = "accepted", .messagingServiceSid = kService}
                .json()));
  // Two lines are progress and result alone: sender and status both match the stored entry, so
  // nothing is written. Without that comparison every status read would rewrite the log.
  EXPECT_EQ(runWith({"status SM5"}, config, siteReads("", loggedFrom(poolNumber), "")).lines.size(), 2u);
}

TEST_F(SendTest, AnMmsCarriesEachMediaAddressInOrder) {
  // The steps behind this send are a HEAD request for each file, a read of the sender's record for
  // its MMS capability, and then the create. With the footer off and no body the text is empty,
  // which counts as 0 segments and leaves Body out of the form.
  const std::string a = tw.base() + "/a.png", b = tw.base() + "/b.pdf";
  tw.on("HEAD", "/a.png", mediaFile("image/png", 1000));
  tw.on("HEAD", "/b.pdf", mediaFile("application/pdf", 2000));
  tw.on("GET", kNumbersPath, fake::json(200, numbersJson({numberJson("PN1", kTollFree, true, true)})));
  tw.on("POST", kMessagesPath, fake::json(201, created("MM1")));
  const auto r = runWith({mms(kOwn, {a, b})}, sendConfig(R"("mediaUrlHosts":["127.0.0.1"],"optOutFooter":"off")"));
  EXPECT_EQ(resultText(r), "Sent MM1 to +14155550100, status queued, 0 segment(s), GSM-7.");
  const auto sent = creations();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0].values("MediaUrl"), ElementsAre(a, b));
  EXPECT_THAT(sent[0].values("Body"), IsEmpty());
  EXPECT_TRUE(anyLineHas(r, R"("media":2,)"));
}

// A blank in a media path is escaped in the request, as any web client
// escapes it; Twilio is given the address as typed.
TEST_F(SendTest, AMediaAddressWithABlankIsAskedForEscaped) {
  // Only the escaped path is scripted, so the media check passes only if the blank is sent as %20.
  // The address for Twilio is compared with the typed one, which keeps the escaping from leaking
  // into MediaUrl.
  const std::string typed = tw.base() + "/lo go.png";
  tw.on("HEAD", "/lo%20go.png", mediaFile("image/png", 1000));
  tw.on("GET", kNumbersPath, fake::json(200, numbersJson({numberJson("PN1", kTollFree, true, true)})));
  tw.on("POST", kMessagesPath, fake::json(201, created("MM1")));
  const auto r = runWith({mms(kOwn, {typed})}, sendConfig(R"("mediaUrlHosts":["127.0.0.1"],"optOutFooter":"off")"));
  EXPECT_EQ(resultText(r), "Sent MM1 to +14155550100, status queued, 0 segment(s), GSM-7.");
  EXPECT_EQ(tw.requests("HEAD", "/lo%20go.png").size(), 1u);
  const auto sent = creations();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0].values("MediaUrl"), ElementsAre(typed));
}

TEST_F(SendTest, AnMmsDryRunNamesItsMedia) {
  // A dry run asks for the media and the sender's record just as a real send does, so both answers
  // are needed here. No create is scripted, since the run ends with the description.
  tw.on("HEAD", "/a.png", mediaFile("image/png", 2));
  tw.on("GET", kNumbersPath, fake::json(200, numbersJson({numberJson("PN1", kTollFree, true, true)})));
  const auto r = runWith({mms(kOwn, {tw.base() + "/a.png"}, "Look")}, dryConfig(R"("optOutFooter":"off")"));
  EXPECT_EQ(resultText(r),
            "Dry run: would send MMS with 1 media to +14155550100 from +18445551234, 1 segment(s), GSM-7; nothing was "
            "sent.");
}

// ---- the guards ----------------------------------------------------------------------

TEST_F(SendTest, EachGuardRefusesWithItsSentence) {
  // Each case states its own configuration and site reads, so that no case depends on what another
  // one wrote. The name appears in the failure trace, because the loop would otherwise not show
  // which guard failed.
  struct testCase {
    const char* name;
    std::string instruction;
    std::string config;
    std::string sites;
    std::string want;
  };
  const std::string optedOut =
      pollDoc(R"({"optedOut":{"+14155550100":{"keyword":"STOP","at":"2026-12-01T10:00:00Z"}}})");
  // A case should fail the guard it names while passing those before it. The Canadian number is
  // not on the allowlist either, so its sentence also shows that the country is checked before the
  // list. A cap refuses once the count equals it: 3 sends against a cap of 3 leave room for none.
  const testCase cases[] = {
      {"site missing", sms(kOwn, "x"), sendConfig(),
       R"([{"site":"twilio","collection":"state"},{"site":"twilio","collection":"messages"}])",
       "Twilio keeps its state on the site \"twilio\", collections \"state\", \"messages\" and \"recipients\", and "
       "this team's site could not be read. A person reinstalls the Twilio solution or restores the site."},
      {"not a number", sms("+1 415 CALL NOW", "x"), sendConfig(), siteReads("", "", ""),
       "Refused: +1 415 CALL NOW is not a phone number in +country format (E.164); nothing was sent."},
      {"country", sms("+14165550100", "x"), sendConfig(), siteReads("", "", ""),
       "Refused: +14165550100 is in CA, which is not on allowedCountries; nothing was sent."},
      {"not listed", sms("+12125550199", "x"), sendConfig(), siteReads("", "", ""),
       "Refused: +12125550199 is not on sendAllowlist or the active consented list; nothing was sent."},
      {"opted out", sms(kOwn, "x"), sendConfig(), siteReads(optedOut, "", ""),
       "Refused: +14155550100 opted out (STOP on 2026-12-01); nothing was sent."},
      {"daily cap", sms(kOwn, "x"), sendConfig(R"("dailySendCap":3)"),
       siteReads(pollDoc(R"({"dayKey":"2026-12-19","sentToday":3})"), "", ""),
       "Refused: today's sends reached dailySendCap (3); nothing was sent."},
      {"per-recipient cap", sms(kOwn, "x"), sendConfig(R"("perRecipientDailyCap":2)"),
       siteReads(pollDoc(R"({"dayKey":"2026-12-19","sentToday":2,"sentTodayByNumber":{"+14155550100":2}})"), "", ""),
       "Refused: today's sends to +14155550100 reached perRecipientDailyCap (2); nothing was sent."},
      {"too long", sms(kOwn, std::string(1601, 'a')), sendConfig(R"("optOutFooter":"off")"), siteReads("", "", ""),
       "Refused: the body is 1601 characters, over 1600; nothing was sent."},
      // A recipient that fails two guards hears of the earlier one.
      {"order: country before opt-out", sms("+14165550100", "x"), sendConfig(),
       siteReads(pollDoc(R"({"optedOut":{"+14165550100":{"keyword":"STOP","at":"x"}}})"), "", ""),
       "Refused: +14165550100 is in CA, which is not on allowedCountries; nothing was sent."},
      {"order: opt-out before cap", sms(kOwn, "x"), sendConfig(R"("dailySendCap":1)"),
       siteReads(
           pollDoc(
               R"({"dayKey":"2026-12-19","sentToday":1,"optedOut":{"+14155550100":{"keyword":"END","at":"not a time"}}})"),
           "", ""),
       "Refused: +14155550100 opted out (END on not a time); nothing was sent."},
  };
  // No create is answered by the fake in this test, and the check after the loop covers all cases
  // together: each refusal has to happen before Twilio is asked to send.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = runWith({c.instruction}, c.config, c.sites);
    EXPECT_EQ(resultText(r), c.want);
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_THAT(creations(), IsEmpty());
}

TEST_F(SendTest, ATenDigitNumberIsSentInItsE164Form) {
  // The allowlist holds +14155550100, so the typed "(415) 555-0100" must be brought into that form
  // before the lookup. A comparison of the raw text would refuse it as not listed.
  tw.on("POST", kMessagesPath, fake::json(201, created("SM4")));
  const auto r = runWith({sms("(415) 555-0100", "Hi")}, sendConfig(R"("optOutFooter":"off")"));
  EXPECT_EQ(resultText(r), "Sent SM4 to +14155550100, status queued, 1 segment(s), GSM-7.");
}

TEST_F(SendTest, TheLengthLimitCountsPrefixAndFooterInCharacters) {
  // "Acme: " (6) + body + ". " (2) + the footer (22) = 1600 exactly.
  const std::string config = sendConfig(R"("messagePrefix":"Acme: ")");
  // A standing answer is needed because more than one run creates a message; an answer given with
  // tw.on serves a single request. The refused run in between reaches no create, so it uses up
  // nothing.
  tw.otherwise("POST", kMessagesPath, fake::json(201, created("SM5")));
  EXPECT_THAT(resultText(runWith({sms(kOwn, std::string(1570, 'b'))}, config)), HasSubstr("Sent SM5"));
  EXPECT_EQ(resultText(runWith({sms(kOwn, std::string(1571, 'b'))}, config)),
            "Refused: the body is 1601 characters, over 1600; nothing was sent.");
  // Characters, not bytes: 1600 two-byte letters pass, in 66-unit segments
  // from a toll-free sender.
  std::string cedillas;
  // The lower-case "ç" is not in the GSM-7 alphabet, so the whole text is counted in UCS-2. 1600
  // units at 66 per segment are 24 full segments and 16 units more, hence 25. At the local 67 per
  // segment the count would be 24, so the number also proves that the toll-free size is used.
  for (int i = 0; i < 1600; ++i) cedillas += "ç";
  EXPECT_THAT(resultText(runWith({sms(kOwn, cedillas)}, sendConfig(R"("optOutFooter":"off")"))),
              HasSubstr("25 segment(s), UCS-2"));
}

// Twilio fills segments one character at a time: an extension character
// (two GSM-7 units) or an emoji (a surrogate pair) that would straddle the end
// of a segment opens the next one, 153 or 67 units to a segment from a local
// number and 152 or 66 from a toll-free one.
TEST_F(SendTest, SegmentsAreFilledCharacterByCharacter) {
  // Repeats a piece given as bytes, so an emoji or a quote of several UTF-8 bytes is repeated
  // whole. Times counts pieces, not bytes or units.
  const auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::string local = "+12065550100";
  // The emoji takes two UTF-16 units and the curly quote one. The quote is outside GSM-7, so a
  // body filled with it is counted in UCS-2, and it moves the emoji one unit at a time to the
  // segment's edge.
  const std::string emoji = "\U0001F600", quote = "\u2019";
  // The totals are chosen so that plain division gives 2. The first body has 152 + 2 + 152 = 306
  // units, exactly two times 153, but the euro does not fit on unit 153 alone: the segments hold
  // 152, then 2 + 151, then 1. The UCS-2 case from the local number works alike, with 66 + 2 + 66
  // = 134 units.
  const struct {
    const char* name;
    std::string from;
    std::string body;
    std::string want;
  } cases[] = {
      {"euro on units 153 and 154, local", local, repeat("a", 152) + "€" + repeat("a", 152), "3 segment(s), GSM-7"},
      {"euro on units 152 and 153, toll-free", kTollFree, repeat("a", 151) + "€" + repeat("a", 151),
       "3 segment(s), GSM-7"},
      {"emoji on units 67 and 68, local", local, repeat(quote, 66) + emoji + repeat(quote, 66), "3 segment(s), UCS-2"},
      {"emoji on units 66 and 67, toll-free", kTollFree, repeat(quote, 65) + emoji + repeat(quote, 65),
       "3 segment(s), UCS-2"},
  };
  tw.otherwise("POST", kMessagesPath, fake::json(201, created("SM8")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand because sendConfig fixes the toll-free sender, and the sender decides the size
    // of a segment. Under the local 153 units the second body would fill 151 + 2 and then 151, so
    // it would pass as two segments if the sender were ignored.
    const std::string config =
        R"("mode":"send","optOutFooter":"off","fromNumber":")" + c.from + R"(","sendAllowlist":[")" + kOwn + R"("])";
    const auto r = runWith({sms(kOwn, c.body)}, config);
    EXPECT_EQ(resultText(r), "Sent SM8 to +14155550100, status queued, " + c.want + ".");
    // The log keeps the count as Twilio bills it.
    EXPECT_TRUE(anyLineHas(r, R"("segments":3,)"));
  }
}

TEST_F(SendTest, DailyCapsCountRealSendsAcrossARequestAndRestartAtUtcMidnight) {
  // With a cap of 1, the two texts of the first request share one count: the first raises it to 1
  // and the second is refused in the same run, before anything is read back from the site.
  tw.otherwise("POST", kMessagesPath, fake::json(201, created("SM6")));
  const std::string config = sendConfig(R"("dailySendCap":1)");
  const auto r = runWith({sms(kOwn, "one"), sms(kOwn, "two")}, config);
  EXPECT_THAT(resultText(r), HasSubstr("2. Refused: today's sends reached dailySendCap (1); nothing was sent."));
  EXPECT_EQ(creations().size(), 1u);

  // Yesterday's full count does not hold today back.
  const std::string yesterday = siteReads(pollDoc(R"({"dayKey":"2026-12-18","sentToday":1})"), "", "");
  // The stored dayKey is 2026-12-18 and the run starts on 2026-12-19, so the stored 1 belongs to
  // another day and today's count begins at 0. That leaves room for one text under the cap of 1.
  EXPECT_THAT(resultText(runWith({sms(kOwn, "three")}, config, yesterday)), HasSubstr("Sent SM6"));
  // One second before midnight, yesterday's count still holds.
  EXPECT_THAT(resultText(runWith({sms(kOwn, "four")}, config, yesterday, kRunTime - std::chrono::seconds(1))),
              HasSubstr("dailySendCap (1)"));
  // Dry runs never use up the cap.
  const auto dry = runWith({sms(kOwn, "a"), sms(kOwn, "b")}, dryConfig(R"("dailySendCap":1)"));
  EXPECT_EQ(dry.status, 0);
}

TEST_F(SendTest, TheFirstFooterIsAddedOnceARealTextCarriedIt) {
  tw.otherwise("POST", kMessagesPath, fake::json(201, created("SM7")));
  const std::string config = sendConfig(R"("optOutFooter":"first")");
  // Both texts are in one request, so the second must see the first-message record that the first
  // left in memory. Only the first result has an "As sent" line, since the second text goes out
  // unchanged.
  const auto r = runWith({sms(kOwn, "one"), sms(kOwn, "two")}, config);
  EXPECT_EQ(resultText(r),
            "1. Sent SM7 to +14155550100, status queued, 1 segment(s), GSM-7.\nAs sent: one. Reply STOP to opt out.\n\n"
            "2. Sent SM7 to +14155550100, status queued, 1 segment(s), GSM-7.");
  // A dry run does not record the number, so the next real text still has it.
  const auto dry = runWith({sms(kOwn, "one")}, dryConfig(R"("optOutFooter":"first")"));
  EXPECT_THAT(resultText(dry), HasSubstr("As sent: one. Reply STOP to opt out."));
  // The state line contains an empty "firstMessageSent" object even after a dry run. The needle
  // therefore includes the start of a phone number, so that it matches a recorded recipient and
  // not the bare member.
  EXPECT_FALSE(anyLineHas(dry, "firstMessageSent\":{\"+1"));
}

// ---- the consented list ------------------------------------------------------------------

TEST_F(SendTest, TheConsentedListCountsOnlyInSendModeAndForRegisteredSenders) {
  // This number is a valid US one and not on the allowlist, so nothing but the consented list can
  // admit it. The stages below then remove one obstacle at a time: dry mode, Trial account,
  // missing registration.
  const std::string consented = "+12125550142";
  const std::string recipientDoc =
      R"({"id":"12125550142","updatedBy":"ann@example.com","doc":{"number":"+12125550142","status":"active"}})";
  const std::string sites = siteReads("", "", recipientDoc);
  const std::string account = accountJson();
  const std::string config = sendConfig(R"("allowConsentedRecipients":true)");
  const std::string verifiedNumber = numbersJson({numberJson("PN1", kTollFree)});
  const std::string approved = fake::verificationList({{.status = "TWILIO_APPROVED"}});

  // Dry runs never reach the consented list.
  EXPECT_EQ(resultText(runWith({sms(consented, "x")}, dryConfig(R"("allowConsentedRecipients":true)"), sites)),
            "Refused: +12125550142 is not on sendAllowlist or the active consented list; nothing was sent.");

  // A Trial account ends the check at the first read, so neither the sender's record nor the
  // verifications are scripted for this stage.
  tw.on("GET", kAccountJsonPath, fake::json(200, accountJson("trial")));
  EXPECT_EQ(resultText(runWith({sms(consented, "x")}, config, sites)),
            "Refused: allowConsentedRecipients is on but the account is a Trial account; only sendAllowlist numbers "
            "can be sent to.");

  // The reads are scripted in the order of the check: account, sender's record, verifications. An
  // empty verification list is a readable answer and means that nothing was submitted, which is a
  // refusal and differs from a read that failed.
  tw.on("GET", kAccountJsonPath, fake::json(200, account));
  tw.on("GET", kNumbersPath, fake::json(200, verifiedNumber));
  tw.on("GET", kVerificationsPath, fake::json(200, fake::verificationList({})));
  EXPECT_EQ(resultText(runWith({sms(consented, "x")}, config, sites)),
            "Refused: allowConsentedRecipients is on but +12125550142's sender is not registered (not submitted); only "
            "sendAllowlist numbers can be sent to.");

  tw.on("GET", kAccountJsonPath, fake::json(200, account));
  tw.on("GET", kNumbersPath, fake::json(200, verifiedNumber));
  tw.on("GET", kVerificationsPath, fake::json(200, approved));
  tw.on("POST", kMessagesPath, fake::json(201, created("SM8")));
  const auto sent = runWith({sms(consented, "x")}, config, sites);
  EXPECT_THAT(resultText(sent), HasSubstr("Sent SM8 to +12125550142"));
  // A consented recipient's text is no test text.
  EXPECT_FALSE(anyLineHas(sent, R"("test":true)"));

  // A key that may not read the account record (a Standard key answers 401, a
  // Restricted one without the permission 403) is no refusal: Twilio itself
  // refuses a Trial account's text to an unverified number (21608).
  for (const fake::answer& refused : {notSignedIn(), notPermitted()}) {
    // After a refused account read, the numbers are asked for twice: once to learn whether the key
    // works at all, and once for the sender. One answer serves one request, so both must be
    // scripted or the second read would find none.
    tw.on("GET", kAccountJsonPath, refused);
    tw.on("GET", kNumbersPath, fake::json(200, verifiedNumber));  // the key signs in
    tw.on("GET", kNumbersPath, fake::json(200, verifiedNumber));  // the sender's record
    tw.on("GET", kVerificationsPath, fake::json(200, approved));
    tw.on("POST", kMessagesPath, fake::json(201, created("SM7")));
    EXPECT_THAT(resultText(runWith({sms(consented, "x")}, config, sites)), HasSubstr("Sent SM7 to +12125550142"));
  }
  // A key that cannot list the numbers either is refused as Twilio refused it.
  tw.on("GET", kAccountJsonPath, notSignedIn());
  // With both reads refused there is no sign that the key is valid, so the result is the client's
  // sentence about the credentials rather than one about consent. The missing event confirms that
  // the text was not announced as sent.
  tw.on("GET", kNumbersPath, notSignedIn());
  const auto rejected = runWith({sms(consented, "x")}, config, sites);
  EXPECT_THAT(resultText(rejected), HasSubstr("Twilio rejected the Account SID, API key SID and API key secret"));
  EXPECT_FALSE(anyLineHas(rejected, R"("t":"publish")"));

  // Texts to the allowlist never wait for the account or the registration.
  const auto before = tw.requests().size();
  tw.on("POST", kMessagesPath, fake::json(201, created("SM9")));
  runWith({sms(kOwn, "x")}, config, sites);
  // The single additional request is the create. Reads of the account, the numbers or the
  // verifications would raise the total further, even though the configuration allows consented
  // recipients.
  EXPECT_EQ(tw.requests().size(), before + 1);
}

// ---- media ---------------------------------------------------------------------------------

class MediaTest : public SendTest {
 protected:
  // Scripts one HEAD answer. Without a length the body is sent chunked and has a single byte, so
  // the length argument is ignored and the answer carries no Content-Length, which the media check
  // treats as a failure of its own.
  void serve(const std::string& path, int status, const std::string& type, long long length, bool withLength = true) {
    fake::answer a = fake::json(status, std::string(static_cast<std::size_t>(withLength ? length : 1), 'x'));
    a.contentType = type;
    a.chunked = !withLength;
    tw.on("HEAD", path, a);
  }
  std::string at(const std::string& path) { return tw.base() + path; }
  // Allows the host of the fake, so the cases reach the file checks instead of stopping at the
  // host list. The footer stays on, but a refused message never shows it.
  std::string config = sendConfig(R"("mediaUrlHosts":["127.0.0.1"])");
};

TEST_F(MediaTest, EachFailureHasItsFinding) {
  // The failures share this ending, so each case spells out only its finding. The sender's record
  // is not scripted in this test, because a bad file ends the attempt before the number's
  // capability is read.
  const std::string tail =
      "; Twilio accepts jpeg, png, gif, mp4, mp3, pdf and the other types listed in plugin-velmora. "
      "Nothing was sent.";
  serve("/missing.png", 404, "text/plain", 3);
  EXPECT_EQ(resultText(runWith({mms(kOwn, {at("/missing.png")})}, config)),
            "Refused: " + at("/missing.png") + " answered 404" + tail);
  // The finding names the bare type: everything from the semicolon on is cut, so "text/html;
  // charset=utf-8" is reported as text/html.
  serve("/page", 200, "text/html; charset=utf-8", 10);
  EXPECT_EQ(resultText(runWith({mms(kOwn, {at("/page")})}, config)),
            "Refused: " + at("/page") + " answered text/html" + tail);
  serve("/untyped", 200, "", 10);
  EXPECT_EQ(resultText(runWith({mms(kOwn, {at("/untyped")})}, config)),
            "Refused: " + at("/untyped") + " answered no Content-Type" + tail);
  serve("/stream.png", 200, "image/png", 10, false);
  EXPECT_EQ(resultText(runWith({mms(kOwn, {at("/stream.png")})}, config)),
            "Refused: " + at("/stream.png") + " answered image/png with no Content-Length" + tail);
  // The limit of 500 KB is 500 * 1024 = 512000 bytes, so 512001 is the smallest size that fails.
  // The finding gives the exact byte count, because a rounded one would read like the limit
  // itself.
  serve("/big.pdf", 200, "application/pdf", 512001);
  EXPECT_EQ(resultText(runWith({mms(kOwn, {at("/big.pdf")})}, config)),
            "Refused: " + at("/big.pdf") +
                " answered application/pdf of 512001 bytes, over Twilio's 500 KB for that type" + tail);
  // Nothing is expected to listen on port 1, so the connection fails although the host is on the
  // list. This failure gets a finding in the same form as an answer would, not a general network
  // error.
  EXPECT_EQ(resultText(runWith({mms(kOwn, {"https://127.0.0.1:1/gone.png"})}, config)),
            "Refused: https://127.0.0.1:1/gone.png answered nothing (it could not be reached)" + tail);
  EXPECT_THAT(creations(), IsEmpty());
}

TEST_F(MediaTest, HostsAndSchemes) {
  const std::string notAllowed = " is not https or its host is not on mediaUrlHosts; nothing was sent.";
  // Scheme and host must both pass. The first and last address have the listed host but another
  // scheme, the second has https and no host, and the third has https with a host that is not
  // listed.
  for (const std::string& address : {std::string("http://127.0.0.1/a.png"), std::string("https:///a.png"),
                                     std::string("https://example.com/a.png"), std::string("ftp://127.0.0.1/a")}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(resultText(runWith({mms(kOwn, {address})}, config)), "Refused: " + address + notAllowed);
  }
  // An empty host list turns media off entirely in send mode, and its sentence names the setting
  // to change. Blaming the single address would suggest that another one could work.
  EXPECT_EQ(resultText(runWith({mms(kOwn, {at("/a.png")})}, sendConfig())),
            "Refused: MMS sending is off because mediaUrlHosts is empty; a person adds the hosts media may come from. "
            "Nothing was sent.");
  // A dry run does not consult the host list; the address is still asked.
  serve("/ok.png", 200, "IMAGE/PNG; q=1", 10);
  tw.on("GET", kNumbersPath, fake::json(200, numbersJson({numberJson("PN1", kTollFree, true, true)})));
  EXPECT_THAT(resultText(runWith({mms(kOwn, {at("/ok.png")})}, dryConfig())), HasSubstr("Dry run: would send MMS"));
  EXPECT_THAT(tw.requests("HEAD", "/ok.png"), testing::SizeIs(1));
  // The media host may belong to anyone, so the request to it must not carry the Twilio
  // credentials. The upper-case type with a parameter was accepted too, so types are compared
  // without regard to case.
  EXPECT_FALSE(tw.requests("HEAD", "/ok.png")[0].authenticated);
}

TEST_F(MediaTest, TheTotalIsCheckedAfterEachFilePasses) {
  // Each file passes on its own and only the sum fails: 6000000 bytes divided by 1048576 is 5.72,
  // shown as 5.7 MB.
  serve("/a.jpg", 200, "image/jpeg", 3000000);
  serve("/b.jpg", 200, "image/jpeg", 3000000);
  EXPECT_EQ(resultText(runWith({mms(kOwn, {at("/a.jpg"), at("/b.jpg")})}, config)),
            "Refused: media totals 5.7 MB, over Twilio's 5 MB per message; nothing was sent.");
  // 5242880 bytes are exactly 5 MB, so this file alone is still allowed and the one byte of the
  // second tips the sum over. The sentence then shows 5.0 MB, because the comparison uses bytes
  // and only the text is rounded.
  serve("/c.jpg", 200, "image/jpeg", 5242880);
  serve("/d.pdf", 200, "application/pdf", 1);
  EXPECT_EQ(resultText(runWith({mms(kOwn, {at("/c.jpg"), at("/d.pdf")})}, config)),
            "Refused: media totals 5.0 MB, over Twilio's 5 MB per message; nothing was sent.");
}

TEST_F(MediaTest, AnumberThatCannotSendMmsIsRefusedAfterTheMedia) {
  serve("/a.gif", 200, "image/gif", 10);
  // The last argument sets the MMS capability to false. The HEAD request is still counted once at
  // the end, which pins the order: media first, the sender's capability second.
  tw.on("GET", kNumbersPath, fake::json(200, numbersJson({numberJson("PN1", kTollFree, true, false)})));
  EXPECT_EQ(resultText(runWith({mms(kOwn, {at("/a.gif")})}, config)),
            "Refused: +18445551234 cannot send MMS (its capabilities say mms=false); nothing was sent.");
  EXPECT_THAT(tw.requests("HEAD", "/a.gif"), testing::SizeIs(1));
}

// ---- failed sends ---------------------------------------------------------------------------

TEST_F(SendTest, TwilioRefusalsGiveTheirSentences) {
  struct testCase {
    const char* name;
    fake::answer answer;
    std::string want;
  };
  // The HTTP status is looked at before the code: 401 and 403 keep the client's sentences although
  // their bodies carry code 20003. Some codes have a sentence of their own without a link; the
  // others get Twilio's message or the plug-in's explanation, followed by the address for the
  // code. Blanks around Twilio's message are trimmed.
  const testCase cases[] = {
      {"trial", fake::twilioError(400, 21608, "Unverified"),
       "Twilio answered 21608: this Trial account can only text verified numbers. Verify +14155550100 in the Twilio "
       "Console, or upgrade the account."},
      {"toll-free", fake::twilioError(400, 30032, "x"),
       "Message to +14155550100 failed with 30032: the toll-free number +18445551234 is not verified yet."},
      {"10dlc", fake::twilioError(400, 30034, "x"),
       "Message to +14155550100 failed with 30034: +18445551234 is not registered for A2P 10DLC, so US carriers "
       "block it. Finish registration (ask Ambrel \"what's next for registration\")."},
      {"other", fake::twilioError(400, 21211, " Invalid 'To' Phone Number. "),
       "Message to +14155550100 was failed with 21211: Invalid 'To' Phone Number. "
       "https://www.twilio.com/docs/api/errors/21211"},
      {"a code explained in the plug-in's words",
       fake::twilioError(400, 21408,
                         "Permission to send an SMS has not been enabled for the region indicated by the 'To' number"),
       "Message to +14155550100 was failed with 21408: texts to this country are not enabled for the account; a "
       "person enables the country in the Twilio Console under Messaging, Settings, Geo permissions. "
       "https://www.twilio.com/docs/api/errors/21408"},
      {"an empty message", fake::twilioError(400, 21211, ""),
       "Message to +14155550100 was failed with 21211; Twilio gave no reason. "
       "https://www.twilio.com/docs/api/errors/21211"},
      {"401 keeps the client's sentence", fake::twilioError(401, 20003, "Authenticate"),
       "Twilio rejected the Account SID, API key SID and API key secret of the connection bound to the `twilio` slot "
       "(401). A person replaces them in that connection in Team settings -> Connections, or makes a new key."},
      {"403 keeps the client's sentence", fake::twilioError(403, 20003, "Forbidden"),
       "Twilio refused the request (403): the API key lacks the permission /twilio/messaging/messages/create. A "
       "person adds it to the restricted key in the Twilio Console."},
      {"no code", fake::json(500, "<html>"), "Twilio answered 500; nothing was changed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tw.on("POST", kMessagesPath, c.answer);
    // Without a footer the text stays "Hi". Each pass is a run of its own with empty state, so the
    // count goes from 0 to 1 and back to 0 in every case.
    const auto r = runWith({sms(kOwn, "Hi")}, sendConfig(R"("optOutFooter":"off")"));
    EXPECT_EQ(resultText(r), c.want);
    EXPECT_EQ(r.status, 1);
    // The count held before the create is released: nothing is counted or
    // logged for a refused text.
    EXPECT_THAT(pollLines(r), ElementsAre(HasSubstr(R"("sentToday":1,)"), HasSubstr(R"("sentToday":0,)")));
    EXPECT_FALSE(anyLineHas(r, "\"collection\":\"messages\""));
  }
}

// An opt-out stands until something newer lifts it: a person's
// re-activation of the recipient after it does.
TEST_F(SendTest, ARecipientReactivatedAfterItsOptOutIsTextedAgain) {
  const std::string mark =
      R"({"id":"poll","doc":{"optedOut":{"+14155550100":{"keyword":"STOP","at":"2026-12-10T00:00:00Z"}}}})";
  // Varies the two facts that decide whether the opt-out is lifted: when the recipient was
  // activated and who wrote the record last. The record is read from the "recipients" collection,
  // under the number without its plus sign.
  const auto reactivated = [](const std::string& at, const std::string& by) {
    return R"({"id":"14155550100","updatedBy":")" + by + R"(","doc":{"status":"active","activatedAt":")" + at +
           R"("}})";
  };
  const std::string refused = "Refused: +14155550100 opted out (STOP on 2026-12-10); nothing was sent.";
  struct testCase {
    const char* name;
    std::string recipient;
    bool sent;
  };
  // The opt-out is dated 2026-12-10. Activation on the 15th by a person is newer and lifts it,
  // activation on the 5th is older and does not, and a program's activation does not count even on
  // the 15th.
  const testCase cases[] = {
      {"by a person, after the opt-out", reactivated("2026-12-15T00:00:00Z", "ann@example.com"), true},
      {"by a person, before the opt-out", reactivated("2026-12-05T00:00:00Z", "ann@example.com"), false},
      {"by a program, after the opt-out", reactivated("2026-12-15T00:00:00Z", "importer/bot"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A dry run is enough, because the opt-out guard applies to it as well and the state is
    // written either way the mark may have changed.
    const auto r = runWith({sms(kOwn, "Hi. Reply STOP to opt out.")}, dryConfig(), siteReads(mark, "", c.recipient));
    EXPECT_EQ(resultText(r), c.sent ? "Dry run: would send SMS to +14155550100 from +18445551234, 1 segment(s), GSM-7; "
                                      "nothing was sent."
                                    : refused);
    // Lifting an opt-out also removes its mark from the written state, leaving an empty object. In
    // the refused cases no line may show that empty object, since it would mean that the opt-out
    // had been lost.
    EXPECT_EQ(anyLineHas(r, R"("optedOut":{})"), c.sent);
  }
}

// An error that echoes the request's Authorization header reaches the member
// without the key: the harness checks every line for each of its forms.
TEST_F(SendTest, AnErrorEchoingTheAuthorizationHeaderShowsNoKey) {
  // Answers from the request itself, which a fixed answer cannot do: the header is known only once
  // it arrives. Returning nullopt for other methods leaves those requests unanswered by this
  // function.
  tw.fallback([](const fake::request& r) -> std::optional<fake::answer> {
    if (r.method != "POST") return std::nullopt;
    return fake::twilioError(400, 21211, "Invalid request; Authorization: " + r.header("Authorization"));
  });
  const auto r = runWith({sms(kOwn, "Hi")}, sendConfig(R"("optOutFooter":"off")"));
  EXPECT_EQ(resultText(r),
            "Message to +14155550100 was failed with 21211: Invalid request; Authorization: Basic [redacted]. "
            "https://www.twilio.com/docs/api/errors/21211");
  // A single create shows that the refusal was not retried.
  EXPECT_EQ(tw.requests("POST", kMessagesPath).size(), 1u);
}

TEST_F(SendTest, AnOptedOutRecipientIsRecordedAndSkippedNextTime) {
  tw.on("POST", kMessagesPath, fake::twilioError(400, 21610, "Attempt to send to unsubscribed recipient"));
  const std::string recipientDoc =
      R"({"id":"14155550100","updatedBy":"ann@example.com","doc":{"status":"active","note":"kept"}})";
  // Both texts are in one request, and the second is refused from the opt-out just recorded in
  // memory. That is why its sentence carries the date of the run, 2026-12-19, and why only one
  // create reaches Twilio.
  const auto r = runWith({sms(kOwn, "Hi"), sms(kOwn, "Again")}, sendConfig(), siteReads("", "", recipientDoc));
  EXPECT_EQ(
      resultText(r),
      "1. Message to +14155550100 failed with 21610: +14155550100 has opted out (sent STOP). They must text START "
      "to receive messages again.\n\n"
      "2. Refused: +14155550100 opted out (STOP on 2026-12-19); nothing was sent.");
  EXPECT_EQ(creations().size(), 1u);
  // The count is written first, then the recipient, then the state again with the count released
  // and the opt-out marked. The recipient's "note" survives while "status" changes from active to
  // opted-out, so the existing document is extended and not replaced.
  EXPECT_THAT(
      middle(r),
      ElementsAre(HasSubstr(R"("sentToday":1,)"),
                  R"({"collection":"recipients","doc":{"note":"kept","optOutKeyword":"STOP","optedOutAt":")" + kNow +
                      R"(","status":"opted-out"},"id":"14155550100","site":"twilio","t":"site.put"})" + "\n",
                  AllOf(HasSubstr(R"("sentToday":0,)"),
                        HasSubstr(R"("optedOut":{"+14155550100":{"keyword":"STOP","at":")" + kNow + "\"}}"))));
}

TEST_F(SendTest, AnUnreachableTwilioIsNotASend) {
  endpoints closed = tw.where();
  // Only the REST address is moved to the closed port; the other endpoints still point to the
  // fake. No connection is made, so the request cannot have left, and the count held for it can be
  // released.
  closed.rest = "https://127.0.0.1:1";
  const auto r =
      runAgainst(tw, requestWithSites({sms(kOwn, "Hi")}, sendConfig(), siteReads("", "", "")), kRunTime, closed);
  EXPECT_EQ(resultText(r), "Could not reach 127.0.0.1; try again later. Nothing was sent.");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(pollLines(r), ElementsAre(HasSubstr(R"("sentToday":1,)"), HasSubstr(R"("sentToday":0,)")));
}

// Once the whole create has left, Twilio may have sent the text though no
// answer came: saying that nothing was sent could have it sent twice.
TEST_F(SendTest, ACreateThatLeftWithoutAnAnswerMayHaveBeenSent) {
  fake::answer stall = fake::json(201, created("SM1"));
  // The delay of 1500 ms lies well beyond the 500 ms timeout set below, so the answer is a good
  // one that comes too late. Bringing the two closer together would make the outcome depend on the
  // speed of the machine.
  stall.delay = std::chrono::milliseconds(1500);
  // The two ways to lose an answer, a dropped connection and a timeout, must end alike: from this
  // side it cannot be known whether the text was taken, so neither may be reported as unsent.
  for (const fake::answer& lost : {fake::dropped(), stall}) {
    tw.on("POST", kMessagesPath, lost);
    endpoints quick = tw.where();
    quick.timeout = std::chrono::milliseconds(500);
    const auto r = runAgainst(
        tw, requestWithSites({sms(kOwn, "Hi")}, sendConfig(R"("optOutFooter":"off")"), siteReads("", "", "")), kRunTime,
        quick);
    EXPECT_EQ(resultText(r),
              "Twilio may have sent the text to +14155550100: the request went out whole, but no answer came back, so "
              "it is not in the message log; it counts against today's caps. Before sending it again, check whether "
              "it arrived: \"list out with:+14155550100\" lists the texts to that number.");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(anyLineHas(r, R"("sentToday":1,"sentTodayByNumber":{"+14155550100":1})"));
    EXPECT_FALSE(anyLineHas(r, R"("collection":"messages")"));
    EXPECT_FALSE(anyLineHas(r, R"("t":"publish")"));
  }
}

// A 2xx answer that names no message is an acceptance whose answer does not
// read: counted, not logged under an empty ID.
TEST_F(SendTest, AnAcceptanceWithoutASidIsCountedAndNotLogged) {
  // The sid is absent, empty, or empty within an otherwise complete record. The last body shows
  // that the other fields do not make up for it, since without an ID there is no key for a log
  // entry.
  for (const std::string& body : {std::string("{}"), std::string(R"({"sid":""})"), created("")}) {
    SCOPED_TRACE(body);
    tw.on("POST", kMessagesPath, fake::json(201, body));
    const auto r = runWith({sms(kOwn, "Hi")}, sendConfig(R"("optOutFooter":"off")"));
    EXPECT_EQ(resultText(r),
              "Twilio accepted the text to +14155550100 but its answer could not be read, so it is not in the message "
              "log; it was sent, so do not send it again.");
    EXPECT_TRUE(anyLineHas(r, R"("sentToday":1)"));
    EXPECT_FALSE(anyLineHas(r, R"("collection":"messages")"));
    EXPECT_FALSE(anyLineHas(r, R"("sid":"")"));
  }
}

TEST_F(SendTest, AnAcceptedTextWhoseAnswerDoesNotReadIsCounted) {
  // Twilio took the text; a member who believed it failed would send it twice.
  tw.on("POST", kMessagesPath, fake::json(201, "<html>accepted</html>"));
  // The cap of 1 makes the count visible in the result: the second text is refused only because
  // the first, unreadable answer and all, used up the recipient's one text for the day.
  const auto r = runWith({sms(kOwn, "Hi"), sms(kOwn, "Again")}, sendConfig(R"("perRecipientDailyCap":1)"));
  EXPECT_EQ(resultText(r),
            "1. Twilio accepted the text to +14155550100 but its answer could not be read, so it is not in the message "
            "log; it was sent, so do not send it again.\n\n"
            "2. Refused: today's sends to +14155550100 reached perRecipientDailyCap (1); nothing was sent.");
  EXPECT_TRUE(anyLineHas(r, R"("sentToday":1,"sentTodayByNumber":{"+14155550100":1})"));
  EXPECT_FALSE(anyLineHas(r, "\"collection\":\"messages\""));
}

// ---- the test flag and auto-replies -------------------------------------------------------

TEST_F(SendTest, OnlyTextsToTheAllowlistBeforeAFirstDeliveryAreTests) {
  tw.otherwise("POST", kMessagesPath, fake::json(201, created("SM10")));
  // This is the "setup" document of the state collection, not the "poll" one. A first delivery
  // recorded there ends the test phase, so the same allowlisted recipient no longer gets
  // "test":true; a null in its place counts as no delivery.
  const std::string delivered =
      siteReads(R"({"id":"setup","doc":{"firstDelivered":{"sid":"SM0","to":"+14155550100","at":"x"}}})", "", "");
  EXPECT_FALSE(anyLineHas(runWith({sms(kOwn, "x")}, sendConfig(), delivered), R"("test":true)"));
  const std::string nullDelivered = siteReads(R"({"id":"setup","doc":{"firstDelivered":null}})", "", "");
  EXPECT_TRUE(anyLineHas(runWith({sms(kOwn, "x")}, sendConfig(), nullDelivered), R"("test":true)"));
}

// Calls deliver() directly, without an instruction or a whole run, so the tests see the error
// value and the lines of the send alone. Members are built in the order of declaration: the fake
// must stay ahead of the context, which is constructed from its endpoints.
class DeliverTest : public ::testing::Test {
 protected:
  // Store and clock are the same for the tests, while the settings are left to each of them and
  // must be set before deliver() is called.
  DeliverTest() {
    t.store = storeFrom(sites);
    t.now = kRunTime;
  }
  std::string sites = siteReads("", "", "");
  fake::twilio tw;
  testContext t{tw.where(), credentials{true, kTestAccount, kTestKeySid, kTestSecret}};
};

TEST_F(DeliverTest, ADryRunAutoReplyIsLogged) {
  // The configuration helper returns bare members, so braces are added to make an object. Unlike a
  // dry run of the "sms" command, an automatic reply is logged, under "dryrun-" and the first
  // field of outgoing; no state line or event goes with it.
  t.settings = settingsFrom(dryConfig().insert(0, "{") + "}");
  const auto answer = deliver(t.p, outgoing{"SMin1", textKind::sms, kOwn, {}, "Thanks!", std::nullopt});
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_THAT(
      t.lines(),
      ElementsAre(
          R"({"collection":"messages","doc":{"sid":"dryrun-SMin1","direction":"out","to":"+14155550100","from":"+18445551234","status":"dry run","segments":1,"snippet":"Thanks! Reply STOP to opt out.","body":"Thanks! Reply STOP to opt out.","media":0,"tag":"auto-reply","dryRun":true,"created":")" +
          kNow + R"(","updated":")" + kNow + R"("},"id":"dryrun-SMin1","site":"twilio","t":"site.put"})"));
}

TEST_F(DeliverTest, SkipsCarryTheirReasons) {
  // The recipient is a US number on the allowlist, so the country is the only thing that can stop
  // it. The error is a skip with a short reason and not a "Refused:" sentence, so a caller must
  // check isSkip() before it treats the outcome as a failure.
  t.settings = settingsFrom(dryConfig(R"("allowedCountries":["CA"])").insert(0, "{") + "}");
  const auto answer = deliver(t.p, outgoing{"SMin2", textKind::sms, kOwn, {}, "Thanks!", std::nullopt});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().isSkip());
  EXPECT_EQ(answer.error().why(), "country not on allowedCountries");
}

TEST_F(DeliverTest, ARealAutoReplyIsTaggedAndAnnounced) {
  // Send mode makes this a real create, so the result has the three lines of a normal send. The
  // last field of outgoing carries the recipient and time for the "autoRepliedAt" entry; the other
  // tests of this fixture pass none.
  t.settings = settingsFrom(sendConfig().insert(0, "{") + "}");
  tw.on("POST", kMessagesPath, fake::json(201, created("SM11")));
  const auto answer =
      deliver(t.p, outgoing{"SMin3", textKind::sms, kOwn, {}, "Thanks!", store::answeredMark{kOwn, kNow}});
  ASSERT_TRUE(answer) << answer.error().message();
  const auto lines = t.lines();
  ASSERT_EQ(lines.size(), 3u);
  // The count and the answered time leave before the create.
  EXPECT_THAT(lines[0], HasSubstr(R"("sentToday":1,"sentTodayByNumber":{"+14155550100":1})"));
  EXPECT_THAT(lines[0], HasSubstr(R"("autoRepliedAt":{"+14155550100":")" + kNow));
  EXPECT_THAT(lines[1], HasSubstr(R"("tag":"auto-reply","created")"));
  // The recipient is on the allowlist and no first delivery is known, which would mark an ordinary
  // text as a test. An automatic reply is tagged instead and never carries that flag here.
  EXPECT_THAT(lines[1], Not(HasSubstr(R"("test":true)")));
  EXPECT_THAT(lines[2], HasSubstr(R"("autoReply":true)"));
}

}  // namespace

}  // namespace twilio
