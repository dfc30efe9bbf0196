// "account", "number" and "registration" answered end to end against the fake.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account/questions.h"
#include "account/registration.h"
#include "fake/records.h"
#include "run_harness.h"
#include "test_context.h"

namespace twilio {

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kService = "MG0123456789abcdef0123456789abcdef";
const std::string kCampaignsPath = "/v1/Services/" + kService + "/Compliance/Usa2p";
const std::string kA2p = "https://console.twilio.com/us1/develop/sms/regulatory-compliance/a2p-onboarding";
const std::string kIncoming = "https://console.twilio.com/us1/develop/phone-numbers/manage/incoming";
const std::string kCampaigns = "https://console.twilio.com/us1/develop/sms/regulatory-compliance/campaigns";
const std::string kTollFree = "+18445551234";
const std::string kLocal = "+12125550100";

TEST(AccountCommand, Answers) {
  struct testCase {
    const char* name;
    std::string account;
    fake::answer balance;
    std::string want;
  };
  const std::string trial =
      " A Trial account texts only verified numbers, with a trial prefix. To upgrade, press Upgrade at the top of the "
      "Twilio Console; billing overview: https://console.twilio.com/us1/billing/manage-billing/billing-overview";
  const testCase cases[] = {
      {"full account with balance", accountJson("Full", "active", "Acme \"HQ\""),
       fake::json(200, fake::balanceRecord("12.50")),
       "Account \"Acme \\\"HQ\\\"\" (…abcd): type Full, status active. Balance 12.50 USD."},
      {"trial in lower case", accountJson("trial", "active", "T"), fake::json(200, fake::balanceRecord("-1")),
       "Account \"T\" (…abcd): type trial, status active. Balance -1 USD." + trial},
      {"restricted key", accountJson("Full", "active", "R"), notPermitted(),
       "Account \"R\" (…abcd): type Full, status active. Balance: not readable with this key (a restricted key "
       "cannot read it)."},
      {"empty balance", accountJson("Full", "suspended", "E"), fake::json(200, fake::balanceRecord("")),
       "Account \"E\" (…abcd): type Full, status suspended. Balance: not readable with this key (a restricted key "
       "cannot read it)."},
      {"balance not JSON", accountJson("Full", "active", "N"), fake::json(200, "<html>"),
       "Account \"N\" (…abcd): type Full, status active. Balance: not readable with this key (a restricted key "
       "cannot read it)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::twilio tw;
    tw.on("GET", kAccountJsonPath, fake::json(200, c.account));
    tw.on("GET", kBalancePath, c.balance);
    const auto r = runAgainst(tw, requestWith({"account"}));
    EXPECT_EQ(resultText(r), c.want);
    EXPECT_EQ(r.status, 0);
  }
}

TEST(AccountCommand, ShortAccountSidAndFailures) {
  fake::twilio tw;
  const std::string shortAccount = R"({"twilio":{"fields":{"accountSid":"AC1","apiKeySid":"SK","apiKeySecret":"x"}}})";
  tw.on("GET", "/2010-04-01/Accounts/AC1.json",
        fake::json(200, fake::accountRecord{.sid = "AC1", .friendlyName = "S"}.json()));
  tw.on("GET", "/2010-04-01/Accounts/AC1/Balance.json", fake::json(200, fake::balanceRecord("1", "EUR", "AC1")));
  EXPECT_EQ(resultText(runAgainst(tw, requestWith({"account"}, "", shortAccount))),
            "Account \"S\" (…): type Full, status active. Balance 1 EUR.");

  fake::twilio failing;
  failing.on("GET", kAccountJsonPath, notSignedIn());
  failing.on("GET", kNumbersPath, notSignedIn());
  const auto r = runAgainst(failing, requestWith({"account"}));
  EXPECT_THAT(resultText(r), HasSubstr("(401)"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(failing.requests("GET", kBalancePath).empty());
}

// A Standard key, or a Restricted key without /twilio/iam/accounts/read, is
// refused the account record but signs in: the answer says so and goes on.
TEST(AccountCommand, AKeyThatMayNotReadTheAccount) {
  const std::string unreadable =
      "Account …abcd: this API key cannot read the account's type and status (a Standard key cannot; a Main key, or a "
      "Restricted key with /twilio/iam/accounts/read, can); a person sees them in the Twilio Console: "
      "https://console.twilio.com/us1/account/manage-account/general-settings. Balance 20.00 USD.";
  const struct {
    const char* name;
    fake::answer account;
    fake::answer numbers;
    std::string want;
    int status;
  } cases[] = {
      {"standard key", notSignedIn(), fake::json(200, numbersJson({numberJson("PN1", kTollFree)})), unreadable, 0},
      {"restricted key", notPermitted(), fake::json(200, numbersJson({})), unreadable, 0},
      {"restricted key that may not list numbers either", notPermitted(), notPermitted(),
       "Twilio refused the request (403): the API key lacks the permission /twilio/iam/accounts/read. A person adds "
       "it to the restricted key in the Twilio Console.",
       1},
      {"rejected key", notSignedIn(), notSignedIn(),
       "Twilio rejected the Account SID, API key SID and API key secret of the connection bound to the `twilio` slot "
       "(401). A person replaces them in that connection in Team settings -> Connections, or makes a new key.",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::twilio tw;
    tw.otherwise("GET", kAccountJsonPath, c.account);
    tw.otherwise("GET", kNumbersPath, c.numbers);
    tw.otherwise("GET", kBalancePath, fake::json(200, fake::balanceRecord("20.00")));
    const auto r = runAgainst(tw, requestWith({"account", "account"}));
    EXPECT_EQ(resultText(r), "1. " + c.want + "\n\n2. " + c.want);
    // What was learnt is kept for the run; a failure is asked again.
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(tw.requests("GET", kAccountJsonPath).size(), c.status == 0 ? 1u : 2u);
  }
}

TEST(AccountCommand, TwilioTextsNeverShowTheKey) {
  const std::string keySid = "SK0123456789abcdef0123456789abcdef";
  const std::string secret = "s3cr3t-Value-9f8e";
  const std::string connection = R"({"twilio":{"fields":{"accountSid":")" + kTestAccount + R"(","apiKeySid":")" +
                                 keySid + R"(","apiKeySecret":")" + secret + R"("}}})";
  const struct {
    const char* name;
    fake::answer account;
    std::string want;
    int status;
  } cases[] = {
      {"error message", fake::twilioError(400, 20001, "Key " + keySid + " with secret " + secret + " is not valid."),
       "Twilio answered 400 with 20001: Key [redacted] with secret [redacted] is not valid. "
       "https://www.twilio.com/docs/api/errors/20001",
       1},
      {"record text",
       fake::json(200, R"({"friendly_name":")" + secret + "/" + keySid + R"(","type":"Full","status":"active"})"),
       "Account \"[redacted]/[redacted]\" (…abcd): type Full, status active. Balance 1 USD.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::twilio tw;
    tw.on("GET", kAccountJsonPath, c.account);
    tw.otherwise("GET", kBalancePath, fake::json(200, fake::balanceRecord("1")));
    const auto r = runAgainst(tw, requestWith({"account"}, "", connection));
    EXPECT_EQ(resultText(r), c.want);
    EXPECT_EQ(r.status, c.status);
    for (const auto& line : r.lines) {
      EXPECT_THAT(line, Not(HasSubstr(secret)));
      EXPECT_THAT(line, Not(HasSubstr(keySid)));
    }
    // The key did go to Twilio, as the credentials of the call.
    ASSERT_FALSE(tw.requests().empty());
    EXPECT_EQ(tw.requests()[0].user, keySid);
  }
}

// A run whose host stops reading after acceptedLines lines.
runResult runUntilBroken(const fake::twilio& tw, const std::string& input, std::size_t acceptedLines) {
  runResult r;
  r.status = run(
      std::string_view(input),
      [&](std::string_view line) {
        if (r.lines.size() == acceptedLines) return false;
        r.lines.emplace_back(line);
        return true;
      },
      [] { return kRunTime; }, tw.where());
  return r;
}

TEST(RunOutput, AFailedWriteEndsTheRunWithStatus1) {
  fake::twilio tw;
  tw.otherwise("GET", kAccountJsonPath, fake::json(200, accountJson("Full", "active", "A")));
  tw.otherwise("GET", kBalancePath, fake::json(200, fake::balanceRecord("1")));
  const std::string input = requestWith({"account", "account"});

  const auto whole = runAgainst(tw, input);
  EXPECT_EQ(whole.status, 0);
  EXPECT_EQ(whole.lines.size(), 2u);
  const auto asked = tw.requests().size();
  EXPECT_EQ(asked, 3u);

  // Without the progress line read, no work is done for the host.
  const auto unread = runUntilBroken(tw, input, 0);
  EXPECT_EQ(unread.status, 1);
  EXPECT_TRUE(unread.lines.empty());
  EXPECT_EQ(tw.requests().size(), asked);

  // Every command succeeded, but the host never got the result.
  const auto lost = runUntilBroken(tw, input, 1);
  EXPECT_EQ(lost.status, 1);
  EXPECT_EQ(lost.lines, std::vector<std::string>{whole.lines[0]});
  EXPECT_EQ(tw.requests().size(), 2 * asked);
}

TEST(Credentials, MissingOnesAreNamed) {
  const std::string unbound =
      "Twilio is not set up: accountSid has no value on this platform; no connection is bound to this member's "
      "`twilio` slot; a person adds an API-key connection with the Twilio preset (Account SID, API key SID, API key "
      "secret) in Team settings -> Connections and binds it to the `twilio` slot; nothing was sent.";
  struct testCase {
    std::string connection;
    std::string want;
  };
  const testCase cases[] = {
      {"{}", unbound},
      {R"({"twilio":"x"})", unbound},
      {R"({"Twilio":{"fields":{"accountSid":"AC1","apiKeySid":"SK","apiKeySecret":"x"}}})", unbound},
      {R"({"twilio":{"fields":{"accountSid":"AC1","apiKeySid":"SK","apiKeySecret":5}}})", unbound},
      {R"({"twilio":null})",
       "Twilio is not set up: accountSid has no value on this platform; a person fills in accountSid in the API-key "
       "connection bound to the `twilio` slot, in Team settings -> Connections; nothing was sent."},
      {R"({"twilio":{"kind":"apiKey"}})",
       "Twilio is not set up: accountSid has no value on this platform; a person fills in accountSid in the API-key "
       "connection bound to the `twilio` slot, in Team settings -> Connections; nothing was sent."},
      {R"({"twilio":{"fields":{"accountSid":" AC1 ","apiKeySid":"SK","apiKeySecret":"  "}}})",
       "Twilio is not set up: apiKeySecret has no value on this platform; a person fills in apiKeySecret in the "
       "API-key connection bound to the `twilio` slot, in Team settings -> Connections; nothing was sent."},
      {R"({"twilio":{"fields":{"AccountSid":"AC1","apiKeySid":"SK","apiKeySecret":"x"}}})",
       "Twilio is not set up: accountSid has no value on this platform; a person fills in accountSid in the API-key "
       "connection bound to the `twilio` slot, in Team settings -> Connections; nothing was sent."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connection);
    fake::twilio tw;
    for (const char* command : {"account", "number", "registration"}) {
      const auto r = runAgainst(tw, requestWith({command}, "", c.connection));
      EXPECT_EQ(resultText(r), c.want);
      EXPECT_EQ(r.status, 1);
    }
    EXPECT_TRUE(tw.requests().empty());
  }
}

// A control character would cut a credential short at a NUL or break the
// request's header: it is refused before any call, by every command.
TEST(Credentials, AControlCharacterIsRefusedBeforeAnyCall) {
  const auto refusal = [](const std::string& name) {
    return "Twilio is not set up: " + name +
           " holds a control character (a line break, a tab or a NUL, say), which no Twilio credential has; a "
           "person enters it again in the API-key connection bound to the `twilio` slot, in Team settings -> "
           "Connections; nothing was sent.";
  };
  const auto connection = [](const std::string& account, const std::string& keySid, const std::string& secret) {
    return R"({"twilio":{"kind":"apiKey","fields":{"accountSid":")" + account + R"(","apiKeySid":")" + keySid +
           R"(","apiKeySecret":")" + secret + R"("}}})";
  };
  const struct {
    const char* name;
    std::string connection;
    std::string want;
  } cases[] = {
      {"a secret with a NUL", connection(kTestAccount, kTestKeySid, kTestSecret + "\\u0000tail"),
       refusal("apiKeySecret")},
      {"a secret with a CR", connection(kTestAccount, kTestKeySid, "fixture\\r" + kTestSecret),
       refusal("apiKeySecret")},
      {"a key SID with a line feed", connection(kTestAccount, "SK\\nx", kTestSecret), refusal("apiKeySid")},
      {"an Account SID with a tab", connection("AC\\t1", kTestKeySid, kTestSecret), refusal("accountSid")},
      {"an escape character", connection(kTestAccount, kTestKeySid, "\\u001b" + kTestSecret), refusal("apiKeySecret")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::twilio tw;
    for (const char* command : {"account", "status SM1", "list", "sms\\nTo: +14155550100\\n\\nHi"}) {
      SCOPED_TRACE(command);
      const auto r = runAgainst(tw, requestWith({command}, R"("sendAllowlist":["+14155550100"])", c.connection));
      EXPECT_EQ(resultText(r), c.want);
      EXPECT_EQ(r.status, 1);
    }
    // The setup check asks Twilio without the question; the client refuses.
    const auto checked = runAgainst(tw, requestWith({"check"}, "", c.connection));
    EXPECT_THAT(resultText(checked), HasSubstr("credentials — " + c.want));
    EXPECT_TRUE(tw.requests().empty());
  }
}

