// Text helpers shared by every unit: Unicode white space, trimming, splitting,
// code-point counting, case mapping and quoting. All texts are UTF-8.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Decodes one code point at s[i] and advances i. Invalid UTF-8 yields
// U+FFFD and advances one byte, as Go's utf8.DecodeRuneInString does.
char32_t decode(std::string_view s, std::size_t& i);

// Appends the UTF-8 encoding of c.
void append(std::string& out, char32_t c);

// Unicode white space: tab, LF, VT, FF, CR, blank, U+0085, U+00A0 and the
// Z categories.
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

// Simple (one-to-one) Unicode case mapping per code point.
std::string lower(std::string_view s);
std::string upper(std::string_view s);

// Case-insensitive equality by simple case folding.
bool equalFold(std::string_view a, std::string_view b);

// Double-quoted with quotes, backslashes and non-printable characters
// escaped, byte for byte as Go's strconv.Quote writes it.
std::string quote(std::string_view s);

// Replaces every invalid UTF-8 sequence by U+FFFD, byte by byte.
std::string validUtf8(std::string_view s);
bool isValidUtf8(std::string_view s);

// Joins pieces with a separator.
std::string join(const std::vector<std::string>& pieces, std::string_view sep);

bool startsWith(std::string_view s, std::string_view prefix);

}  // namespace text

using timePoint = std::chrono::system_clock::time_point;

// RFC 3339 in UTC with whole seconds and "Z", as every time the plug-in writes.
std::string rfc3339(timePoint t);
// Reads an RFC 3339 time (any offset, optional fraction).
std::optional<timePoint> parseRfc3339(std::string_view s);
// The UTC date, YYYY-MM-DD.
std::string utcDate(timePoint t);
