/*
 * Reads JSON in one forward pass over a borrowed text, with a single position and a depth count
 * shared by every cursor call. Callers pair beginObject with member, or beginArray with item, and
 * must consume one value between two such calls; skip takes a whole value in a single call. The
 * first failure sticks: later reads return false at once, so callers can pass false upwards and
 * look at the error at the end. The helpers for raw values and raw maps run short-lived cursors
 * over text already checked, which is why they answer with an absent value instead of an error.
 */
#include "json/reader.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>

#include "text/text.h"

namespace twilio {

namespace json {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at s[i], or -1.
long hex4(std::string_view s, std::size_t i) {
  // Tested before any byte is read, so an escape cut off by the end of the text gives -1.
  // Otherwise each digit shifts the sum by four bits: "00e9" gives 0xE9.
  if (i + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int d = hexValue(s[i + k]);
    if (d < 0) return -1;
    v = v << 4 | d;
  }
  return v;
}

// Bytes that need a second look inside a string: quote, backslash,
// controls and non-ASCII.
constexpr auto special = [] {
  std::array<bool, 256> t{};
  for (int b = 0; b < 256; ++b) t[static_cast<std::size_t>(b)] = b < 0x20 || b == '"' || b == '\\' || b >= 0x80;
  return t;
}();

// Wording for the "cannot read ... as ..." message that wrongType builds.
const char* kindName(cursor::kind k) {
  switch (k) {
    case cursor::kind::object:
      return "an object";
    case cursor::kind::array:
      return "a list";
    case cursor::kind::string:
      return "text";
    case cursor::kind::number:
      return "a number";
    case cursor::kind::boolean:
      return "true or false";
    case cursor::kind::null:
      return "null";
    case cursor::kind::none:
      break;
  }
  return "a value";
}

// The quoted form has its outer double quotes cut off and single ones put round it. The two quote
// characters are answered apart, because Go escapes ' but not " in a character, the reverse of its
// strings.
std::string quoteChar(char c) {
  if (c == '\'') return R"('\'')";
  if (c == '"') return R"('"')";
  const std::string q = text::quote(std::string_view(&c, 1));
  return fmt::format("'{}'", std::string_view(q).substr(1, q.size() - 2));
}

// The decoded text of a string's contents (between its quotes), with Go's
// rules: lone surrogates and invalid UTF-8 become U+FFFD.
void decodeString(std::string_view s, std::string& out) {
  out.clear();
  // Only a first guess at the size: an invalid byte grows to the three bytes of U+FFFD.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '\\') {
      const char e = s[i + 1];
      i += 2;
      switch (e) {
        case 'b':
          out += '\b';
          continue;
        case 'f':
          out += '\f';
          continue;
        case 'n':
          out += '\n';
          continue;
        case 'r':
          out += '\r';
          continue;
        case 't':
          out += '\t';
          continue;
        case 'u':
          break;
        default:
          out += e;
          continue;  // '"', '\\', '/'
      }
      char32_t r = static_cast<char32_t>(hex4(s, i));
      i += 4;
      if (r >= 0xD800 && r < 0xE000) {
        const long low = i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u' ? hex4(s, i + 2) : -1;
        if (r < 0xDC00 && low >= 0xDC00 && low < 0xE000) {
          r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
          i += 6;
        } else {
          r = text::replacement;
        }
      }
      text::append(out, r);
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      out += c;
      ++i;
      continue;
    }
    const std::size_t at = i;
    const char32_t r = text::decode(s, i);
    // One byte consumed marks a byte that is not UTF-8. A U+FFFD really present in the text takes
    // three bytes and is copied like other characters.
    if (r == text::replacement && i - at == 1)
      text::append(out, r);
    else
      out.append(s.substr(at, i - at));
  }
}

}  // namespace

std::string readError::message() const {
  // Syntax errors are placed by byte and type errors by member path, since a text that is not JSON
  // has no dependable path.
  if (syntax) return fmt::format("{} (at byte {})", problem, offset);
  return path.empty() ? problem : fmt::format("{}: {}", path, problem);
}