TEST(NumberCommand, Answers) {
  struct testCase {
    const char* name;
    std::string config;
    std::vector<std::string> numbers;  // answer to the listing
    std::string want;
    int status;
  };
  const std::string localLine =
      "Number +12125550100: local, capabilities sms=true mms=false voice=true, inbound webhook: none (leave it empty; "
      "polling reads replies)";
  const testCase cases[] = {
      {"fromNumber", R"("fromNumber":"(212) 555-0100")", {numberJson("PN1", kLocal)}, localLine + " (fromNumber)", 0},
      {"only SMS number among voice-only",
       "",
       {numberJson("PN0", "+12125550199", false), numberJson("PN1", kLocal), numberJson("PN2", "+12125550198", false)},
       localLine + " (the account's only SMS-capable number, used because fromNumber is empty)",
       0},
      {"toll-free with webhook",
       R"("fromNumber":"+18445551234")",
       {numberJson("PN1", kTollFree, true, true, false, "https://hook.example/x")},
       "Number +18445551234: toll-free, capabilities sms=true mms=true voice=false, inbound webhook: set (polling "
       "still reads replies; it may stay as it is) (fromNumber)",
       0},
      {"service with three numbers",
       R"("messagingServiceSid":")" + kService + "\"",
       {numberJson("PN1", kLocal), numberJson("PN2", kTollFree), numberJson("PN3", "+12125550101", true, true)},
       "Sending through Messaging Service " + kService + "; the account's SMS-capable numbers:\n" + localLine +
           "\nNumber +18445551234: toll-free, capabilities sms=true mms=false voice=true, inbound webhook: none "
           "(leave it empty; polling reads replies)\nNumber +12125550101: local, capabilities sms=true mms=true "
           "voice=true, inbound webhook: none (leave it empty; polling reads replies)",
       0},
      {"service without numbers",
       R"("messagingServiceSid":")" + kService + "\"",
       {numberJson("PN0", "+12125550199", false)},
       "Sending through Messaging Service " + kService + "; the account's SMS-capable numbers:",
       0},
      {"fromNumber not on the account",
       R"("fromNumber":"+12125550100")",
       {numberJson("PN9", "+12125550999")},
       "Refused: fromNumber +12125550100 is not a number on this Twilio account; nothing was sent. A person corrects "
       "fromNumber in this member's settings; the account's numbers are at " +
           kIncoming,
       1},
      {"no sender",
       "",
       {numberJson("PN0", "+12125550199", false)},
       "Twilio has no sender: the account has no SMS-capable number; buy one in the Twilio Console. Nothing was sent.",
       1},
      {"several senders in Twilio's order",
       "",
       {numberJson("PN2", "+12125550102"), numberJson("PN1", "+12125550101"), numberJson("PN3", "+12125550103")},
       "Twilio has 3 numbers and fromNumber is empty: a person chooses one (+12125550102, +12125550101, "
       "+12125550103) in this member's settings; nothing was sent.",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::twilio tw;
    tw.otherwise("GET", kNumbersPath, fake::json(200, numbersJson(c.numbers)));
    const auto r = runAgainst(tw, requestWith({"number"}, c.config));
    EXPECT_EQ(resultText(r), c.want);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(NumberCommand, FilteredListingForFromNumber) {
  fake::twilio tw;
  tw.otherwise("GET", kNumbersPath, fake::json(200, numbersJson({numberJson("PN1", kLocal)})));
  runAgainst(tw, requestWith({"number"}, R"("fromNumber":"+12125550100")"));
  const auto sent = tw.requests("GET", kNumbersPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].values("PhoneNumber"), std::vector<std::string>{kLocal});
  EXPECT_EQ(sent[0].values("PageSize"), std::vector<std::string>{"100"});
}

