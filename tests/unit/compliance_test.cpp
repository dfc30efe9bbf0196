// The shape of a text for carrier compliance, and the sentences of failed
// texts.
#include <gtest/gtest.h>

#include <string>

#include "account/failure.h"
#include "send/deliver.h"
#include "test_context.h"

namespace twilio {

namespace {

TEST(StartsWithName, ComparesTheBusinessNameWithoutItsSeparator) {
  struct testCase {
    const char* body;
    const char* prefix;
    bool want;
  };
  const testCase cases[] = {
      {"Acme Plumbing: your visit", "Acme Plumbing: ", true},
      {"  ACME plumbing here", "Acme Plumbing: ", true},
      {"Your visit", "Acme Plumbing: ", false},
      {"Acme — soon", "Acme — ", true},
      {"Acme| x", "Acme |", true},
      {"anything", " :;,.-–—|", false},  // nothing is left of the name
      {"\tAcme", "Acme: ", false},       // only blanks are passed over
  };
  for (const auto& c : cases) EXPECT_EQ(startsWithName(c.body, c.prefix), c.want) << c.body << " / " << c.prefix;
}

TEST(Compliant, PrefixAndFooter) {
  struct testCase {
    const char* config;
    const char* body;
    const char* want;
    bool footer;
  };
  const testCase cases[] = {
      {R"({})", "Hello", "Hello. Reply STOP to opt out.", true},
      {R"({})", "Hello!", "Hello! Reply STOP to opt out.", true},
      {R"({})", "Done?  \n\n", "Done? Reply STOP to opt out.", true},
      {R"({})", "", "Reply STOP to opt out.", true},
      {R"({})", "Text back, or reply Stop to end", "Text back, or reply Stop to end", false},
      {R"({"optOutFooter":"off"})", "Hello", "Hello", false},
      {R"({"messagePrefix":"Acme: "})", "Hello", "Acme: Hello. Reply STOP to opt out.", true},
      {R"({"messagePrefix":"Acme: "})", "acme here", "acme here. Reply STOP to opt out.", true},
      {R"({"messagePrefix":"Acme: ","optOutFooter":"off"})", "", "Acme: ", false},
      {R"({"messagePrefix":"Acme:"})", "", "Acme:. Reply STOP to opt out.", true},
  };
  for (const auto& c : cases) {
    testContext t;
    t.settings = settingsFrom(c.config);
    const auto got = compliant(t.p, c.body, "+14155550100");
    EXPECT_EQ(got.text, c.want) << c.config << " / " << c.body;
    EXPECT_EQ(got.footerAdded, c.footer) << c.config << " / " << c.body;
  }
}

TEST(Compliant, TheFirstFooterWaitsForARecordedText) {
  testContext t;
  t.settings = settingsFrom(R"({"optOutFooter":"first"})");
  EXPECT_TRUE(compliant(t.p, "Hi", "+14155550100").footerAdded);
  const std::string emptyTime = siteReads(R"({"id":"poll","doc":{"firstMessageSent":{"+14155550100":""}}})", "", "");
  t.store = storeFrom(emptyTime);
  EXPECT_TRUE(compliant(t.p, "Hi", "+14155550100").footerAdded);  // an empty time is no record
  const std::string recorded =
      siteReads(R"({"id":"poll","doc":{"firstMessageSent":{"+14155550100":"2026-12-01T00:00:00Z"}}})", "", "");
  t.store = storeFrom(recorded);
  EXPECT_FALSE(compliant(t.p, "Hi", "+14155550100").footerAdded);
}

TEST(AsSent, OnlyWhenTheTextChanged) {
  EXPECT_EQ(asSent("Hi", "Hi"), "");
  EXPECT_EQ(asSent("Hi", "Hi. Reply STOP to opt out."), "\nAs sent: Hi. Reply STOP to opt out.");
}

TEST(FailureSentence, ByCode) {
  testContext t(twilioEndpoints());
  struct testCase {
    std::int64_t code;
    const char* message;
    const char* want;
  };
  const testCase cases[] = {
      {21608, "",
       "Twilio answered 21608: this Trial account can only text verified numbers. Verify +1415 in the Twilio "
       "Console, or upgrade the account."},
      {21610, "",
       "Message SM1 failed with 21610: +1415 has opted out (sent STOP). They must text START to receive "
       "messages again."},
      {30032, "", "Message SM1 failed with 30032: the toll-free number +1844 is not verified yet."},
      {30034, "",
       "Message SM1 failed with 30034: +1844 is not registered for A2P 10DLC, so US carriers block it. "
       "Finish registration (ask Ambrel \"what's next for registration\")."},
      {30009, " Missing inbound segment. ",
       "Message SM1 was undelivered with 30009: Missing inbound segment. https://www.twilio.com/docs/api/errors/30009"},
      {30009, "Missing..",
       "Message SM1 was undelivered with 30009: Missing.. https://www.twilio.com/docs/api/errors/30009"},
      // Twilio's message may be null: the reason is said to be missing, never left empty.
      {0, "", "Message SM1 was undelivered with 0; Twilio gave no reason. https://www.twilio.com/docs/api/errors/0"},
      {30009, " . ",
       "Message SM1 was undelivered with 30009; Twilio gave no reason. https://www.twilio.com/docs/api/errors/30009"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failureSentence(t.p, {"SM1", "+1415", "+1844", "undelivered", c.code, c.message}), c.want) << c.code;
}

}  // namespace

}  // namespace twilio
