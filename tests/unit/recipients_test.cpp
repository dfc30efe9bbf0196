/*
 * Checks how recipient documents are read, which recipients may be written to, and how opt-outs
 * are looked up and recorded. The helpers turn JSON bodies into recipients, render these with a
 * poll document as the text of a site read, and load a store from it, so the tests go through the
 * store's own loading. An opt-out can live in two places, the recipient's document and a mark in
 * the poll document, and many cases turn on which of them answers or changes.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "json/writer.h"
#include "store/store.h"
#include "test_context.h"

namespace twilio {

namespace {

// Has an at sign and no slash, so recipients made with the default author count as written by a
// person.
constexpr const char* person = "ann@example.com";

// Builds a recipient from a JSON body after checking that it is an object of plain data. The
// checks use EXPECT because the ASSERT macros return without a value and do not compile in a
// function that returns one. The body is copied into the document.
recipient make(std::string id, std::string_view body, std::string updatedAt = "", std::string updatedBy = person) {
  json::raw checked;
  EXPECT_TRUE(json::decode(body, checked)) << body;
  EXPECT_TRUE(checked.isObject() && json::isPlainData(checked)) << body;  // as loading requires
  return recipient::read(std::move(id), json::document::owned(std::string(body)), std::move(updatedAt),
                         std::move(updatedBy));
}

// A store loaded from the recipients' documents and a poll document. The
// store's documents are slices of the reads, kept for the test process.
store storeOf(const std::vector<recipient>& rs, std::string_view poll = "{}") {
  // The recipient's document goes in as its own JSON text through setEncoded, not as a quoted
  // string, and so the store parses it anew.
  std::string docs;
  for (const auto& r : rs)
    docs += (docs.empty() ? "" : ",") + json::object()
                                            .set("id", r.ID)
                                            .set("updatedAt", r.UpdatedAt)
                                            .set("updatedBy", r.UpdatedBy)
                                            .setEncoded("doc", std::string(r.Raw.text().text()))
                                            .encode();
  // A deque leaves its existing elements in place when one is added at the end. A vector could
  // move the strings when it grows, and documents of earlier stores would then point at bytes that
  // are gone.
  static std::deque<std::string> reads;
  reads.push_back(siteReads(R"({"id":"poll","doc":)" + std::string(poll) + "}", "", docs));
  return storeFrom(reads.back());
}

// The key carries the "+", which matters because marks are looked up by the exact text of the
// number.
const char* const markedAtMidnight = R"({"optedOut":{"+14155550100":{"keyword":"STOP","at":"2024-05-01T00:00:00Z"}}})";

// Where writes go that a test does not look at.
output nowhere() {
  return output([](std::string_view) { return true; });
}

// ---- accessors --------------------------------------------------------------

TEST(RecipientAccessors, ReadOnlyTheirJsonTypes) {
  // A member of the wrong type counts as missing. activatedAt is the number 7, so ActivatedAt
  // falls back to the time of the last update, and capturedAt is a list, so it reads as "". The
  // number is normalised from its written form.
  auto r = make("14155550100",
                R"({"status":"active","number":"(415) 555-0199","activatedAt":7,
                    "consent":{"method":"web form","capturedAt":["2024"]}})",
                "2024-05-01T00:00:00Z");
  EXPECT_EQ(r.StatusText, "active");
  EXPECT_EQ(r.Status, recipientStatus::active);
  EXPECT_EQ(r.Raw.str("activatedAt"), "");
  EXPECT_EQ(r.ActivatedAt, "2024-05-01T00:00:00Z");
  EXPECT_EQ(r.ConsentMethod, "web form");
  EXPECT_EQ(r.ConsentCapturedAt, "");
  EXPECT_EQ(r.Number, "+14155550199");
}

// "call me" is no phone number, so Number is built from "+" and the id. A consent that is a string
// has no method. activatedAt is taken as text without a check that it is a time.
TEST(RecipientAccessors, FallBacksWhenAbsent) {
  auto r = make("14155550100", R"({"number":"call me","consent":"by phone","activatedAt":"a"})");
  EXPECT_EQ(r.StatusText, "");
  EXPECT_EQ(r.Status, recipientStatus::other);
  EXPECT_EQ(r.ConsentMethod, "");
  EXPECT_EQ(r.ActivatedAt, "a");
  EXPECT_EQ(r.Number, "+14155550100");
  EXPECT_EQ(make("447700900123", "{}").Number, "+447700900123");
}

// The later consent replaces the earlier one whole, so the method is lost. The typed record reader
// would merge the two.
TEST(RecipientAccessors, TheLaterMemberOfANameCounts) {
  auto r = make("14155550100", R"({"status":"active","consent":{"method":"web"},"status":"opted-out",)"
                               R"("consent":{"capturedAt":"c"}})");
  EXPECT_EQ(r.StatusText, "opted-out");
  EXPECT_EQ(r.Status, recipientStatus::optedOut);
  EXPECT_EQ(r.ConsentMethod, "");
  EXPECT_EQ(r.ConsentCapturedAt, "c");
}

struct ByPersonCase {
  const char* updatedBy;
  bool byPerson;
};

class RecipientByPerson : public testing::TestWithParam<ByPersonCase> {};

// The at sign alone is enough, and a slash anywhere rules the author out, even in front of
// something that looks like an address.
TEST_P(RecipientByPerson, AtSignWithoutSlash) {
  EXPECT_EQ(make("1", "{}", "", GetParam().updatedBy).byPerson(), GetParam().byPerson);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecipientByPerson,
                         testing::Values(ByPersonCase{"ann@example.com", true}, ByPersonCase{"@", true},
                                         ByPersonCase{"plugin/twilio@example.com", false},
                                         ByPersonCase{"plugin/twilio", false}, ByPersonCase{"ann", false},
                                         ByPersonCase{"", false}));

// ---- activeConsented --------------------------------------------------------

struct ConsentedCase {
  // Used as the last part of the test's name, so it must be unique within the suite and made of
  // letters, digits or underscores.
  const char* name;
  std::vector<recipient> recipients;
  int max;
  std::vector<std::string> ids;
};

class RecipientActiveConsented : public testing::TestWithParam<ConsentedCase> {};

// Compares the ids in order, since the limit cuts the list after sorting and the order decides who
// is left out.
TEST_P(RecipientActiveConsented, HonouredInActivationOrder) {
  auto s = storeOf(GetParam().recipients);
  std::vector<std::string> ids;
  for (const auto& r : s.activeConsented(GetParam().max)) ids.push_back(r.ID);
  EXPECT_EQ(ids, GetParam().ids);
}

// Activation times compare from earliest to latest: with a limit of 2, January and February stay
// and March is dropped. Equal times are ordered by id as text, so "100" comes before "20". A
// recipient without activatedAt sorts by its update time. The status must match exactly, which
// excludes "Active", and the author must be a person.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecipientActiveConsented,
    testing::Values(ConsentedCase{"EarliestFirstUpToLimit",
                                  {make("1", R"({"status":"active","activatedAt":"2024-03"})"),
                                   make("2", R"({"status":"active","activatedAt":"2024-01"})"),
                                   make("3", R"({"status":"active","activatedAt":"2024-02"})")},
                                  2,
                                  {"2", "3"}},
                    ConsentedCase{"EqualTimesByIdText",
                                  {make("20", R"({"status":"active","activatedAt":"2024-01"})"),
                                   make("100", R"({"status":"active","activatedAt":"2024-01"})")},
                                  25,
                                  {"100", "20"}},
                    ConsentedCase{"UpdatedAtWithoutActivatedAt",
                                  {make("1", R"({"status":"active","activatedAt":"2024-02"})"),
                                   make("2", R"({"status":"active"})", "2024-01")},
                                  25,
                                  {"2", "1"}},
                    ConsentedCase{
                        "OnlyActiveWrittenByPerson",
                        {make("1", R"({"status":"Active"})"), make("2", R"({"status":"pending"})"),
                         make("3", R"({"status":"opted-out"})"), make("4", R"({"status":"active"})", "", "a/b@c"),
                         make("5", R"({"status":"active"})", "", "robot"), make("6", R"({"status":"active"})")},
                        25,
                        {"6"}},
                    ConsentedCase{"ZeroLimit", {make("1", R"({"status":"active"})")}, 0, {}}),
    [](const auto& test) { return test.param.name; });

// ---- optedOut ---------------------------------------------------------------

struct OptedOutCase {
  const char* name;
  std::vector<recipient> recipients;
  const char* number;
  optOutAnswer want;
};

class RecipientOptedOut : public testing::TestWithParam<OptedOutCase> {};

// An opted-out recipient answers first. Otherwise the mark in the poll document decides, and an
// active status does not cancel it.
TEST_P(RecipientOptedOut, RecipientStatusThenPollMark) {
  auto s = storeOf(GetParam().recipients, markedAtMidnight);
  auto got = s.optedOut(GetParam().number);
  const auto& want = GetParam().want;
  EXPECT_EQ(got.keyword, want.keyword);
  EXPECT_EQ(got.at, want.at);
  EXPECT_EQ(got.optedOut, want.optedOut);
}

// Recipients are found with or without the "+", but a mark only under its exact key, so
// "14155550100" finds none. In the active case the recipient's own QUIT is ignored and STOP comes
// from the mark. A recipient who opted out without a keyword is reported as "by request".
INSTANTIATE_TEST_SUITE_P(
    Cases, RecipientOptedOut,
    testing::Values(OptedOutCase{"RecipientWithoutKeywordByRequest",
                                 {make("14155550101", R"({"status":"opted-out"})")},
                                 "+14155550101",
                                 {"by request", "", true}},
                    OptedOutCase{
                        "RecipientKeywordAndTime",
                        {make("14155550101", R"({"status":"opted-out","optOutKeyword":"QUIT","optedOutAt":"t"})")},
                        "14155550101",
                        {"QUIT", "t", true}},
                    OptedOutCase{"ActiveRecipientDoesNotCancelMark",
                                 {make("14155550100", R"({"status":"active","optOutKeyword":"QUIT"})")},
                                 "+14155550100",
                                 {"STOP", "2024-05-01T00:00:00Z", true}},
                    OptedOutCase{"MarkKeyIsExact", {}, "14155550100", {"", "", false}},
                    OptedOutCase{"NeitherRecipientNorMark",
                                 {make("14155550101", R"({"status":"active"})")},
                                 "+14155550101",
                                 {"", "", false}}),
    [](const auto& test) { return test.param.name; });

// ---- markOptedOut -----------------------------------------------------------

TEST(RecipientMarkOptedOut, SecondMarkIsNoNews) {
  testContext h;
  // The time is given with an offset of two hours and is stored in UTC, as 08:00:00Z below.
  EXPECT_TRUE(h.store.markOptedOut(h.out, "+14155550100", "STOP", at("2024-05-01T10:00:00+02:00")));
  EXPECT_TRUE(h.store.pollChanged());
  output written = nowhere();
  // Flushing clears the changed state. Without it pollChanged would still be true from the first
  // mark, and the check after the second would prove nothing. The flush goes to another output, so
  // it leaves h.written alone.
  h.store.flush(written);
  EXPECT_FALSE(h.store.markOptedOut(h.out, "+14155550100", "by request", at("2024-05-02T00:00:00Z")));
  EXPECT_FALSE(h.store.pollChanged());
  ASSERT_EQ(h.store.poll().OptedOut.size(), 1u);
  EXPECT_EQ(h.store.poll().OptedOut.at("+14155550100").Keyword, "STOP");
  EXPECT_EQ(h.store.poll().OptedOut.at("+14155550100").At, "2024-05-01T08:00:00Z");
  EXPECT_EQ(h.written, "");
}

TEST(RecipientMarkOptedOut, RewritesActiveRecipientKeepingEveryKey) {
  testContext h;
  // The number is already marked in the poll document while its recipient is still active, so the
  // two places disagree at the start.
  h.store =
      storeOf({make("14155550100",
                    R"({"status":"active","number":"+1 415 555 0100","consent":{"method":"web","capturedAt":"c"},)"
                    R"("zeta":[1,{"b":2,"a":1}]})")},
              R"({"optedOut":{"+14155550100":{"keyword":"STOP","at":"earlier"}}})");

  // Returns true because the recipient's document changes, although the poll document stays as it
  // was, with its earlier STOP.
  EXPECT_TRUE(h.store.markOptedOut(h.out, "+14155550100", "QUIT", at("2024-05-01T08:00:00Z")));
  EXPECT_FALSE(h.store.pollChanged());
  EXPECT_EQ(h.store.poll().OptedOut.at("+14155550100").Keyword, "STOP");
  // The whole document is written back, with the unknown member zeta and the number as it was
  // typed. Members are sorted at every depth, so zeta's inner object changes its order.
  EXPECT_EQ(h.written,
            R"({"collection":"recipients","doc":{"consent":{"capturedAt":"c","method":"web"},)"
            R"("number":"+1 415 555 0100","optOutKeyword":"QUIT","optedOutAt":"2024-05-01T08:00:00Z",)"
            R"("status":"opted-out","zeta":[1,{"a":1,"b":2}]},"id":"14155550100","site":"twilio","t":"site.put"})"
            "\n");
  // The recipient now answers before the mark, hence QUIT and not the STOP that the poll document
  // still holds.
  auto now = h.store.optedOut("14155550100");
  EXPECT_EQ(now.keyword, "QUIT");

  // Once the document says opted-out it is not written again.
  h.written.clear();
  EXPECT_FALSE(h.store.markOptedOut(h.out, "+14155550100", "STOP", at("2024-05-02T08:00:00Z")));
  EXPECT_EQ(h.written, "");
}

// The mark is stored under the number with its "+", while the recipient is found by the digits
// that form its id. A pending recipient is rewritten just as an active one is.
TEST(RecipientMarkOptedOut, MarkKeepsPlusDocumentGoesByDigits) {
  testContext h;
  h.store = storeOf({make("14155550100", R"({"status":"pending"})")});
  EXPECT_TRUE(h.store.markOptedOut(h.out, "+14155550100", "STOP", at("2024-05-01T08:00:00Z")));
  EXPECT_TRUE(h.store.poll().OptedOut.contains("+14155550100"));
  EXPECT_FALSE(h.store.poll().OptedOut.contains("14155550100"));
  EXPECT_NE(h.written.find(R"("id":"14155550100")"), std::string::npos);
  ASSERT_TRUE(h.store.findRecipient("+14155550100"));
  EXPECT_EQ(h.store.findRecipient("+14155550100")->StatusText, "opted-out");
  EXPECT_EQ(h.store.findRecipient("14155550100")->ID, "14155550100");
  // One leading "+" is dropped before the lookup; a second one stays and matches no id.
  EXPECT_FALSE(h.store.findRecipient("++14155550100"));
}

}  // namespace

}  // namespace twilio
