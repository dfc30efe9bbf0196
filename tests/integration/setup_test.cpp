// "check": every setup step with its state and text, and the setup document
// it leaves on the site.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "run_harness.h"
#include "test_context.h"

namespace twilio {

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The 844 prefix is what the expected texts call toll-free, while +12125550100 in the cases below
// is reported as local; the two kinds take different registration steps.
const std::string kTollFree = "+18445551234";
// This is the one number allowlist() puts in the config. Expected texts below, kTail included,
// spell it out as a literal, so changing it here means changing them too.
const std::string kCell = "+14155550100";
const std::string kConsole = "https://console.twilio.com";
const std::string kFull = accountJson("Full", "active", "A");
// This line is expected when the account read is refused but the number list is answered. It is a
// Done step and not a Next step, because such a key can still sign in and the number steps go on
// after it.
const std::string kUnreadable =
    "Done: account type — this API key cannot read the account's type and status (a Standard key cannot; a Main key, "
    "or a Restricted key with /twilio/iam/accounts/read, can); a person sees them in the Twilio Console: " +
    kConsole + "/us1/account/manage-account/general-settings";
// These are the steps that need no answer from Twilio, as they read when the config holds just the
// allowlist. The footer is 22 characters, the text counts 23 with one more to join it, and 160
// characters of a GSM-7 segment less 23 gives 137.
const std::string kTail =
    "Done: mode — dryRun: sends are checked and reported, never made; a person sets mode to send for real texts\n"
    "Done: allowlist — +14155550100\n"
    "Next: compliance — messagePrefix is empty: carriers expect the business name the campaign registered in each "
    "text, such as \"Acme Plumbing: \"; every text ends with \"Reply STOP to opt out.\"; that adds 23 characters, so "
    "a GSM-7 text of up to 137 characters stays one segment; a person sets these in this member's settings\n"
    "Next: first message — send one text to your own cell: a dry run first, then a person sets mode to send";

// Returns config members without the outer braces, for the caller to place inside an object. The
// argument more holds further members and must not start with a comma, since one is put in front
// of it; when it is empty no comma is added, because a trailing one would break the JSON.
std::string allowlist(const std::string& more = "") {
  return R"("sendAllowlist":[")" + kCell + R"("])" + (more.empty() ? "" : "," + more);
}

// Writes the request by hand so that a test can choose the exact credential fields. Both arguments
// are raw JSON members without braces, and the site reads hold no documents.
std::string withConnection(const std::string& config, const std::string& fields) {
  return R"({"work":[{"instruction":"check"}],"config":{)" + config + R"(},"connections":{"twilio":{"fields":{)" +
         fields + R"(}}},"sites":)" + siteReads("", "", "") + "}";
}

// GoogleTest builds a new fixture for each test, so the answers registered on tw and the requests
// it recorded never reach another test.
class SetupTest : public ::testing::Test {
 protected:
  // Runs one check instruction with the harness's own connection, whose masked values show up in
  // the secrets line. Answers must be registered on tw before the call, as the run happens inside
  // it.
  runResult check(const std::string& config, const std::string& sites = siteReads("", "", "")) {
    return runAgainst(tw, requestWithSites({"check"}, config, sites));
  }
  fake::twilio tw;
};

TEST_F(SetupTest, WithoutAConnectionOnlyTheLocalStepsFollow) {
  // An empty connections object stands for a slot that nothing is bound to, which gives a
  // different text from a bound connection with an empty field.
  const std::string request = R"({"work":[{"instruction":"check"}],"config":{)" + allowlist() +
                              R"(},"connections":{},"sites":)" + siteReads("", "", "") + "}";
  const auto r = runAgainst(tw, request);
  // The whole text is compared, so this also pins the order and shows that no account, number or
  // registration step appears when there are no credentials.
  EXPECT_EQ(resultText(r),
            "Next: secrets — accountSid, apiKeySid, apiKeySecret missing; no connection is bound to this member's "
            "`twilio` slot; a person adds an API-key connection with the Twilio preset (Account SID, API key SID, API "
            "key secret) in Team settings -> Connections and binds it to the `twilio` slot. The values are on " +
                kConsole +
                "/us1/account/keys-credentials/api-keys\n"
                "Next: credentials — set the missing fields of the Twilio connection, then run check again\n" +
                kTail);
  // Without credentials the run must not call Twilio at all.
  EXPECT_THAT(tw.requests(), IsEmpty());
}

TEST_F(SetupTest, OnlyTheEmptyCredentialIsNamed) {
  // The secret is a single space, so this also pins that a blank value counts as missing. The two
  // filled fields must not be named, and the advice is to fill in the existing connection, not to
  // add one.
  const auto r = runAgainst(
      tw, withConnection(allowlist(), R"("accountSid":"AC1234567890","apiKeySid":"SK1234567890","apiKeySecret":" ")"));
  EXPECT_THAT(
      resultText(r),
      HasSubstr("Next: secrets — apiKeySecret missing; a person fills in apiKeySecret in the API-key connection "
                "bound to the `twilio` slot, in Team settings -> Connections. The values are on"));
}

TEST_F(SetupTest, AWorkingSetupWithATollFreeNumber) {
  tw.on("GET", kAccountJsonPath, fake::json(200, kFull));
  // The two flags are SMS and MMS, and they come back as sms=true mms=true in the capabilities
  // step. Where they are left out, as in the cases further down, the result is sms=true mms=false.
  tw.on("GET", kNumbersPath, fake::json(200, numbersJson({numberJson("PN1", kTollFree, true, true)})));
  tw.on("GET", kVerificationsPath, fake::json(200, fake::verificationList({{.status = "TWILIO_APPROVED"}})));
  // The footer mode first puts the opt-out sentence on the first text to each number, so it is
  // left out of the length count: the prefix "Acme Dental: " is 13 characters, and 160 less 13
  // gives 147.
  const auto r = check(allowlist(
      R"("fromNumber":")" + kTollFree +
      R"(","messagePrefix":"Acme Dental: ","optOutFooter":"first","privacyUrl":"https://acme.example/p","autoReply":true,"autoReplyText":"We got it","ownerCommands":true)"));
  // Identifiers are shown by their last four characters and the secret just as set. The first
  // message is the one step still open, because the site holds no test message yet.
  EXPECT_EQ(
      resultText(r),
      "Done: secrets — accountSid set (…abcd), apiKeySid set (…9f3e), apiKeySecret set\n"
      "Done: credentials — the API key signs in to account …abcd\n"
      "Done: account type — Full, status active\n"
      "Done: number — +18445551234, toll-free (fromNumber)\n"
      "Done: capabilities — sms=true mms=true\n"
      "Done: registration — toll-free verification of +18445551234 TWILIO_APPROVED\n"
      "Done: mode — dryRun: sends are checked and reported, never made; a person sets mode to send for real texts\n"
      "Done: allowlist — +14155550100\n"
      "Done: compliance — every text starts with \"Acme Dental: \" (unless it already starts with that name); the "
      "first text to each number ends with \"Reply STOP to opt out.\"; that adds 13 characters, so a GSM-7 text "
      "of up to 147 characters stays one segment; privacy policy https://acme.example/p; they should match the "
      "sample messages the campaign registered\n"
      "Done: auto-reply — on: a new text is answered with \"We got it\", at most once in 24 hours to each number, "
      "through every check a send has\n"
      "Done: owner commands — on: a text from +14155550100 that is only summary, status, updates publishes "
      "plugin.velmora.command with that keyword\n"
      "Next: first message — send one text to your own cell: a dry run first, then a person sets mode to send");
  // This looks at the raw output lines, not just the result text. The match is case-sensitive and
  // needs a quote right after the word, so the step name "secrets" in the stored document does not
  // trip it.
  for (const auto& line : r.lines) EXPECT_THAT(line, Not(HasSubstr("secret\""))) << line;
  // The setup document: the time, the steps as records, no first delivery yet.
  ASSERT_GE(r.lines.size(), 2u);
  // The document is expected on the line before the last. The size is unsigned, so with fewer than
  // two lines the subtraction would wrap, which the assertion above prevents. The pattern stops
  // inside the first step's text, and checkedAt has one exact value, so the run must see a fixed
  // clock.
  EXPECT_THAT(
      r.lines[r.lines.size() - 2],
      HasSubstr(
          R"({"collection":"state","doc":{"checkedAt":"2026-12-19T00:00:00Z","firstDelivered":null,"steps":[{"step":"secrets","state":"Done","text":")"));
}

// The credentials step is judged from two answers together, the account record and the number
// list. A refused account read alone does not mean a bad key: if the numbers can be listed, the
// key signs in. When both are refused, a 401 reads as rejected credentials and a 403 as a lacking
// permission.
TEST_F(SetupTest, AccountAndNumberProblems) {
  struct testCase {
    const char* name;
    fake::answer account;
    fake::answer numbers;
    std::string config;
    std::vector<std::string> want;  // lines after the secrets line, before the local steps
  };
  // With two SMS-capable numbers and no fromNumber the run does not pick one. It asks a person to
  // choose, and the capabilities and registration steps are then left out.
  const std::string two = numbersJson({numberJson("PN1", kTollFree), numberJson("PN2", "+12125550100")});
  // The lists in want also show where the steps stop: a rejected key ends after credentials, and
  // an account without numbers ends at buying one. A number that cannot send SMS still gets its
  // registration step.
  const testCase cases[] = {
      {"trial",
       fake::json(200, accountJson("trial")),
       fake::json(200, numbersJson({})),
       allowlist(),
       {"Done: credentials — the API key signs in to account …abcd",
        "Next: account type — Trial (status active): texts reach only verified numbers and carry a trial prefix; to "
        "upgrade, press Upgrade at the top of the Twilio Console; billing overview: " +
            kConsole + "/us1/billing/manage-billing/billing-overview",
        "Next: buy a number — the account has no SMS-capable number; buy one (toll-free recommended): " + kConsole +
            "/us1/develop/phone-numbers/manage/search"}},
      {"two numbers",
       fake::json(200, kFull),
       fake::json(200, two),
       allowlist(),
       {"Done: credentials — the API key signs in to account …abcd", "Done: account type — Full, status active",
        "Next: choose fromNumber — the account has 2 SMS-capable numbers (+18445551234, +12125550100); a person sets "
        "fromNumber to one in this member's settings"}},
      // A key that does not sign in is refused the numbers too.
      {"rejected key",
       notSignedIn(),
       notSignedIn(),
       allowlist(),
       {"Next: credentials — Twilio rejected the Account SID, API key SID and API key secret of the connection bound "
        "to "
        "the `twilio` slot (401). A person replaces them in that connection in Team settings -> Connections, or makes "
        "a new key."}},
      // A Standard key may not read the account record, but lists numbers and sends.
      {"standard key",
       notSignedIn(),
       fake::json(200, numbersJson({numberJson("PN1", kTollFree)})),
       allowlist(),
       {"Done: credentials — the API key signs in to account …abcd", kUnreadable,
        "Done: number — +18445551234, toll-free (the account's only SMS-capable number)",
        "Done: capabilities — sms=true mms=false",
        "Next: registration — submit toll-free verification for "
        "+18445551234 in the Twilio Console (open the number, then its Regulatory Information tab; needs an upgraded "
        "account): " +
            kConsole + "/us1/develop/phone-numbers/manage/incoming"}},
      {"restricted key without the account read",
       notPermitted(),
       fake::json(200, two),
       allowlist(),
       {"Done: credentials — the API key signs in to account …abcd", kUnreadable,
        "Next: choose fromNumber — the account has 2 SMS-capable numbers (+18445551234, +12125550100); a person sets "
        "fromNumber to one in this member's settings"}},
      {"restricted key that may read neither",
       notPermitted(),
       notPermitted(),
       allowlist(),
       {"Next: credentials — Twilio refused the request (403): the API key lacks the permission "
        "/twilio/iam/accounts/read. A person adds it to the restricted key in the Twilio Console."}},
      {"number cannot send sms",
       fake::json(200, kFull),
       fake::json(200, numbersJson({numberJson("PN1", "+12125550100", false)})),
       allowlist(R"("fromNumber":"+12125550100")"),
       {"Done: credentials — the API key signs in to account …abcd", "Done: account type — Full, status active",
        "Done: number — +12125550100, local (fromNumber)",
        "Next: capabilities — +12125550100 cannot send SMS (sms=false); choose an SMS-capable number: " + kConsole +
            "/us1/develop/phone-numbers/manage/incoming",
        "Next: registration — +12125550100 is a local number: US texts need an A2P 10DLC campaign on a Messaging "
        "Service, and a toll-free number is the faster path. Register a campaign, then a person sets "
        "messagingServiceSid: " +
            kConsole + "/us1/develop/sms/regulatory-compliance/a2p-onboarding"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own fake, so answers from one case cannot serve the next; the fixture's
    // tw is not used here.
    fake::twilio fresh;
    fresh.on("GET", kAccountJsonPath, c.account);
    fresh.on("GET", kNumbersPath, c.numbers);
    // The empty list is why the toll-free number in the standard key case is told to submit a
    // verification, where an approved one would give a Done step.
    fresh.otherwise("GET", kVerificationsPath, fake::json(200, fake::verificationList({})));
    const auto r = runAgainst(fresh, requestWithSites({"check"}, c.config, siteReads("", "", "")));
    std::vector<std::string> lines;
    std::string text = resultText(r);
    // Splits the text at newlines. On the last line nl is npos, and substr cuts the oversized
    // length to what is left before the loop breaks. Allowing start to equal the size keeps a
    // final empty line if the text ends in a newline.
    for (std::size_t start = 0; start <= text.size();) {
      const auto nl = text.find('\n', start);
      lines.push_back(text.substr(start, nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    // There must be the secrets line, the wanted lines and at least one more, or the indexing
    // below would run past the end. With one wanted line that means three or more. A failure here
    // leaves the whole test, so later cases do not run.
    ASSERT_GT(lines.size(), c.want.size() + 1);
    // Skips the secrets line at index 0. The cast gives the iterator offset a signed type.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + static_cast<long>(c.want.size())),
              c.want);
    // The mode step must come directly after the wanted lines, which proves that no unexpected
    // account or number step slipped in between.
    EXPECT_THAT(lines[1 + c.want.size()], HasSubstr("mode — "));
  }
}

// The last step depends on what the site holds: stored messages go in the second argument of
// siteReads, and the setup document in the first. No Twilio answers are registered, so just the
// last line is compared.
TEST_F(SetupTest, TheFirstMessage) {
  const std::string waiting =
      R"({"id":"SM1","doc":{"sid":"SM1","direction":"out","to":"+14155550100","from":"+18445551234","status":"sent","test":true,"created":"2026-12-18T10:00:00Z"}})";
  // Created an hour after SM1, so when both are stored this failure is the one reported, and its
  // error code 21610 becomes the opt-out advice.
  const std::string failed =
      R"({"id":"SM2","doc":{"sid":"SM2","direction":"out","to":"+14155550100","from":"+18445551234","status":"failed","errorCode":21610,"test":true,"created":"2026-12-18T11:00:00Z"}})";
  // The time is the plain string x, which makes it easy to see that the stored value is passed on
  // unchanged.
  const std::string delivered = R"({"id":"setup","doc":{"firstDelivered":{"sid":"SM1","to":"+14155550100","at":"x"}}})";
  const std::string unbound = "";
  auto lastLine = [](const runResult& r) {
    const std::string text = resultText(r);
    // If the text has no newline, rfind returns npos and adding one wraps to 0, so the whole text
    // is returned.
    return text.substr(text.rfind('\n') + 1);
  };
  EXPECT_EQ(lastLine(check(allowlist(), siteReads("", waiting, ""))),
            "Waiting: first message — SM1 to +14155550100 is sent since 2026-12-18T10:00:00Z; the next poll reads "
            "delivery, typically within minutes");
  EXPECT_EQ(lastLine(check(allowlist(), siteReads("", waiting + "," + failed, ""))),
            "Next: first message — Message SM2 failed with 21610: +14155550100 has opted out (sent STOP). They must "
            "text START to receive messages again.");
  // SM1 is still stored as sent here, yet the step is Done: a recorded first delivery outweighs
  // the message's own status.
  const auto done = check(allowlist(), siteReads(delivered, waiting, ""));
  EXPECT_EQ(lastLine(done), "Done: first message delivered to +14155550100");
  // The first delivery is carried over into the new document.
  EXPECT_TRUE(std::any_of(done.lines.begin(), done.lines.end(), [](const std::string& l) {
    // The keys are expected in alphabetical order although the input has sid, to, at, so the
    // record is compared as it is written out again, not as a copy of the input text.
    return l.find(R"("firstDelivered":{"at":"x","sid":"SM1","to":"+14155550100"})") != std::string::npos;
  }));
}

TEST_F(SetupTest, AnUnreadableSiteIsALastStepAndNothingIsStored) {
  // The state entry carries no documents and the other two collections have no entry, which the
  // run must treat as an unreadable site and not as an empty one.
  const auto r = check(allowlist(), R"([{"site":"twilio","collection":"state"}])");
  const std::string text = resultText(r);
  EXPECT_EQ(
      text.substr(text.rfind('\n') + 1),
      "Next: site — Twilio keeps its state on the site \"twilio\", collections \"state\", \"messages\" and "
      "\"recipients\", and this team's site could not be read. A person reinstalls the Twilio solution or restores "
      "the site.");
  // Writing after a failed read could replace a recorded first delivery with null, so no line may
  // hold a site.put.
  for (const auto& line : r.lines) EXPECT_THAT(line, Not(HasSubstr("site.put")));
  // An unreadable site is reported as a step for a person, and the run itself still succeeds.
  EXPECT_EQ(r.status, 0);
}

TEST_F(SetupTest, ComplianceWithoutAFooterOrPrefix) {
  // This request has no connections key and an empty site list, and the compliance step must still
  // appear, since it depends on the config alone.
  const auto r = runAgainst(
      tw,
      R"({"work":[{"instruction":"check"}],"config":{"optOutFooter":"off","termsUrl":"https://a.example/t"},"sites":[]})");
  // With the footer off and no prefix nothing is added to a text, so no character count is
  // expected. The closing newline pins the end of this step and that another one follows.
  EXPECT_THAT(
      resultText(r),
      HasSubstr("Next: compliance — messagePrefix is empty: carriers expect the business name the campaign "
                "registered in each text, such as \"Acme Plumbing: \"; optOutFooter is off: no text says how to "
                "opt out, which a campaign's messages are expected to; terms https://a.example/t; a person sets "
                "these in this member's settings\n"));
}

}  // namespace

}  // namespace twilio