TEST(RunCaches, NumbersAndAccountAreReadOncePerRun) {
  fake::twilio tw;
  tw.otherwise("GET", kNumbersPath, fake::json(200, numbersJson({numberJson("PN1", kLocal)})));
  tw.otherwise("GET", kAccountJsonPath, fake::json(200, accountJson("Full", "active", "A")));
  tw.otherwise("GET", kBalancePath, fake::json(200, fake::balanceRecord("1")));
  const auto r = runAgainst(tw, requestWith({"number", "registration", "account", "account"}));
  EXPECT_EQ(r.status, 0) << resultText(r);
  EXPECT_EQ(tw.requests("GET", kNumbersPath).size(), 1u);
  EXPECT_EQ(tw.requests("GET", kAccountJsonPath).size(), 1u);
  EXPECT_EQ(tw.requests("GET", kBalancePath).size(), 2u);
}

TEST(RunCaches, FailedListingIsNotRemembered) {
  fake::twilio tw;
  tw.on("GET", kNumbersPath, fake::twilioError(500, 20500, "Internal error."));
  tw.otherwise("GET", kNumbersPath, fake::json(200, numbersJson({numberJson("PN1", kLocal)})));
  tw.on("GET", kAccountJsonPath, fake::json(503, "<html>"));
  tw.otherwise("GET", kAccountJsonPath, fake::json(200, accountJson("Full", "active", "A")));
  tw.otherwise("GET", kBalancePath, fake::json(200, fake::balanceRecord("1")));
  const auto r = runAgainst(tw, requestWith({"number", "number", "account", "account"}));
  EXPECT_EQ(resultText(r),
            "1. Twilio answered 500 with 20500: Internal error. https://www.twilio.com/docs/api/errors/20500\n\n"
            "2. Number +12125550100: local, capabilities sms=true mms=false voice=true, inbound webhook: none (leave "
            "it empty; polling reads replies) (the account's only SMS-capable number, used because fromNumber is "
            "empty)\n\n"
            "3. Twilio answered 503; nothing was changed.\n\n"
            "4. Account \"A\" (…abcd): type Full, status active. Balance 1 USD.");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(tw.requests("GET", kNumbersPath).size(), 2u);
  EXPECT_EQ(tw.requests("GET", kAccountJsonPath).size(), 2u);
}