// ---- cursor -------------------------------------------------------------------

char cursor::nextByte() {
  while (at_ < text_.size() && isBlank(text_[at_])) ++at_;
  // The zero returned at the end matches no token, so most callers need no separate end test. A
  // zero byte can also stand in the text, so at_ is what tells the two apart.
  return at_ < text_.size() ? text_[at_] : '\0';
}

std::size_t cursor::mark() {
  nextByte();
  return at_;
}

// Returns false in every case, so a caller can return it directly. at_ must already stand on the
// offending byte: for "[1 x" it is 3, giving "invalid character 'x' after array element". At the
// end of the text the context is dropped.
bool cursor::syntaxError(const char* context) {
  if (failed_) return false;
  failed_ = true;
  error_ = readError{true, at_, {}, {}};
  error_.problem = at_ >= text_.size() ? std::string("unexpected end of JSON input")
                                       : fmt::format("invalid character {} {}", quoteChar(text_[at_]), context);
  return false;
}

// Passes over blanks but leaves the value in place. The first byte alone decides, so a misspelt
// "trux" is still a boolean here and fails when it is read.
cursor::kind cursor::peek() {
  if (failed_) return kind::none;
  const char c = nextByte();
  if (at_ >= text_.size()) return kind::none;
  switch (c) {
    case '{':
      return kind::object;
    case '[':
      return kind::array;
    case '"':
      return kind::string;
    case 't':
    case 'f':
      return kind::boolean;
    case 'n':
      return kind::null;
    default:
      return c == '-' || isDigit(c) ? kind::number : kind::none;
  }
}

// Called with at_ on the opening bracket. The matching decrease of depth_ is in member, item or
// skip, whichever takes the closing bracket. Level 10000 is accepted and the next one fails.
bool cursor::enter() {
  if (++depth_ > maxDepth) {
    failed_ = true;
    error_ = readError{true, at_, {}, fmt::format("nesting deeper than {} levels", maxDepth)};
    return false;
  }
  ++at_;
  return true;
}

bool cursor::beginObject() {
  if (failed_) return false;
  if (nextByte() != '{') return syntaxError("looking for beginning of object");
  return enter();
}

bool cursor::beginArray() {
  if (failed_) return false;
  if (nextByte() != '[') return syntaxError("looking for beginning of array");
  return enter();
}

// The caller sets first to true before the first call. On true, at_ is just past the colon and the
// value must be read next. False means the end or an error, which failed() tells apart.
bool cursor::member(bool& first, std::string_view& key) {
  if (failed_) return false;
  char c = nextByte();
  if (c == '}') {
    ++at_;
    --depth_;
    return false;
  }
  if (!first) {
    if (c != ',') return syntaxError("after object key:value pair");
    ++at_;
    // After a comma a key must follow, so {"a":1,} fails at the closing brace.
    c = nextByte();
  }
  first = false;
  if (c != '"') return syntaxError("looking for beginning of object key string");
  if (!string(key)) return false;
  if (nextByte() != ':') return syntaxError("after object key");
  ++at_;
  return true;
}

// Unlike member, it does not look beyond the comma: for [1,] it answers true, and the read of the
// missing value fails at the bracket.
bool cursor::item(bool& first) {
  if (failed_) return false;
  const char c = nextByte();
  if (c == ']') {
    ++at_;
    --depth_;
    return false;
  }
  if (!first) {
    if (c != ',') return syntaxError("after array element");
    ++at_;
  }
  first = false;
  return true;
}

