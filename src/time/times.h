// Points in time as the plug-in reads and writes them: seconds since the Unix
// epoch with nanoseconds, so that every date from year 0000 to 9999 reads,
// compares and prints as itself. Parsing follows Go's time.Parse with the
// RFC 3339 and RFC 1123 layouts; the local zone is UTC.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace twilio {

struct timePoint {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::int32_t nanos = 0;    // 0 to 999,999,999

  auto operator<=>(const timePoint&) const = default;
  timePoint operator-(std::chrono::seconds d) const { return {seconds - d.count(), nanos}; }
  timePoint operator+(std::chrono::seconds d) const { return {seconds + d.count(), nanos}; }

  static timePoint fromSystem(std::chrono::system_clock::time_point t);
};

// The clock a run reads; the process passes the system clock.
using clockFn = std::function<timePoint()>;
timePoint systemNow();

// RFC 3339 in UTC with whole seconds and "Z", as every time the plug-in writes.
std::string rfc3339(timePoint t);
// The UTC date, YYYY-MM-DD.
std::string utcDate(timePoint t);

// RFC 3339 ("2006-01-02T15:04:05Z07:00") as Go reads that layout.
std::optional<timePoint> parseRfc3339(std::string_view s);
// RFC 1123 with a numeric zone ("Mon, 02 Jan 2006 15:04:05 -0700").
std::optional<timePoint> parseRfc1123Z(std::string_view s);
// RFC 1123 with a zone name ("Mon, 02 Jan 2006 15:04:05 MST"); a name's
// offset is unknown, so the time reads as UTC.
std::optional<timePoint> parseRfc1123(std::string_view s);
// A date, "2006-01-02", at midnight UTC.
std::optional<timePoint> parseDate(std::string_view s);

// A date as Twilio writes one: RFC 1123 with a numeric zone, RFC 1123 with a
// zone name, or RFC 3339.
std::optional<timePoint> twilioTime(std::string_view s);
// RFC 3339 in UTC with whole seconds and "Z" when twilioTime reads s, else s.
std::string isoTime(std::string_view s);

}  // namespace twilio