std::string campaignsJson(const std::vector<std::pair<std::string, std::string>>& sidStatus) {
  std::vector<fake::campaignRecord> campaigns;
  for (const auto& [sid, status] : sidStatus)
    campaigns.push_back({.sid = sid, .serviceSid = kService, .status = status, .dateCreated = "2026-12-07T15:00:00Z"});
  return fake::campaignList(campaigns, kService);
}

std::string verificationsJson(const std::string& status, std::optional<std::string> reason = std::nullopt) {
  return fake::verificationList({{.status = status, .rejectionReason = std::move(reason)}});
}

TEST(RegistrationCommand, Lines) {
  struct testCase {
    const char* name;
    std::string config;
    std::optional<fake::answer> campaigns;
    std::optional<fake::answer> verifications;
    std::string want;
  };
  const std::string serviceConfig = R"("messagingServiceSid":")" + kService + "\"";
  const std::string tollFreeConfig = R"("fromNumber":")" + kTollFree + "\"";
  const std::string both = serviceConfig + "," + tollFreeConfig;
  const std::string unreadable =
      "Next: registration — the toll-free verification status cannot be read with this key; Twilio names no "
      "restricted-key permission for it. Check it in the Console: " +
      kIncoming;
  const testCase cases[] = {
      {"no campaign", serviceConfig, fake::json(200, campaignsJson({})), std::nullopt,
       "Next: registration — Messaging Service " + kService +
           " has no A2P 10DLC campaign; register a brand and a campaign (with privacy and terms URLs): " + kA2p},
      {"campaigns in each status", serviceConfig,
       fake::json(200,
                  campaignsJson({{"CM1", "VERIFIED"}, {"CM2", "FAILED"}, {"CM3", "IN_PROGRESS"}, {"CM4", "verified"}})),
       std::nullopt,
       "Done: registration — A2P 10DLC campaign CM1 VERIFIED\n"
       "Next: registration — A2P 10DLC campaign CM2 FAILED; read the reason and resubmit: " +
           kA2p +
           "\n"
           "Waiting: registration — A2P 10DLC campaign CM3 IN_PROGRESS since 2026-12-07T15:00:00Z, typically 10–15 "
           "days\n"
           "Next: registration — A2P 10DLC campaign CM4 verified; a person contacts Twilio Support about the "
           "campaign: " +
           kCampaigns},
      {"toll-free not submitted", tollFreeConfig, std::nullopt, fake::json(200, fake::verificationList({})),
       "Next: registration — submit toll-free verification for +18445551234 in the Twilio Console (open the number, "
       "then its Regulatory Information tab; needs an upgraded account): " +
           kIncoming},
      {"toll-free approved", tollFreeConfig, std::nullopt, fake::json(200, verificationsJson("TWILIO_APPROVED")),
       "Done: registration — toll-free verification of +18445551234 TWILIO_APPROVED"},
      {"toll-free rejected without reason", tollFreeConfig, std::nullopt,
       fake::json(200, verificationsJson("TWILIO_REJECTED")),
       "Next: registration — toll-free verification of +18445551234 TWILIO_REJECTED (no reason given); fix it and "
       "resubmit: " +
           kIncoming},
      {"toll-free rejected with empty reason", tollFreeConfig, std::nullopt,
       fake::json(200, verificationsJson("TWILIO_REJECTED", "")),
       "Next: registration — toll-free verification of +18445551234 TWILIO_REJECTED (no reason given); fix it and "
       "resubmit: " +
           kIncoming},
      {"toll-free rejected with reason", tollFreeConfig, std::nullopt,
       fake::json(200, verificationsJson("TWILIO_REJECTED", "Opt-in unclear")),
       "Next: registration — toll-free verification of +18445551234 TWILIO_REJECTED (Opt-in unclear); fix it and "
       "resubmit: " +
           kIncoming},
      {"toll-free in review", tollFreeConfig, std::nullopt, fake::json(200, verificationsJson("IN_REVIEW")),
       "Waiting: registration — toll-free verification of +18445551234 IN_REVIEW since 2026-12-01T09:30:00Z, "
       "typically 3–5 business days"},
      {"toll-free unreadable", tollFreeConfig, std::nullopt, notPermitted(), unreadable},
      {"service and toll-free", both, fake::json(200, campaignsJson({{"CM1", "PENDING"}})), notPermitted(),
       "Waiting: registration — A2P 10DLC campaign CM1 PENDING since 2026-12-07T15:00:00Z, typically 10–15 days\n" +
           unreadable},
      {"local number", R"("fromNumber":"+12125550100")", std::nullopt, std::nullopt,
       "Next: registration — +12125550100 is a local number: US texts need an A2P 10DLC campaign on a Messaging "
       "Service, and a toll-free number is the faster path. Register a campaign, then a person sets "
       "messagingServiceSid: " +
           kA2p},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::twilio tw;
    tw.otherwise("GET", kNumbersPath, fake::json(200, numbersJson({numberJson("PNtf", kTollFree)})));
    if (c.campaigns) tw.on("GET", kCampaignsPath, *c.campaigns);
    if (c.verifications) tw.on("GET", kVerificationsPath, *c.verifications);
    const auto r = runAgainst(tw, requestWith({"registration"}, c.config));
    EXPECT_EQ(resultText(r), c.want);
    EXPECT_EQ(r.status, 0);
    if (c.verifications) {
      const auto asked = tw.requests("GET", kVerificationsPath);
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].values("TollfreePhoneNumberSid"), std::vector<std::string>{"PNtf"});
    }
  }
}

