#include "time/times.h"

#include <fmt/format.h>

#include <array>

namespace twilio {

namespace {

using namespace std::chrono;

constexpr std::int64_t secondsPerDay = 86400;

std::int64_t daysFromCivil(int year, unsigned month, unsigned day) {
  return sys_days{year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}}}
      .time_since_epoch()
      .count();
}

bool validDate(int year, int month, int day) {
  return month >= 1 && month <= 12 && day >= 1 &&
         year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                        std::chrono::day{static_cast<unsigned>(day)}}
             .ok();
}

bool isDigit(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// The broken-down fields of a parse, checked and turned into a point at the end.
struct fields {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::int32_t nanos = 0;
  int offset = 0;  // seconds east of UTC

  std::optional<timePoint> point() const {
    if (!validDate(year, month, day)) return std::nullopt;
    const std::int64_t s =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * secondsPerDay +
        std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second - offset;
    return timePoint{s, nanos};
  }
};

// Reads the value left to right as Go's layout parser does; once a step
// fails, every later step fails too.
class parser {
 public:
  explicit parser(std::string_view v) : v_(v) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && v_.empty(); }
  std::string_view rest() const { return v_; }
  void fail() { ok_ = false; }

  // A literal of the layout; a blank matches one or more blanks.
  parser& literal(std::string_view l) {
    while (ok_ && !l.empty()) {
      if (l.front() == ' ') {
        if (!v_.empty() && v_.front() != ' ') return failed();
        while (!l.empty() && l.front() == ' ') l.remove_prefix(1);
        while (!v_.empty() && v_.front() == ' ') v_.remove_prefix(1);
        continue;
      }
      if (v_.empty() || v_.front() != l.front()) return failed();
      l.remove_prefix(1);
      v_.remove_prefix(1);
    }
    return *this;
  }

  // One or two digits; exactly two when fixed.
  parser& number(bool fixed, int& out) {
    if (!ok_ || !isDigit(v_, 0)) return failed();
    if (!isDigit(v_, 1)) {
      if (fixed) return failed();
      out = v_[0] - '0';
      v_.remove_prefix(1);
      return *this;
    }
    out = (v_[0] - '0') * 10 + (v_[1] - '0');
    v_.remove_prefix(2);
    return *this;
  }

  parser& year(int& out) {
    if (!ok_ || v_.size() < 4) return failed();
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (!isDigit(v_, static_cast<std::size_t>(k))) return failed();
      out = out * 10 + (v_[static_cast<std::size_t>(k)] - '0');
    }
    v_.remove_prefix(4);
    return *this;
  }

  parser& inRange(int value, int low, int high) {
    if (value < low || value > high) ok_ = false;
    return *this;
  }

  // "15:04:05" with an optional fraction of a second after the seconds.
  parser& clock(fields& f) {
    number(false, f.hour).inRange(f.hour, 0, 23).literal(":");
    number(true, f.minute).inRange(f.minute, 0, 59).literal(":");
    number(true, f.second).inRange(f.second, 0, 59);
    if (ok_ && v_.size() >= 2 && (v_[0] == '.' || v_[0] == ',') && isDigit(v_, 1)) {
      std::size_t n = 1;
      std::int32_t nanos = 0;
      for (; isDigit(v_, n); ++n)
        if (n <= 9) nanos = nanos * 10 + (v_[n] - '0');
      for (std::size_t k = n; k <= 9; ++k) nanos *= 10;
      f.nanos = nanos;
      v_.remove_prefix(n);
    }
    return *this;
  }

  // A three-letter name of a table, in any letter case.
  template <std::size_t N>
  parser& name(const std::array<std::string_view, N>& names, int& out) {
    if (!ok_ || v_.size() < 3) return failed();
    for (std::size_t i = 0; i < N; ++i) {
      bool same = true;
      for (std::size_t k = 0; k < 3; ++k) same = same && (v_[k] | 0x20) == (names[i][k] | 0x20);
      if (same) {
        out = static_cast<int>(i);
        v_.remove_prefix(3);
        return *this;
      }
    }
    return failed();
  }

  // A numeric zone: sign, hours, an optional colon, minutes.
  parser& zone(bool colon, int& offset) {
    const std::size_t width = colon ? 6 : 5;
    if (!ok_ || v_.size() < width || (colon && v_[3] != ':')) return failed();
    const char sign = v_[0];
    int hours = 0, minutes = 0;
    parser h(v_.substr(1, 2)), m(v_.substr(colon ? 4 : 3, 2));
    h.number(true, hours);
    m.number(true, minutes);
    if (!h.ok() || !m.ok() || hours > 24 || minutes > 60 || (sign != '+' && sign != '-')) return failed();
    offset = (sign == '-' ? -1 : 1) * (hours * 60 + minutes) * 60;
    v_.remove_prefix(width);
    return *this;
  }

  // A zone name as Go's parseTimeZone accepts one; its length, or 0.
  parser& zoneName() {
    if (!ok_) return *this;
    if (v_.substr(0, 3) == "UTC") {
      v_.remove_prefix(3);
      return *this;
    }
    const std::size_t n = zoneNameLength(v_);
    if (n == 0) return failed();
    v_.remove_prefix(n);
    return *this;
  }

 private:
  parser& failed() {
    ok_ = false;
    return *this;
  }

  // Digits after a sign, at most 23 ("+5", "-07"); the length taken, or 0.
  static std::size_t signedOffsetLength(std::string_view v) {
    if (v.empty() || (v[0] != '+' && v[0] != '-')) return 0;
    std::size_t n = 1;
    std::uint64_t x = 0;
    for (; isDigit(v, n); ++n) {
      x = x * 10 + static_cast<std::uint64_t>(v[n] - '0');
      if (x > (std::uint64_t{1} << 62)) return 0;
    }
    return n == 1 || x > 23 ? 0 : n;
  }

  static std::size_t zoneNameLength(std::string_view v) {
    if (v.size() < 3) return 0;
    if (v.substr(0, 4) == "ChST" || v.substr(0, 4) == "MeST") return 4;
    if (v.substr(0, 3) == "GMT") return 3 + signedOffsetLength(v.substr(3));
    if (v[0] == '+' || v[0] == '-') return signedOffsetLength(v);
    std::size_t upper = 0;
    while (upper < 6 && upper < v.size() && v[upper] >= 'A' && v[upper] <= 'Z') ++upper;
    switch (upper) {
      case 3:
        return 3;
      case 4:
        return v[3] == 'T' || v.substr(0, 4) == "WITA" ? 4 : 0;
      case 5:
        return v[4] == 'T' ? 5 : 0;
      default:
        return 0;
    }
  }

  std::string_view v_;
  bool ok_ = true;
};

