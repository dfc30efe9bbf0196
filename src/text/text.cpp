/*
 * Walks UTF-8 bytes one code point at a time and builds classification, trimming, splitting, case
 * mapping, comparison and quoting on that walk. The loops hand their index to decode, which moves
 * it forward by at least one byte even on bad input, so they always end. Case mapping sends each
 * decoded point through utf8proc and re-encodes it with append, while trim and fields return views
 * into the caller's bytes, which must outlive them. No state is kept between calls.
 */
#include "text/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

namespace twilio {

namespace text {

namespace {

// Go's utf8 acceptance: the second byte's range depends on the first byte.
bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// The index must be below s.size(), since the first byte is read unchecked. The lead byte gives
// the length and the top bits, and each later byte adds six more: E2 82 AC starts as 0x2, becomes
// 0x82, then 0x20AC.
char32_t decode(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t need = 0;
  char32_t c = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    // A second byte below A0 would encode a value under 0x800, which belongs in two bytes. The F0
    // bound below likewise rejects values under 0x10000, and the F4 bound rejects those above
    // 0x10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return replacement;
  }
  // A sequence cut off by the end of the text costs one byte, not the rest: a final E2 82 yields
  // two replacements, one per call. This check also makes the reads below stay in range.
  if (i + need >= s.size()) {
    ++i;
    return replacement;
  }
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lo || b1 > hi) {
    ++i;
    return replacement;
  }
  c = (c << 6) | (b1 & 0x3F);
  for (std::size_t k = 2; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (!continuation(b)) {
      ++i;
      return replacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // The index moves past the whole sequence only here, once every byte has passed; the failures
  // above step over the lead byte alone, so the next call looks at the following byte afresh.
  i += need + 1;
  return c;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
      return true;
    default:
      break;
  }
  // The switch already names all the white space below 0x100, so the category lookup is needed
  // only above it, as for U+3000.
  if (c < 0x100) return false;
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

bool isLetter(char32_t c) {
  // Setting bit 0x20 lays the capitals over the small letters, so one range test serves both: 'A'
  // (0x41) becomes 0x61, while '[' (0x5B) becomes 0x7B, just past 'z'.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool isDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND;
}

std::string_view trim(std::string_view s) {
  // A start equal to s.size() means no visible character has been found yet, so blank and empty
  // texts both give an empty view.
  std::size_t start = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    if (isSpace(decode(s, i))) continue;
    if (start == s.size()) start = at;
    // Moves to just after the latest non-space character, so inner spaces stay and trailing ones
    // fall outside: " a b " gives start 1 and end 4.
    end = i;
  }
  return start == s.size() ? std::string_view{} : s.substr(start, end - start);
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  bool inField = false;
  while (i < s.size()) {
    const std::size_t at = i;
    const bool space = isSpace(decode(s, i));
    if (space && inField) {
      out.push_back(s.substr(start, at - start));
      inField = false;
    } else if (!space && !inField) {
      start = at;
      inField = true;
    }
  }
  // A field that runs to the end of the text has no space after it to close it.
  if (inField) out.push_back(s.substr(start));
  return out;
}

std::size_t length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    // ASCII bytes skip the decoder. Each invalid byte counts as one, as decode steps over it
    // singly.
    if (static_cast<unsigned char>(s[i]) < 0x80)
      ++i;
    else
      decode(s, i);
  }
  return n;
}

std::size_t prefixBytes(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (; n > 0 && i < s.size(); --n) decode(s, i);
  return i;
}

namespace {

template <class Map>
std::string mapCase(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // Invalid bytes come back as U+FFFD, which maps to itself.
    append(out, static_cast<char32_t>(map(static_cast<utf8proc_int32_t>(decode(s, i)))));
  }
  return out;
}

char32_t foldRune(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // Dotted capital I and dotless small i fold only to themselves.
  if (c == 0x130 || c == 0x131) return c;
  // Going down, up and down again brings letters with several small forms to one value: final
  // sigma U+03C2 rises to U+03A3 and comes down as U+03C3, the same as ordinary sigma.
  return static_cast<char32_t>(utf8proc_tolower(utf8proc_toupper(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)))));
}

bool printable(char32_t c) {
  if (c == ' ') return true;
  if (c < 0x80) return c > 0x20 && c < 0x7F;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string lower(std::string_view s) { return mapCase(s, utf8proc_tolower); }
std::string upper(std::string_view s) {
  // Unicode gives U+00DF no simple uppercase; utf8proc maps it to U+1E9E.
  return mapCase(s, [](utf8proc_int32_t c) { return c == 0xDF ? c : utf8proc_toupper(c); });
}

bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // The indexes advance separately because equal letters may differ in byte length: the long s
    // U+017F takes two bytes yet folds to 's'.
    if (foldRune(decode(a, i)) != foldRune(decode(b, j))) return false;
  }
  // Both texts must be used up, or a mere prefix would count as equal.
  return i == a.size() && j == b.size();
}

std::string quote(std::string_view s) {
  constexpr const char* hex = lowerHex;
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t c = decode(s, i);
    // The length tells a bad byte from a real U+FFFD, which takes three bytes and is copied as
    // printable below.
    if (c == replacement && i - at == 1) {
      // An invalid byte is shown as itself in hex.
      const auto b = static_cast<unsigned char>(s[at]);
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 0xF];
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      continue;
    }
    if (printable(c)) {
      out.append(s.substr(at, i - at));
      continue;
    }
    switch (c) {
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (c < ' ' || c == 0x7F) {
      out += "\\x";
      out += hex[(c >> 4) & 0xF];
      out += hex[c & 0xF];
    } else if (c < 0x10000) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
    } else {
      out += "\\U";
      for (int shift = 28; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
    }
  }
  out += '"';
  return out;
}

std::optional<std::int64_t> wholeNumber(std::string_view s) {
  const bool negative = s.starts_with('-');
  if (negative || s.starts_with('+')) s.remove_prefix(1);
  // from_chars alone would take a second sign.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // Parsed unsigned, because the smallest 64-bit value has a magnitude one above the largest
  // positive one. Digits too many even for this type fail in from_chars.
  std::uint64_t magnitude = 0;
  if (std::from_chars(s.data(), s.data() + s.size(), magnitude).ec != std::errc()) return std::nullopt;
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (magnitude > largest + (negative ? 1 : 0)) return std::nullopt;
  if (negative)
    return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

bool isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Most text is ASCII: test eight bytes at a time.
    if (i + 8 <= s.size()) {
      // Copied with memcpy because the text need not be aligned for a 64-bit read. The mask tests
      // the top bit of every byte, so byte order does not matter.
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t at = i;
    if (decode(s, i) == replacement && !(i - at == 3 && s.substr(at, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t i = 0;;) {
    const auto hit = s.find(from, i);
    // On the last round hit is npos, and substr cuts the oversized length down to the rest of the
    // text.
    out.append(s.substr(i, hit - i));
    if (hit == std::string_view::npos) return out;
    out.append(to);
    // Resumes after the match in the source, so inserted text is never searched: "aaa" with "aa"
    // replaced by "b" gives "ba".
    i = hit + from.size();
  }
}

std::string joinAnd(const std::vector<std::string>& texts) {
  if (texts.size() <= 1) return texts.empty() ? std::string() : texts.front();
  return join(std::vector<std::string>(texts.begin(), texts.end() - 1), ", ") + " and " + texts.back();
}

}  // namespace text

}  // namespace twilio
