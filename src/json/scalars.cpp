/*
 * Appends JSON strings and numbers to the caller's string. Text is copied in runs: bytes that need
 * no change are passed over, then appended together when a character must be escaped or the text
 * ends. A number is first printed as its shortest scientific digits, then kept in that form or
 * laid out again as a plain decimal, depending on its size.
 */
#include "json/scalars.h"

#include <array>
#include <charconv>

#include "text/text.h"

namespace twilio {

namespace json {

namespace {

// Bytes that are written as they are inside a JSON string.
constexpr auto plainByte = [] {
  // Bytes from 0x80 up stay false, so writeStringContent decodes them as UTF-8 instead of passing
  // them over.
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 0x80; ++b)
    plain[static_cast<std::size_t>(b)] = b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
  return plain;
}();

}  // namespace

void writeString(std::string& out, std::string_view s) {
  out += '"';
  writeStringContent(out, s);
  out += '"';
}

void writeStringContent(std::string& out, std::string_view s) {
  // start is the first byte not yet written: everything from start to i goes out unchanged, so
  // each escape must flush that run and then move start past itself.
  std::size_t i = 0, start = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (plainByte[b]) {
      ++i;
      continue;
    }
    if (b < 0x80) {
      out.append(s.substr(start, i - start));
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += text::lowerHex[b >> 4];
          out += text::lowerHex[b & 0xF];
      }
      start = ++i;
      continue;
    }
    const std::size_t at = i;
    const char32_t c = text::decode(s, i);
    // A replacement character that took one byte stands for an invalid byte. One really present in
    // the text takes three bytes and stays in the run as it is.
    if ((c == text::replacement && i - at == 1) || c == 0x2028 || c == 0x2029) {
      out.append(s.substr(start, at - start));
      out += c == 0x2028 ? "\\u2028" : c == 0x2029 ? "\\u2029" : "\\ufffd";
      start = i;
    }
  }
  out.append(s.substr(start));
}

void writeDouble(std::string& out, double d) {
  // Plain for magnitudes from 1e-6 to below 1e21, otherwise with an
  // exponent that has no leading zero.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc()) return;
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const double a = d < 0 ? -d : d;
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string s(sci);
    const auto e = s.find('e');
    // to_chars writes at least two exponent digits, so 1.5e-07 becomes 1.5e-7 here.
    if (e + 3 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
    out += s;
    return;
  }
  const auto e = sci.find('e');
  int exp = 0;
  // from_chars accepts a minus sign but no plus sign, so a plus is stepped over.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  std::string_view mantissa = sci.substr(0, e);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // exp places the point among the digits: 1.25e+01 has two whole digits and gives 12.5, 1.5e+03
  // is padded to 1500, and 1.5e-03 gets two zeros after the point, 0.0015.
  if (exp >= 0) {
    const auto whole = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
    } else {
      out += digits.substr(0, whole);
      out += '.';
      out += digits.substr(whole);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
}

}  // namespace json

}  // namespace twilio