constexpr std::array<std::string_view, 7> dayNames{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> monthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "Mon, 02 Jan 2006 15:04:05 " up to the zone.
parser rfc1123Head(std::string_view s, fields& f) {
  parser p(s);
  int weekday = 0, month = 0;
  p.name(dayNames, weekday).literal(", ").number(true, f.day).literal(" ").name(monthNames, month).literal(" ");
  p.year(f.year).literal(" ").clock(f).literal(" ");
  f.month = month + 1;
  return p;
}

}  // namespace

timePoint timePoint::fromSystem(std::chrono::system_clock::time_point t) {
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t s = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  if (rest < 0) {
    rest += 1'000'000'000;
    --s;
  }
  return {s, static_cast<std::int32_t>(rest)};
}

timePoint systemNow() { return timePoint::fromSystem(std::chrono::system_clock::now()); }

std::string rfc3339(timePoint t) {
  std::int64_t days = t.seconds / secondsPerDay;
  std::int64_t rest = t.seconds % secondsPerDay;
  if (rest < 0) {
    rest += secondsPerDay;
    --days;
  }
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  // Go writes a year before 1 with its sign and four digits.
  const int year = static_cast<int>(ymd.year());
  return fmt::format("{}{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year < 0 ? "-" : "", year < 0 ? -year : year,
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), rest / 3600, rest / 60 % 60,
                     rest % 60);
}

std::string utcDate(timePoint t) { return rfc3339(t).substr(0, 10); }

std::optional<timePoint> parseRfc3339(std::string_view s) {
  fields f;
  parser p(s);
  p.year(f.year).literal("-").number(true, f.month).inRange(f.month, 1, 12).literal("-").number(true, f.day);
  p.literal("T").clock(f);
  if (p.ok() && !p.rest().empty() && p.rest().front() == 'Z')
    p.literal("Z");
  else
    p.zone(true, f.offset);
  if (!p.done()) return std::nullopt;
  return f.point();
}

std::optional<timePoint> parseRfc1123Z(std::string_view s) {
  fields f;
  parser p = rfc1123Head(s, f);
  p.zone(false, f.offset);
  if (!p.done()) return std::nullopt;
  return f.point();
}

std::optional<timePoint> parseRfc1123(std::string_view s) {
  fields f;
  parser p = rfc1123Head(s, f);
  p.zoneName();
  if (!p.done()) return std::nullopt;
  return f.point();
}

std::optional<timePoint> parseDate(std::string_view s) {
  fields f;
  parser p(s);
  p.year(f.year).literal("-").number(true, f.month).inRange(f.month, 1, 12).literal("-").number(true, f.day);
  if (!p.done()) return std::nullopt;
  return f.point();
}

std::optional<timePoint> twilioTime(std::string_view s) {
  if (auto t = parseRfc1123Z(s)) return t;
  if (auto t = parseRfc1123(s)) return t;
  return parseRfc3339(s);
}

std::string isoTime(std::string_view s) {
  if (auto t = twilioTime(s)) return rfc3339(*t);
  return std::string(s);
}

}  // namespace twilio