// Twilio's campaign_status is free text. Only a review under way waits; a
// state such as SUSPENDED (every US text blocked) is for Twilio Support, and
// a FAILED campaign shows the first of the reasons in its `errors`.
TEST(RegistrationCommand, CampaignStates) {
  const auto withErrors = [](const std::string& errors) {
    std::string body = campaignsJson({{"CM1", "FAILED"}});
    const std::string none = R"("errors":[])";
    return body.replace(body.find(none), none.size(), R"("errors":)" + errors);
  };
  const std::string failedPrefix = "Next: registration — A2P 10DLC campaign CM1 FAILED ";
  const struct {
    const char* name;
    std::string campaigns;
    std::string want;
  } cases[] = {
      {"in progress", campaignsJson({{"CM1", "IN_PROGRESS"}}),
       "Waiting: registration — A2P 10DLC campaign CM1 IN_PROGRESS since 2026-12-07T15:00:00Z, typically 10–15 days"},
      {"pending", campaignsJson({{"CM1", "PENDING"}}),
       "Waiting: registration — A2P 10DLC campaign CM1 PENDING since 2026-12-07T15:00:00Z, typically 10–15 days"},
      {"suspended", campaignsJson({{"CM1", "SUSPENDED"}}),
       "Next: registration — A2P 10DLC campaign CM1 SUSPENDED; a person contacts Twilio Support about the campaign: " +
           kCampaigns},
      {"expired", campaignsJson({{"CM1", "EXPIRED"}}),
       "Next: registration — A2P 10DLC campaign CM1 EXPIRED; a person contacts Twilio Support about the campaign: " +
           kCampaigns},
      {"failed without errors", campaignsJson({{"CM1", "FAILED"}}),
       "Next: registration — A2P 10DLC campaign CM1 FAILED; read the reason and resubmit: " + kA2p},
      {"failed with one reason",
       fake::campaignList({{.sid = "CM1",
                            .serviceSid = kService,
                            .status = "FAILED",
                            .errors = {{30886, " Invalid Campaign Description. "}}}},
                          kService),
       failedPrefix + "(30886: Invalid Campaign Description); fix it and resubmit: " + kA2p},
      {"failed with three reasons",
       fake::campaignList({{.sid = "CM1",
                            .serviceSid = kService,
                            .status = "FAILED",
                            .errors = {{30893, "Inconsistency between Sample Message and Use-case"},
                                       {30886, "Invalid Campaign Description"},
                                       {30887, "Opt-in unclear"}}}},
                          kService),
       failedPrefix +
           "(30893: Inconsistency between Sample Message and Use-case, and 2 more in the Console); fix it "
           "and resubmit: " +
           kA2p},
      // Twilio describes the items loosely: a bare text, a reason, a code
      // that is not a number; an item without a text is passed over.
      {"failed with reasons of other shapes",
       withErrors(R"([{"code":30886,"description":""},42,"Brand not verified",{"code":1}])"),
       failedPrefix + "(Brand not verified); fix it and resubmit: " + kA2p},
      {"failed with a reason and a code as text", withErrors(R"([{"code":"30886","reason":"Invalid description"}])"),
       failedPrefix + "(Invalid description); fix it and resubmit: " + kA2p},
      {"failed with null errors", withErrors("null"),
       "Next: registration — A2P 10DLC campaign CM1 FAILED; read the reason and resubmit: " + kA2p},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::twilio tw;
    tw.on("GET", kCampaignsPath, fake::json(200, c.campaigns));
    const auto r = runAgainst(tw, requestWith({"registration"}, R"("messagingServiceSid":")" + kService + "\""));
    EXPECT_EQ(resultText(r), c.want);
    EXPECT_EQ(r.status, 0);
  }
}

