// Text helpers shared by every unit: UTF-8 decoding as Go decodes it, Unicode
// white space, trimming, splitting, counting, case mapping and quoting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twilio {

namespace text {

inline constexpr char lowerHex[] = "0123456789abcdef";
inline constexpr char32_t replacement = 0xFFFD;

// Decodes one code point at s[i] and advances i. Invalid UTF-8 yields
// U+FFFD and advances one byte, as Go's utf8.DecodeRuneInString does.
char32_t decode(std::string_view s, std::size_t& i);

// Appends the UTF-8 encoding of c.
void append(std::string& out, char32_t c);

// Unicode white space as Go's unicode.IsSpace: tab, LF, VT, FF, CR, blank,
// U+0085, U+00A0 and the Z categories.
bool isSpace(char32_t c);
// Unicode letter or decimal digit.
bool isLetter(char32_t c);
bool isDigit(char32_t c);

// Removes white space from both ends.
std::string_view trim(std::string_view s);
// Splits at runs of white space, dropping empty pieces.
std::vector<std::string_view> fields(std::string_view s);

// Number of code points.
std::size_t length(std::string_view s);
// The byte offset just after the first n code points (s.size() when shorter).
std::size_t prefixBytes(std::string_view s, std::size_t n);

// Simple (one-to-one) Unicode case mapping per code point.
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// Case-insensitive equality by simple case folding, as Go's strings.EqualFold.
bool equalFold(std::string_view a, std::string_view b);

// Double-quoted with quotes, backslashes and non-printable characters
// escaped, byte for byte as Go's strconv.Quote writes it.
std::string quote(std::string_view s);

// A decimal whole number with an optional sign, as Go's strconv.Atoi reads
// it; nothing when s is not one or does not fit 64 bits.
std::optional<std::int64_t> wholeNumber(std::string_view s);

// Whether s is valid UTF-8 (an encoded U+FFFD counts as valid).
bool isValidUtf8(std::string_view s);

// The texts with sep between them.
template <class Range>
std::string join(const Range& texts, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& t : texts) {
    if (!first) out += sep;
    first = false;
    out += t;
  }
  return out;
}

// The texts as a sentence lists them: "a", "a and b", "a, b and c".
std::string joinAnd(const std::vector<std::string>& texts);

// Whether the items hold the value.
template <class Range, class T>
bool contains(const Range& items, const T& value) {
  for (const auto& item : items)
    if (item == value) return true;
  return false;
}

// Every occurrence of `from` replaced by `to`, left to right, without overlap.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace text

}  // namespace twilio
