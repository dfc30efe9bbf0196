/*
 * Derives the shared readings of a message, such as its date and media count, and flattens
 * Twilio's loosely shaped reason lists into code and text pairs. Odd or missing values fall back
 * to defaults instead of raising errors.
 */
#include "records/records.h"

#include <charconv>

#include "text/text.h"

namespace twilio {

namespace {

struct reasonItem {
  std::int64_t Code = 0;
  std::string Reason;
  std::string Description;
};

}  // namespace

template <>
struct json::Record<reasonItem> {
  static constexpr auto fields = std::tuple{field("code", &reasonItem::Code), field("reason", &reasonItem::Reason),
                                            field("description", &reasonItem::Description)};
};

std::string message::date() const {
  if (DateSent && !DateSent->empty()) return isoTime(*DateSent);
  return isoTime(DateCreated);
}

int message::media() const {
  // As Go's fmt.Sscan reads a leading whole number.
  std::string_view s = NumMedia;
  while (!s.empty() && std::string_view(" \t\n\r\v\f").find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  const bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  // Demands a digit after the sign, because `from_chars` takes a minus itself and would read "--3"
  // as a number. So "2 files" gives 2, " -3" gives -3, and "abc" or a value too large for int
  // gives 0.
  if (s.empty() || s.front() < '0' || s.front() > '9') return 0;
  int n = 0;
  if (std::from_chars(s.data(), s.data() + s.size(), n).ec != std::errc()) return 0;
  return negative ? -n : n;
}

std::int64_t message::code() const { return ErrorCode.value_or(0); }

// An empty or unknown direction counts as outgoing.
bool message::out() const { return !std::string_view(Direction).starts_with("inbound"); }

std::vector<registrationReason> reasons(const reasonList& items) {
  std::vector<registrationReason> out;
  for (const auto& item : items) {
    registrationReason r;
    // A bare text is tried first and keeps code 0; an empty one falls through and is dropped
    // below.
    if (std::string bare; json::decode(item.text, bare, true) && !bare.empty()) {
      r.Text = std::move(bare);
    } else {
      // Leniently: a member of an unexpected type keeps its default.
      reasonItem read;
      if (!json::decode(item.text, read, true)) continue;
      r.Code = read.Code;
      r.Text = !read.Reason.empty() ? std::move(read.Reason) : std::move(read.Description);
    }
    // Trimming only decides whether there is a text; the stored text keeps its spaces. An item
    // with a code but no text is dropped.
    if (!text::trim(r.Text).empty()) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace twilio