// Starts on the opening quote and ends just past the closing one. plain comes back true when the
// bytes between the quotes can be used as they are, with no escape to decode and no invalid UTF-8
// to replace.
bool cursor::scanString(bool& plain) {
  plain = true;
  bool ascii = true;
  std::size_t i = at_ + 1;
  const std::size_t n = text_.size();
  for (;;) {
    while (i < n && !special[static_cast<unsigned char>(text_[i])]) ++i;
    if (i >= n) {
      // Moving to the end makes syntaxError report an unexpected end of input instead of the
      // opening quote.
      at_ = n;
      return syntaxError("in string literal");
    }
    const char c = text_[i];
    if (c == '"') break;
    if (c == '\\') {
      plain = false;
      if (i + 1 >= n) {
        at_ = n;
        return syntaxError("in string escape code");
      }
      const char e = text_[i + 1];
      if (e == 'u') {
        if (hex4(text_, i + 2) < 0) {
          at_ = i + 2;
          while (at_ < n && at_ < i + 6 && hexValue(text_[at_]) >= 0) ++at_;
          return syntaxError("in \\u hexadecimal character escape");
        }
        i += 6;
        continue;
      }
      if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
        at_ = i + 1;
        return syntaxError("in string escape code");
      }
      i += 2;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      at_ = i;
      return syntaxError("in string literal");
    }
    ascii = false;
    ++i;
  }
  // Invalid UTF-8 is no error, it only rules out the direct view. With an escape present the check
  // is needless, as decodeString will go over the bytes anyway.
  if (plain && !ascii) plain = text::isValidUtf8(text_.substr(at_ + 1, i - at_ - 1));
  at_ = i + 1;
  return true;
}

bool cursor::string(std::string_view& out) {
  if (failed_) return false;
  if (nextByte() != '"') return syntaxError("looking for beginning of value");
  const std::size_t start = at_ + 1;
  bool plain = true;
  if (!scanString(plain)) return false;
  // at_ is one past the closing quote: for "ab" at byte 0, start is 1 and at_ is 4, which leaves a
  // length of 2.
  const std::string_view inside = text_.substr(start, at_ - 1 - start);
  if (plain) {
    out = inside;
  } else {
    // scratch_ is reused, so the next string with an escape overwrites this view, object keys
    // included.
    decodeString(inside, scratch_);
    out = scratch_;
  }
  return true;
}

bool cursor::string(std::string& out) {
  if (failed_) return false;
  if (nextByte() != '"') return syntaxError("looking for beginning of value");
  const std::size_t start = at_ + 1;
  bool plain = true;
  if (!scanString(plain)) return false;
  const std::string_view inside = text_.substr(start, at_ - 1 - start);
  if (plain)
    out.assign(inside);
  else
    decodeString(inside, out);
  return true;
}