// What a person can do with a rejected verification depends on whether
// Twilio allows an edit and until when; the reasons come from
// rejection_reasons, else the older rejection_reason. Each combination.
TEST(RegistrationCommand, TollFreeRejections) {
  const std::string future = "2027-01-02T00:00:00.000Z", past = "2026-12-18T12:30:00.000Z";
  const struct {
    const char* name;
    std::optional<bool> allowed;
    std::optional<std::string> expiration;
    std::string then;
  } edits[] = {
      {"edit unknown", std::nullopt, std::nullopt, "fix it and resubmit: " + kIncoming},
      {"edit unknown, a time given", std::nullopt, future, "fix it and resubmit: " + kIncoming},
      {"editable without a limit", true, std::nullopt, "edit it and resubmit it: " + kIncoming},
      {"editable until later", true, future, "edit it and resubmit it before 2027-01-02T00:00:00Z: " + kIncoming},
      {"editable until a time passed", true, past,
       "the time to edit it ended at 2026-12-18T12:30:00Z, so submit a new verification: " + kIncoming},
      {"editable until a time that does not read", true, "soon", "edit it and resubmit it before soon: " + kIncoming},
      {"not editable", false, std::nullopt,
       "it cannot be edited (some reasons rule out the use case itself), so submit a new verification: " + kIncoming},
      {"not editable, a time given", false, future,
       "it cannot be edited (some reasons rule out the use case itself), so submit a new verification: " + kIncoming},
  };
  const struct {
    const char* name;
    std::optional<std::string> reason;
    std::optional<std::vector<fake::reasonRecord>> reasons;
    std::string shown;
  } given[] = {
      {"no reason", std::nullopt, std::nullopt, "no reason given"},
      {"the older reason alone", "Opt-in unclear", std::nullopt, "Opt-in unclear"},
      {"an empty list", "Opt-in unclear", std::vector<fake::reasonRecord>{}, "Opt-in unclear"},
      {"a list", "Opt-in unclear",
       std::vector<fake::reasonRecord>{{30464, "Disallowed: Cryptocurrency."}, {30513, "Opt-in language unclear"}},
       "30464: Disallowed: Cryptocurrency; 30513: Opt-in language unclear"},
  };
  for (const auto& e : edits)
    for (const auto& g : given) {
      SCOPED_TRACE(std::string(e.name) + ", " + g.name);
      fake::twilio tw;
      tw.otherwise("GET", kNumbersPath, fake::json(200, numbersJson({numberJson("PNtf", kTollFree)})));
      tw.on("GET", kVerificationsPath,
            fake::json(200, fake::verificationList({{.status = "TWILIO_REJECTED",
                                                     .rejectionReason = g.reason,
                                                     .rejectionReasons = g.reasons,
                                                     .editAllowed = e.allowed,
                                                     .editExpiration = e.expiration}})));
      const auto r = runAgainst(tw, requestWith({"registration"}, R"("fromNumber":")" + kTollFree + "\""));
      EXPECT_EQ(resultText(r), "Next: registration — toll-free verification of +18445551234 TWILIO_REJECTED (" +
                                   g.shown + "); " + e.then);
    }
}

