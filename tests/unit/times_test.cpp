// Points in time: the RFC 3339 and RFC 1123 layouts read as Go's time.Parse
// reads them (the local zone being UTC), and the times the plug-in writes.
#include "time/times.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace twilio {

namespace {

// The text a read gives back in the plug-in's own form, or nothing.
std::optional<std::string> written(const std::optional<timePoint>& t) {
  if (!t) return std::nullopt;
  return rfc3339(*t);
}

struct readCase {
  const char* in;
  std::optional<std::string> want;  // nothing: refused
};

TEST(Rfc3339, ReadsTheLayoutAsGoDoes) {
  const readCase cases[] = {
      {"2026-12-15T08:23:48Z", "2026-12-15T08:23:48Z"},
      {"2026-12-15T01:00:00.999+02:00", "2026-12-14T23:00:00Z"},
      {"2024-01-02T10:04:05-05:00", "2024-01-02T15:04:05Z"},
      {"2024-01-02T15:04:05-00:00", "2024-01-02T15:04:05Z"},
      // A one-digit hour, and a fraction after "." or ",".
      {"2024-01-02T5:04:05Z", "2024-01-02T05:04:05Z"},
      {"2024-01-02T15:04:05,5Z", "2024-01-02T15:04:05Z"},
      // Offsets up to 24 hours and 60 minutes.
      {"2024-01-02T15:04:05+24:60", "2024-01-01T14:04:05Z"},
      {"2024-01-02T15:04:05-24:00", "2024-01-03T15:04:05Z"},
      // The day is checked against its month and year.
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2026-02-30T00:00:00Z", std::nullopt},
      {"2024-04-31T00:00:00Z", std::nullopt},
      {"2024-01-00T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      // Every year of four digits reads as itself.
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
      // Lower-case letters are not RFC 3339.
      {"2024-01-02t15:04:05Z", std::nullopt},
      {"2024-01-02T15:04:05z", std::nullopt},
      {"2024-01-02T24:00:00Z", std::nullopt},
      {"2024-01-02T15:60:00Z", std::nullopt},
      {"2024-01-02T15:04:60Z", std::nullopt},
      {"2024-01-02T15:4:05Z", std::nullopt},
      {"2024-01-02T15:04:05+25:00", std::nullopt},
      {"2024-01-02T15:04:05+24:61", std::nullopt},
      {"2024-01-02T15:04:05+0500", std::nullopt},
      {"2024-01-02T15:04:05.Z", std::nullopt},
      {"2024-01-02T15:04:05 Z", std::nullopt},
      {"2024-1-02T15:04:05Z", std::nullopt},
      {"24-01-02T15:04:05Z", std::nullopt},
      {"+2024-01-02T15:04:05Z", std::nullopt},
      {"2024-01-02 15:04:05Z", std::nullopt},
      {"2026-12-15T08:23:48", std::nullopt},
      {"2026-12-15T08:23:48Zx", std::nullopt},
      {"2026-12-15", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(written(parseRfc3339(c.in)), c.want) << c.in;
}

TEST(Rfc3339, KeepsTheFractionOfASecond) {
  const struct {
    const char* in;
    std::int32_t nanos;
  } cases[] = {
      {"2024-01-02T15:04:05Z", 0},
      {"2024-01-02T15:04:05.5Z", 500'000'000},
      {"2024-01-02T15:04:05,25Z", 250'000'000},
      {"2024-01-02T15:04:05.000000001Z", 1},
      {"2024-01-02T15:04:05.123456789987Z", 123'456'789},  // digits past the ninth are dropped
  };
  for (const auto& c : cases) {
    const auto t = parseRfc3339(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(t->nanos, c.nanos) << c.in;
    EXPECT_EQ(rfc3339(*t), "2024-01-02T15:04:05Z") << c.in;
  }
}

TEST(TimePoints, OrderAcrossTheWholeRange) {
  const char* ascending[] = {"0000-01-01T00:00:00Z",   "0001-01-01T00:00:00Z", "1969-12-31T23:59:59Z",
                             "1969-12-31T23:59:59.5Z", "1970-01-01T00:00:00Z", "2024-01-02T15:04:05.1Z",
                             "2024-01-02T15:04:05.2Z", "9999-12-31T23:59:59Z"};
  for (std::size_t k = 0; k + 1 < std::size(ascending); ++k) {
    SCOPED_TRACE(ascending[k]);
    EXPECT_LT(*parseRfc3339(ascending[k]), *parseRfc3339(ascending[k + 1]));
  }
  EXPECT_EQ(parseRfc3339("1970-01-01T00:00:00Z")->seconds, 0);
  EXPECT_EQ(parseRfc3339("1969-12-31T23:59:59Z")->seconds, -1);
}

TEST(TimePoints, ArithmeticAndTheSystemClock) {
  const timePoint t = *parseRfc3339("2024-05-31T12:00:00.25Z");
  EXPECT_EQ(rfc3339(t - std::chrono::seconds(30 * 24 * 3600)), "2024-05-01T12:00:00Z");
  EXPECT_EQ(rfc3339(t + std::chrono::seconds(12 * 3600)), "2024-06-01T00:00:00Z");
  EXPECT_EQ((t - std::chrono::seconds(1)).nanos, 250'000'000);

  using namespace std::chrono;
  EXPECT_EQ(timePoint::fromSystem(system_clock::time_point(seconds(1797638400) + milliseconds(5))),
            (timePoint{1797638400, 5'000'000}));
  // Before the epoch the nanoseconds still count forwards.
  EXPECT_EQ(timePoint::fromSystem(system_clock::time_point(-milliseconds(1500))), (timePoint{-2, 500'000'000}));
}

TEST(TimePoints, UtcDate) {
  EXPECT_EQ(utcDate(*parseRfc3339("2026-12-15T08:23:48Z")), "2026-12-15");
  EXPECT_EQ(utcDate(*parseRfc3339("2026-12-15T23:59:59-00:01")), "2026-12-16");
  EXPECT_EQ(utcDate(*parseRfc3339("0001-01-01T00:00:00Z")), "0001-01-01");
}

TEST(ParseDate, MidnightUtc) {
  const readCase cases[] = {
      {"2024-02-29", "2024-02-29T00:00:00Z"},
      {"0001-01-01", "0001-01-01T00:00:00Z"},
      {"2023-02-29", std::nullopt},
      {"2024-1-02", std::nullopt},
      {"2024-01-02T00:00:00Z", std::nullopt},
      {"2024-01-02 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(written(parseDate(c.in)), c.want) << c.in;
}

// The two RFC 1123 layouts side by side: with a numeric zone, and with a zone
// name, whose offset is unknown and which never shifts the time.
TEST(Rfc1123, NumericZoneAndZoneName) {
  const struct {
    const char* in;
    std::optional<std::string> numeric;
    std::optional<std::string> named;
  } cases[] = {
      {"Tue, 02 Jan 2024 15:04:05 -0700", "2024-01-02T22:04:05Z", std::nullopt},
      {"Tue, 02 Jan 2024 15:04:05 +0000", "2024-01-02T15:04:05Z", "2024-01-02T15:04:05Z"},
      {"Tue, 02 Jan 2024 15:04:05 +2460", "2024-01-01T14:04:05Z", std::nullopt},
      {"Tue, 02 Jan 2024 15:04:05 +2500", std::nullopt, std::nullopt},
      {"Tue, 02 Jan 2024 15:04:05 +0061", std::nullopt, std::nullopt},
      {"Tue, 02 Jan 2024 15:04:05 -07:00", std::nullopt, std::nullopt},
      {"Tue, 02 Jan 2024 15:04:05 GMT", std::nullopt, "2024-01-02T15:04:05Z"},
      {"Tue, 02 Jan 2024 15:04:05 UTC", std::nullopt, "2024-01-02T15:04:05Z"},
      {"Tue, 02 Jan 2024 15:04:05 PST", std::nullopt, "2024-01-02T15:04:05Z"},
      {"Tue, 02 Jan 2024 15:04:05 GMT+5", std::nullopt, "2024-01-02T15:04:05Z"},
      {"Tue, 02 Jan 2024 15:04:05 GMT-11", std::nullopt, "2024-01-02T15:04:05Z"},
      {"Tue, 02 Jan 2024 15:04:05 +00", std::nullopt, "2024-01-02T15:04:05Z"},
      {"Tue, 02 Jan 2024 15:04:05 -07", std::nullopt, "2024-01-02T15:04:05Z"},
      {"Tue, 02 Jan 2024 15:04:05 CEST", std::nullopt, "2024-01-02T15:04:05Z"},
      {"Tue, 02 Jan 2024 15:04:05 ChST", std::nullopt, "2024-01-02T15:04:05Z"},
      {"Tue, 02 Jan 2024 15:04:05 WITA", std::nullopt, "2024-01-02T15:04:05Z"},
      {"Tue, 02 Jan 2024 15:04:05 AKDT", std::nullopt, "2024-01-02T15:04:05Z"},
      {"Tue, 02 Jan 2024 15:04:05 ABCDT", std::nullopt, "2024-01-02T15:04:05Z"},
      {"Tue, 02 Jan 2024 15:04:05 ABCD", std::nullopt, std::nullopt},
      {"Tue, 02 Jan 2024 15:04:05 ABCDEF", std::nullopt, std::nullopt},
      {"Tue, 02 Jan 2024 15:04:05 GMT+24", std::nullopt, std::nullopt},
      {"Tue, 02 Jan 2024 15:04:05 UTC+5", std::nullopt, std::nullopt},
      {"Tue, 02 Jan 2024 15:04:05 pst", std::nullopt, std::nullopt},
      {"Tue, 02 Jan 2024 15:04:05 Z", std::nullopt, std::nullopt},
      // The weekday is read, not checked; names are matched in any case.
      {"Sun, 02 Jan 2024 15:04:05 +0000", "2024-01-02T15:04:05Z", "2024-01-02T15:04:05Z"},
      {"TUE, 02 JAN 2024 15:04:05 +0000", "2024-01-02T15:04:05Z", "2024-01-02T15:04:05Z"},
      // A blank of the layout matches a run of blanks.
      {"Tue,  02   Jan 2024 15:04:05  +0000", "2024-01-02T15:04:05Z", "2024-01-02T15:04:05Z"},
      {"Tue,02 Jan 2024 15:04:05 +0000", std::nullopt, std::nullopt},
      {"Tue, 02 Jan 2024 5:04:05 +0000", "2024-01-02T05:04:05Z", "2024-01-02T05:04:05Z"},
      {"Tue, 02 Jan 2024 15:04:05.5 +0000", "2024-01-02T15:04:05Z", "2024-01-02T15:04:05Z"},
      {"Tue, 02 Jan 2024 15:04:05,5 GMT", std::nullopt, "2024-01-02T15:04:05Z"},
      {"Tue, 15 Dec 2263 10:00:00 +0000", "2263-12-15T10:00:00Z", "2263-12-15T10:00:00Z"},
      {"Sat, 01 Jan 0000 00:00:00 +0000", "0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"Tue, 31 Apr 2024 15:04:05 +0000", std::nullopt, std::nullopt},
      {"Tue, 2 Jan 2024 15:04:05 +0000", std::nullopt, std::nullopt},
      {"Tue, 02 Jan 2024 15:04 +0000", std::nullopt, std::nullopt},
      {"Tue, 02 Jan 2024 15:04:05", std::nullopt, std::nullopt},
      {"Tue, 02 Jan 2024 15:04:05 +0000 ", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(written(parseRfc1123Z(c.in)), c.numeric);
    EXPECT_EQ(written(parseRfc1123(c.in)), c.named);
  }
}

}  // namespace

}  // namespace twilio