// Reads text_[at_] unguarded, so callers must first have seen a minus or a digit there. A leading
// zero ends the whole part: in 012 only the 0 is taken and the 1 is left for the next call to
// refuse.
bool cursor::scanNumber() {
  const std::size_t n = text_.size();
  const auto digits = [&] {
    const std::size_t from = at_;
    while (at_ < n && isDigit(text_[at_])) ++at_;
    return at_ > from;
  };
  if (text_[at_] == '-') ++at_;
  if (at_ < n && text_[at_] == '0')
    ++at_;
  else if (!digits())
    return syntaxError("in numeric literal");
  if (at_ < n && text_[at_] == '.') {
    ++at_;
    if (!digits()) return syntaxError("after decimal point in numeric literal");
  }
  if (at_ < n && (text_[at_] == 'e' || text_[at_] == 'E')) {
    ++at_;
    if (at_ < n && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
    if (!digits()) return syntaxError("in exponent of numeric literal");
  }
  return true;
}

bool cursor::number(std::string_view& literal) {
  if (failed_) return false;
  const char c = nextByte();
  if (c != '-' && !isDigit(c)) return syntaxError("looking for beginning of value");
  const std::size_t start = at_;
  if (!scanNumber()) return false;
  literal = text_.substr(start, at_ - start);
  return true;
}

// at_ moves along with the word, so an error points at the first differing byte. What follows the
// word is not looked at: the x of "nullx" is refused by the next call.
bool cursor::literal(std::string_view word) {
  for (std::size_t k = 0; k < word.size(); ++k, ++at_) {
    if (at_ >= text_.size() || text_[at_] != word[k])
      return syntaxError(k == 0 ? "looking for beginning of value" : "in literal");
  }
  return true;
}

bool cursor::boolean(bool& out) {
  if (failed_) return false;
  const char c = nextByte();
  out = c == 't';
  return literal(c == 't' ? "true" : "false");
}

bool cursor::null() {
  if (failed_) return false;
  nextByte();
  return literal("null");
}

// Nesting is held in a string of closing brackets instead of recursion, so deep text does not use
// up the call stack. Depth counts on from the cursor's own, so the limit covers the containers
// around the value too.
bool cursor::skip(raw* out) {
  if (failed_) return false;
  const std::size_t start = mark();
  const std::size_t n = text_.size();
  // One tight pass: skipping is what large raw values cost, so it does not
  // go through the member and item calls.
  std::string open;  // the closing bracket of each container we are in
  const auto space = [&] {
    while (at_ < n && isBlank(text_[at_])) ++at_;
  };
  const auto key = [&] {
    space();
    bool plain = true;
    if (at_ >= n || text_[at_] != '"') return syntaxError("looking for beginning of object key string");
    if (!scanString(plain)) return false;
    space();
    if (at_ >= n || text_[at_] != ':') return syntaxError("after object key");
    ++at_;
    return true;
  };
  for (;;) {
    space();
    if (at_ >= n) return syntaxError("looking for beginning of value");
    bool plain = true;
    // In this switch, break means a value is complete, while continue means another must begin at
    // at_.
    switch (text_[at_]) {
      case '{':
        if (!enter()) return false;
        open += '}';
        space();
        // The bracket is left in place for the loop below, which closes empty and filled
        // containers alike.
        if (at_ < n && text_[at_] == '}') break;
        if (!key()) return false;
        continue;
      case '[':
        if (!enter()) return false;
        open += ']';
        space();
        if (at_ < n && text_[at_] == ']') break;
        continue;
      case '"':
        if (!scanString(plain)) return false;
        break;
      case 't':
        if (!literal("true")) return false;
        break;
      case 'f':
        if (!literal("false")) return false;
        break;
      case 'n':
        if (!literal("null")) return false;
        break;
      default:
        if (text_[at_] != '-' && !isDigit(text_[at_])) return syntaxError("looking for beginning of value");
        if (!scanNumber()) return false;
        break;
    }
    // After a value (or at the close of an empty container): close what ends
    // here, then find where the next value begins.
    for (;;) {
      if (open.empty()) {
        // Set only on success, and without blanks at either end, so the first byte of a raw shows
        // its kind.
        if (out) out->text_ = text_.substr(start, at_ - start);
        return true;
      }
      space();
      const char c = at_ < n ? text_[at_] : '\0';
      if (c == open.back()) {
        ++at_;
        --depth_;
        open.pop_back();
        continue;
      }
      if (c != ',') return syntaxError(open.back() == '}' ? "after object key:value pair" : "after array element");
      ++at_;
      // In an object the key and colon are consumed here, so the outer loop starts on a value in
      // both kinds of container.
      if (open.back() == '}' && !key()) return false;
      break;
    }
  }
}

bool cursor::end() {
  if (failed_) return false;
  // nextByte is called only to pass over blanks; the position is compared because a zero byte
  // would look like the end.
  if (nextByte(), at_ != text_.size()) return syntaxError("after top-level value");
  return true;
}

// Lenient reads answer true and leave the target as it was. Strict ones record an error whose path
// is still empty, for within to fill in.
bool cursor::wrongType(kind found, const char* want) {
  if (failed_) return false;
  if (lenient_) return true;
  failed_ = true;
  error_ = readError{false, at_, {}, fmt::format("cannot read {} as {}", kindName(found), want)};
  return false;
}

bool cursor::skipWrongType(const char* want) {
  // The kind has to be taken before skip moves on. As skip also checks the value, malformed text
  // fails as a syntax error even in a lenient read.
  const kind found = peek();
  if (!skip()) return false;
  return wrongType(found, want);
}

// Called as the reads unwind, so each segment goes in front: "instruction", then "0", then "work"
// make "work.0.instruction".
void cursor::within(std::string_view segment) {
  if (error_.syntax) return;
  error_.path = error_.path.empty() ? std::string(segment) : fmt::format("{}.{}", segment, error_.path);
}

// ---- numbers and names ----------------------------------------------------------

namespace detail {

// Goes by spelling, not value: 1.0 and 1e3 are refused although whole, and so is a number beyond
// 64 signed bits.
bool integerText(std::string_view literal, std::int64_t& out) {
  if (literal.find_first_of(".eE") != std::string_view::npos) return false;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), out);
  return ec == std::errc() && end == literal.data() + literal.size();
}