TEST(RegistrationCommand, Failures) {
  fake::twilio tw;
  tw.on("GET", kCampaignsPath, notPermitted());
  const auto r = runAgainst(tw, requestWith({"registration"}, R"("messagingServiceSid":")" + kService + "\""));
  EXPECT_EQ(resultText(r),
            "Twilio refused the request (403): the API key lacks the permission "
            "/twilio/messaging/services/usa2p-campaign/list. A person adds it to the restricted key in the Twilio "
            "Console.");
  EXPECT_EQ(r.status, 1);

  fake::twilio tf;
  tf.otherwise("GET", kNumbersPath, fake::json(200, numbersJson({numberJson("PNtf", kTollFree)})));
  tf.on("GET", kVerificationsPath, fake::json(500, "oops"));
  EXPECT_EQ(resultText(runAgainst(tf, requestWith({"registration"}, R"("fromNumber":"+18445551234")"))),
            "Twilio answered 500; nothing was changed.");
}

// registered() as the delivery pipeline asks it.
class Registered : public ::testing::Test {
 protected:
  registrationState ask(const std::string& config, sender s) {
    testContext t;
    t.settings = settingsFrom("{" + config + "}");
    t.creds = credentials{true, kTestAccount, "SK", "x"};
    t.client = client(kTestAccount, "SK", "x", tw.where());
    auto r = registered(t.p, s);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : registrationState{};
  }
  fake::twilio tw;
};

TEST_F(Registered, FirstApprovedLineOrEveryStatus) {
  tw.on("GET", kCampaignsPath, fake::json(200, campaignsJson({{"CM1", "FAILED"}, {"CM2", "VERIFIED"}})));
  auto a = ask(R"("messagingServiceSid":")" + kService + "\"", sender{{}, kService, std::nullopt});
  EXPECT_TRUE(a.approved);
  EXPECT_EQ(a.status, "VERIFIED");

  tw.on("GET", kCampaignsPath, fake::json(200, campaignsJson({{"CM1", "PENDING"}})));
  tw.on("GET", kNumbersPath, fake::json(200, numbersJson({numberJson("PNtf", kTollFree)})));
  tw.on("GET", kVerificationsPath, fake::json(200, fake::verificationList({})));
  auto b = ask(R"("messagingServiceSid":")" + kService + R"(","fromNumber":"+18445551234")",
               sender{kTollFree, {}, std::nullopt});
  EXPECT_FALSE(b.approved);
  EXPECT_EQ(b.status, "PENDING, not submitted");
}

}  // namespace

}  // namespace twilio
