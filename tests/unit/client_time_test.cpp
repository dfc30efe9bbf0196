// Twilio's dates, the readings of a message record, and the escaping of
// paths and forms.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "client/client.h"
#include "records/records.h"
#include "url/url.h"

namespace twilio {

namespace {

TEST(TwilioTime, ReadsTwilioDatesAndRfc3339IntoUtc) {
  const struct {
    const char* in;
    const char* iso;
  } cases[] = {
      {"Tue, 02 Jan 2024 15:04:05 +0000", "2024-01-02T15:04:05Z"},
      {"Tue, 02 Jan 2024 15:04:05 -0700", "2024-01-02T22:04:05Z"},
      {"Tue, 02 Jan 2024 01:04:05 +0530", "2024-01-01T19:34:05Z"},
      {"tue, 02 jan 2024 15:04:05 +0000", "2024-01-02T15:04:05Z"},
      {"Thu, 29 Feb 2024 23:59:59 +0000", "2024-02-29T23:59:59Z"},
      {"Tue, 02 Jan 2024 15:04:05 GMT", "2024-01-02T15:04:05Z"},
      {"Tue, 02 Jan 2024 15:04:05 UTC", "2024-01-02T15:04:05Z"},
      // An abbreviation's offset is unknown, so it reads as UTC.
      {"Tue, 02 Jan 2024 15:04:05 PST", "2024-01-02T15:04:05Z"},
      {"Tue, 02 Jan 2024 15:04:05 CEST", "2024-01-02T15:04:05Z"},
      // Nor does a zone name with an offset in it shift the time.
      {"Tue, 02 Jan 2024 15:04:05 GMT+2", "2024-01-02T15:04:05Z"},
      {"Tue, 02 Jan 2024 15:04:05 +00", "2024-01-02T15:04:05Z"},
      {"Tue, 02 Jan 2024 5:04:05 +0000", "2024-01-02T05:04:05Z"},
      {"Tue, 02 Jan 2024 15:04:05,5 -0100", "2024-01-02T16:04:05Z"},
      {"Tue, 15 Dec 2263 10:00:00 +0000", "2263-12-15T10:00:00Z"},
      {"2024-01-02T15:04:05Z", "2024-01-02T15:04:05Z"},
      {"2024-01-02T10:04:05-05:00", "2024-01-02T15:04:05Z"},
      {"2024-01-02T15:04:05.75Z", "2024-01-02T15:04:05Z"},
      {"2024-01-02T15:04:05+24:60", "2024-01-01T14:04:05Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.in);
    EXPECT_TRUE(twilioTime(t.in));
    EXPECT_EQ(isoTime(t.in), t.iso);
  }
  EXPECT_EQ(twilioTime("Tue, 02 Jan 2024 15:04:05 +0000"), parseRfc3339("2024-01-02T15:04:05Z"));
}

TEST(TwilioTime, LeavesTextsThatAreNoDateAsTheyAre) {
  for (const char* in :
       {"", "yesterday", "Tue, 30 Feb 2024 15:04:05 +0000", "Tue, 02 Jan 2024 24:00:00 +0000",
        "Tue, 02 Jan 2024 15:04:05", "Tue, 02 Jan 2024 15:04:05 +0", "Tue, 02 Jan 2024 15:04:05 pst",
        "Tue, 02 Jan 2024 15:04:05 PACIFIC", "Xyz, 02 Jan 2024 15:04:05 +0000", "Tue, 2 Jan 2024 15:04:05 +0000",
        "Tue, 02 Jan 2024 15:04:05 +0000 ", "2024-01-02 15:04:05Z", "2024-01-02t15:04:05Z", "2024-01-02T15:04:05z",
        "Tue, 02 Jan 2024 15:04:05 UTC+5", "2023-02-29T00:00:00Z"}) {
    SCOPED_TRACE(in);
    EXPECT_FALSE(twilioTime(in));
    EXPECT_EQ(isoTime(in), in);
  }
}

message withDates(std::string created, std::optional<std::string> sent) {
  message m;
  m.DateCreated = std::move(created);
  m.DateSent = std::move(sent);
  return m;
}

TEST(MessageReadings, DatePrefersTheSendingDate) {
  const std::string created = "Tue, 02 Jan 2024 15:04:05 +0000";
  EXPECT_EQ(withDates(created, "Wed, 03 Jan 2024 10:00:00 +0100").date(), "2024-01-03T09:00:00Z");
  EXPECT_EQ(withDates(created, "").date(), "2024-01-02T15:04:05Z");
  EXPECT_EQ(withDates(created, std::nullopt).date(), "2024-01-02T15:04:05Z");
  EXPECT_EQ(withDates("soon", std::nullopt).date(), "soon");
}

TEST(MessageReadings, MediaIsTheNumberTheCountBeginsWith) {
  const struct {
    const char* numMedia;
    int media;
  } cases[] = {{"3", 3}, {"", 0}, {"0", 0}, {" 7", 7}, {"+2", 2}, {"-1", -1}, {"12abc", 12}, {"abc", 0}, {"-", 0}};
  for (const auto& t : cases) {
    message m;
    m.NumMedia = t.numMedia;
    EXPECT_EQ(m.media(), t.media) << '"' << t.numMedia << '"';
  }
}

TEST(MessageReadings, CodeAndDirection) {
  message m;
  EXPECT_EQ(m.code(), 0);
  m.ErrorCode = 30007;
  EXPECT_EQ(m.code(), 30007);

  const struct {
    const char* direction;
    bool out;
  } cases[] = {
      {"inbound", false}, {"outbound-api", true}, {"outbound-reply", true}, {"outbound-call", true}, {"", true}};
  for (const auto& t : cases) {
    m.Direction = t.direction;
    EXPECT_EQ(m.out(), t.out) << t.direction;
  }
}

TEST(Escaping, PathSegments) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"AC0123", "AC0123"}, {"SM/1", "SM%2F1"},           {"a b", "a%20b"}, {"-_.~", "-_.~"},
               {"$&+:=@", "$&+:=@"}, {";,?#%", "%3B%2C%3F%23%25"}, {"é", "%C3%A9"},  {"", ""}};
  for (const auto& t : cases) EXPECT_EQ(pathEscape(t.in), t.out) << t.in;
}

TEST(Escaping, FormsSortNamesAndKeepValueOrder) {
  EXPECT_EQ(formEncode({}), "");
  EXPECT_EQ(formEncode({{"To", {"+1 555"}}, {"Body", {"a&b=c~*"}}, {"MediaUrl", {"https://x/2", "https://x/1"}}}),
            "Body=a%26b%3Dc~%2A&MediaUrl=https%3A%2F%2Fx%2F2&MediaUrl=https%3A%2F%2Fx%2F1&To=%2B1+555");
  EXPECT_EQ(formEncode({{"a b", {"é"}}, {"Z", {""}}}), "Z=&a+b=%C3%A9");
}

}  // namespace

}  // namespace twilio