bool doubleText(std::string_view literal, double& out) {
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), out);
  if (ec == std::errc()) return end == literal.data() + literal.size();
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range: an underflow reads as (signed) zero, an overflow fails.
  const std::string copy(literal);
  // from_chars does not say which way the range was left, but the size of strtod's result does:
  // 1e400 gives infinity and fails, 1e-400 gives 0 and passes. The copy supplies the ending zero
  // byte strtod needs.
  const double d = std::strtod(copy.c_str(), nullptr);
  if (d > 1 || d < -1) return false;
  out = d;
  return true;
}

bool nameMatches(std::string_view json, std::string_view field) { return text::equalFold(json, field); }

}  // namespace detail

// ---- raw values -------------------------------------------------------------------

std::optional<raw> check(std::string_view text) {
  cursor c(text);
  raw value;
  // Without the end test, "1 2" would pass as the value 1. The result is a view, so the text must
  // outlive it.
  if (!c.skip(&value) || !c.end()) return std::nullopt;
  return value;
}

bool readString(raw r, std::string& out) {
  if (!r.isString()) return false;
  cursor c(r.text());
  std::string_view s;
  if (!c.string(s)) return false;
  // The view may point into the local cursor's scratch_, so it is copied before the cursor goes.
  out.assign(s);
  return true;
}

std::string rawString::decoded() const {
  cursor c(token);
  std::string_view s;
  // An absent token and the token "" both give an empty string; callers who need the difference
  // must look at token.
  if (token.empty() || !c.string(s)) return {};
  return std::string(s);
}

std::optional<std::string_view> rawString::plain() const {
  // An absent token gives nothing, while "" gives an empty view.
  if (token.size() < 2) return std::nullopt;
  const std::string_view inside = token.substr(1, token.size() - 2);
  if (inside.find('\\') != std::string_view::npos || !text::isValidUtf8(inside)) return std::nullopt;
  return inside;
}

raw member(raw r, std::string_view key) {
  if (!r.isObject()) return {};
  cursor c(r.text());
  raw found;
  bool first = true;
  std::string_view name;
  if (!c.beginObject()) return {};
  while (c.member(first, name)) {
    const bool hit = name == key;
    raw value;
    if (!c.skip(&value)) return {};
    if (hit) found = value;
  }
  return found;
}

std::vector<raw> rawMap::pick(const std::vector<std::string_view>& keys) const {
  std::vector<raw> found(keys.size());
  // Oldest object first, each hit overwriting the last, so later keys win. If keys names one key
  // twice, only its first place is filled.
  for (std::string_view object : objects) {
    cursor c(object);
    bool first = true;
    std::string_view name;
    if (!c.beginObject()) continue;
    while (c.member(first, name)) {
      std::size_t k = 0;
      while (k < keys.size() && keys[k] != name) ++k;
      raw value;
      if (!c.skip(&value)) break;
      if (k < keys.size()) found[k] = value;
    }
  }
  return found;
}

raw rawMap::find(std::string_view key) const {
  // Newest object first, so the first hit is the one pick would end with. A later {"a":null} hides
  // an earlier {"a":1}, since null is not absent.
  for (auto it = objects.rbegin(); it != objects.rend(); ++it)
    if (raw found = member(raw{*it}, key); !found.absent()) return found;
  return {};
}

}  // namespace json

}  // namespace twilio
