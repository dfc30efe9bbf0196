/*
 * Turns JSON text into Value trees and back into compact text, and supplies the scalar conversions
 * and error wording that the reading templates in json.h build on. A parse copies the input into a
 * buffer that RapidJSON decodes in place, while the reader's events drive a builder that grows the
 * tree. Numbers stay as literal text from reading to writing, and become doubles only in
 * normaliseAny or when a record field asks for one. Objects hold their members as a plain
 * sequence, so lookups and normalisation must settle duplicates themselves.
 */
#include "json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "text.h"

namespace json {

// ---- Value ----------------------------------------------------------------

Value Value::boolean(bool b) {
  Value v;
  v.type_ = Type::boolean;
  v.bool_ = b;
  return v;
}

// Stored as decimal text, so the full 64-bit range survives without passing through a double.
Value Value::integer(std::int64_t n) { return numberText(std::to_string(n)); }

// Nothing checks raw here, and writeValue copies it out verbatim, so malformed text would end up
// in the output.
Value Value::numberText(std::string raw) {
  Value v;
  v.type_ = Type::number;
  v.text_ = std::move(raw);
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.type_ = Type::string;
  v.text_ = std::move(s);
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.type_ = Type::array;
  v.items_ = std::move(items);
  return v;
}

Value Value::object() {
  Value v;
  v.type_ = Type::object;
  return v;
}

// Searches from the back because parsed objects may repeat a name: in {"a":1,"a":2} the result for
// "a" is 2. The search is linear since parsed members are in no particular order.
const Value* Value::find(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

// The binary search relies on members already being in byte order, which holds for objects filled
// only through set, not for parsed ones. An existing name has its value replaced. The returned
// reference lasts only until a later insertion or removal moves the members.
Value& Value::set(std::string_view key, Value v) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, std::string_view k) { return m.first < k; });
  if (it != members_.end() && it->first == key) {
    it->second = std::move(v);
    return it->second;
  }
  return members_.insert(it, Member{std::string(key), std::move(v)})->second;
}

// Works depth first and changes v in place, so after a false return v may be partly converted and
// should be discarded. Passing through a double can alter digits: 9007199254740993 becomes
// 9007199254740992, and 3.0 becomes 3.
bool normaliseAny(Value& v) {
  switch (v.type()) {
    case Value::Type::number: {
      double d = 0;
      if (!detail::doubleText(v.text(), d)) return false;
      std::string text;
      detail::writeDouble(text, d);
      v = Value::numberText(std::move(text));
      return true;
    }
    case Value::Type::array:
      for (auto& item : v.items())
        if (!normaliseAny(item)) return false;
      return true;
    case Value::Type::object: {
      // Rebuilding through set, in the order read, gives both the byte order and the rule that the
      // later duplicate wins. A member that is later replaced must still normalise, or the whole
      // value fails.
      Value sorted = Value::object();
      for (auto& [name, member] : v.members()) {
        if (!normaliseAny(member)) return false;
        sorted.set(name, std::move(member));
      }
      v = std::move(sorted);
      return true;
    }
    default:
      return true;
  }
}

// ---- parsing --------------------------------------------------------------

namespace {

// Nesting deeper than this is refused, so that neither the builder nor the
// destructor of a hostile document can exhaust the stack.
constexpr std::size_t kMaxDepth = 10000;

// Receives the reader's events and builds the tree directly inside root_. stack_ holds the
// containers still open, innermost last. Returning false from an event makes the reader stop with
// a termination error.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  explicit Builder(Value& root) : root_(root) {}

  bool Null() { return add(Value()); }
  bool Bool(bool b) { return add(Value::boolean(b)); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    if (stand_ins_) {
      const auto it = stand_ins_->find(static_cast<std::size_t>(s - base_));
      if (it != stand_ins_->end()) return add(Value::numberText(it->second));
    }
    return add(Value::numberText(std::string(s, n)));
  }
  bool String(const char* s, rapidjson::SizeType n, bool) { return add(Value::string(clean(s, n))); }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    key_ = clean(s, n);
    return true;
  }
  bool StartObject() { return open(Value::object()); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Value::array()); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  bool tooDeep() const { return tooDeep_; }

  // Numbers that were replaced by "0" before parsing, by offset in base.
  void standIns(const char* base, const std::map<std::size_t, std::string>* originals) {
    // Both pointers are borrowed: the buffer and the map must outlive the parse, and base must be
    // the start of the very buffer being parsed.
    base_ = base;
    stand_ins_ = originals;
  }

 private:
  // The parse flags do not ask the reader to validate encoding, so malformed bytes in names and
  // strings get this far and are repaired here.
  static std::string clean(const char* s, rapidjson::SizeType n) { return text::validUtf8(std::string_view(s, n)); }

  // Puts v into the open container (or makes it the root) and returns where
  // it now lives. Only the innermost container grows, so the pointers on
  // the stack stay valid.
  Value* insert(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& top = *stack_.back();
    if (top.isArray()) {
      top.items().push_back(std::move(v));
      return &top.items().back();
    }
    // Appends without looking for an existing name, which keeps read order and duplicates. key_ is
    // used up here, before a nested object can overwrite it with its own names.
    top.members().emplace_back(std::move(key_), std::move(v));
    return &top.members().back().second;
  }

  bool add(Value v) {
    insert(std::move(v));
    return true;
  }

  // The size is tested before inserting, so 10000 containers may be open at once and the next one
  // ends the parse. The container goes into its parent first, and the stack then points at it
  // where it lives.
  bool open(Value v) {
    if (stack_.size() >= kMaxDepth) {
      tooDeep_ = true;
      return false;
    }
    stack_.push_back(insert(std::move(v)));
    return true;
  }

  // The finished container already sits in its parent, so only the pointer is dropped.
  bool close() {
    stack_.pop_back();
    return true;
  }

  Value& root_;
  std::vector<Value*> stack_;
  std::string key_;
  bool tooDeep_ = false;
  const char* base_ = nullptr;
  const std::map<std::size_t, std::string>* stand_ins_ = nullptr;
};

// Reads exactly four hex digits at the given position. When there are too few characters or one is
// not a hex digit, it returns false and leaves out untouched.
bool hexQuad(std::string_view s, std::size_t at, unsigned& out) {
  if (at + 4 > s.size()) return false;
  unsigned v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const char c = s[at + k];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
    else return false;
  }
  out = v;
  return true;
}

// Escaped surrogates that do not form a pair read as U+FFFD; the parser
// would refuse (or mis-encode) them, so they are rewritten first. Returns
// nothing when the input has none.
std::optional<std::string> replaceLoneSurrogates(std::string_view in) {
  std::optional<std::string> out;
  // Everything before copied is already in out; the bytes from there on are appended in one piece
  // at the next replacement or at the end.
  std::size_t copied = 0;
  for (std::size_t i = 0; i + 1 < in.size(); ++i) {
    if (in[i] != '\\') continue;
    unsigned c = 0;
    if (in[i + 1] != 'u' || !hexQuad(in, i + 2, c)) {
      ++i;  // skips the escaped character, which may be a backslash
      continue;
    }
    if (c < 0xD800 || c > 0xDFFF) {
      i += 5;
      continue;
    }
    unsigned low = 0;
    if (c <= 0xDBFF && i + 7 < in.size() && in[i + 6] == '\\' && in[i + 7] == 'u' && hexQuad(in, i + 8, low) &&
        low >= 0xDC00 && low <= 0xDFFF) {
      i += 11;
      continue;
    }
    if (!out) out.emplace();
    out->append(in.substr(copied, i - copied));
    // The replacement is six characters, as long as the escape it stands for, so byte offsets in
    // later error messages still match the caller's input.
    out->append("\\ufffd");
    copied = i + 6;
    i += 5;
  }
  if (out) out->append(in.substr(copied));
  return out;
}

// The length of the JSON number at in[i], or 0 when there is none.
std::size_t numberToken(std::string_view in, std::size_t i) {
  const std::size_t start = i;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < in.size() && in[i] >= '0' && in[i] <= '9') ++i;
    return i > from;
  };
  if (i < in.size() && in[i] == '-') ++i;
  if (i < in.size() && in[i] == '0') ++i;
  else if (!digits()) return 0;
  if (i < in.size() && in[i] == '.' && (++i, !digits())) return 0;
  if (i < in.size() && (in[i] == 'e' || in[i] == 'E')) {
    ++i;
    if (i < in.size() && (in[i] == '+' || in[i] == '-')) ++i;
    if (!digits()) return 0;
  }
  return i - start;
}

// Any number is valid JSON, however large; the reader refuses those that do
// not fit a double. Each number with an exponent or many digits is replaced,
// in place, by "0" and blanks, and its text is kept to be put back.
std::map<std::size_t, std::string> tameNumbers(std::string& in) {
  // Keyed by the byte offset of each number, which stays correct because replacements never change
  // the length of the text.
  std::map<std::size_t, std::string> originals;
  bool inString = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (inString) {
      // Skipping the character after a backslash keeps an escaped quote from ending the string
      // early. Digits inside strings must not be touched.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    const std::size_t n = numberToken(in, i);
    // A malformed number is left as it is, for the reader to refuse.
    if (n == 0) continue;
    const std::string_view token(in.data() + i, n);
    // A token of at most 15 characters without an exponent is far below the limit of a double, so
    // it can stay. 1e999 is replaced although it is short.
    if (n > 15 || token.find_first_of("eE") != std::string_view::npos) {
      // The text must be saved before the replace, because token is a view into the same string.
      // For 1e999 the buffer then holds "0" and four blanks.
      originals.emplace(i, token);
      in.replace(i, n, "0" + std::string(n - 1, ' '));
    }
    i += n - 1;
  }
  return originals;
}

}  // namespace

namespace {

struct parsed {
  rapidjson::ParseResult result;
  std::size_t end = 0;  // where the reader stopped
  bool tooDeep = false;
};

// Runs the reader once over buffer, which is overwritten while strings are decoded and cannot be
// parsed again without refilling. On failure out is reset to null, so no half-built tree reaches
// the caller.
parsed parseInto(std::string& buffer, Value& out, const std::map<std::size_t, std::string>* originals) {
  out = Value();
  Builder builder(out);
  builder.standIns(buffer.data(), originals);
  rapidjson::InsituStringStream stream(buffer.data());
  rapidjson::Reader reader;
  // Iterative parsing keeps the reader itself from recursing on nested input, and numbers as
  // strings makes it call RawNumber with the literal text.
  constexpr unsigned flags =
      rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;
  // Braced initialisation evaluates left to right, so the position and the depth flag are read
  // after the parse has run.
  parsed p{reader.Parse<flags>(stream, builder), stream.Tell(), builder.tooDeep()};
  if (p.result.IsError() || p.tooDeep) out = Value();
  return p;
}

}  // namespace

std::optional<std::string> parse(std::string_view input, Value& out) {
  std::optional<std::string> rewritten;
  if (input.find("\\u") != std::string_view::npos) rewritten = replaceLoneSurrogates(input);
  // bytes may view into rewritten, which therefore has to live until the end of the function.
  const std::string_view bytes = rewritten ? std::string_view(*rewritten) : input;

  // The reader decodes strings in place, in a copy that ends with a NUL.
  std::string buffer(bytes);
  parsed p = parseInto(buffer, out, nullptr);
  std::map<std::size_t, std::string> originals;
  // The slower second pass runs only when the reader met a number too large for a double. The
  // buffer is filled afresh from bytes because the first pass has modified it.
  if (p.result.Code() == rapidjson::kParseErrorNumberTooBig) {
    buffer.assign(bytes);
    originals = tameNumbers(buffer);
    p = parseInto(buffer, out, &originals);
  }
  // Tested before the general error, since stopping for depth also shows up as a termination error
  // with a less helpful text.
  if (p.tooDeep) return fmt::format("nesting deeper than {} levels", kMaxDepth);
  if (p.result.IsError())
    return fmt::format("{} (at byte {})", rapidjson::GetParseError_En(p.result.Code()), p.result.Offset());
  // The reader stops at a NUL byte as if the input ended there.
  if (p.end != bytes.size()) {
    out = Value();
    return fmt::format("unexpected byte after the JSON value (at byte {})", p.end);
  }
  return std::nullopt;
}

// ---- reading helpers ------------------------------------------------------

namespace detail {

const char* typeName(Value::Type t) {
  switch (t) {
    case Value::Type::null: return "null";
    case Value::Type::boolean: return "true or false";
    case Value::Type::number: return "a number";
    case Value::Type::string: return "text";
    case Value::Type::array: return "a list";
    case Value::Type::object: return "an object";
  }
  return "a value";
}

// The opening words "cannot read" are what at() looks for, so the two must change together.
std::string mismatch(const Value& v, const char* want) {
  return fmt::format("cannot read {} as {}", typeName(v.type()), want);
}

// Builds the path from the inside out as errors return through nested reads. A mismatch at index 0
// first becomes "0: cannot read text as a number", and a field named items then makes it "items.0:
// cannot read text as a number".
std::string at(std::string_view name, const std::string& err) {
  const bool leaf = text::startsWith(err, "cannot read");
  return fmt::format("{}{}{}", name, leaf ? ": " : ".", err);
}

// Judges the spelling, not the value: 1.0 and 1e3 are refused although they are whole. Text
// outside the 64-bit range, such as 9223372036854775808, fails too.
bool integerText(const std::string& raw, std::int64_t& n) {
  if (raw.find_first_of(".eE") != std::string::npos) return false;
  const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), n);
  return ec == std::errc() && end == raw.data() + raw.size();
}

// Succeeds only if the whole text is consumed and the value fits, so 1e999 is refused.
bool doubleText(const std::string& raw, double& d) {
  const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), d);
  return ec == std::errc() && end == raw.data() + raw.size();
}

// The fallback that readField uses once no field has matched the name exactly.
bool nameMatches(std::string_view json, std::string_view field) { return text::equalFold(json, field); }

void writeDouble(std::string& out, double d) {
  // As Go writes a float64: the shortest digits that read back the same,
  // plain for magnitudes from 1e-6 to below 1e21, otherwise with an
  // exponent that has no leading zero.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc()) return;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const double a = d < 0 ? -d : d;
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string s(sci);
    const auto e = s.find('e');
    // to_chars writes at least two exponent digits, so 1e-07 is shortened to 1e-7, while 1e+21 has
    // no zero to drop.
    if (e + 3 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
    out += s;
    return;
  }
  // Shortest digits and exponent, then placed around the decimal point.
  const auto e = sci.find('e');
  int exp = 0;
  // from_chars accepts a minus sign but not a plus, hence the extra step over '+'.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  std::string_view mantissa = sci.substr(0, e);
  // The sign is taken from the text rather than from d, so negative zero is written as -0.
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  if (exp >= 0) {
    // exp + 1 digits belong before the point. 1234.5 has digits 12345 and exponent 3, giving 1234
    // and then .5; 1.5e20 has only two digits and is padded with 19 zeros.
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
    // For 0.00025 the digits are 25 and the exponent is -4, so three zeros follow the point.
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
}

}  // namespace detail

// ---- writing --------------------------------------------------------------

namespace {

// Bytes that are written as they are inside a JSON string.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  // Bytes from 0x80 up stay false so that writeString decodes and checks them. The characters <, >
  // and & are excluded so that they get escaped.
  for (int b = 0x20; b < 0x80; ++b) plain[b] = b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
  return plain;
}();

}  // namespace

void writeString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  // start marks the first byte not yet written; plain runs and valid multi-byte characters are
  // appended together when an escape or the end is reached.
  std::size_t i = 0, start = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (kPlain[b]) {
      ++i;
      continue;
    }
    if (b < 0x80) {
      out.append(s.substr(start, i - start));
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += hex[b >> 4];
          out += hex[b & 0xF];
      }
      start = ++i;
      continue;
    }
    const std::size_t at = i;
    const char32_t c = text::decode(s, i);
    // decode moves i past what it read. U+FFFD from a single byte means a malformed one, whereas a
    // genuine U+FFFD takes three bytes and is copied as it stands.
    if ((c == 0xFFFD && i - at == 1) || c == 0x2028 || c == 0x2029) {
      out.append(s.substr(start, at - start));
      out += c == 0x2028 ? "\\u2028" : c == 0x2029 ? "\\u2029" : "\\ufffd";
      start = i;
    }
  }
  out.append(s.substr(start));
  out += '"';
}

// Recurses once per nesting level. Members are written in stored order, duplicates included, and
// numbers with their own text, so 1.50 stays 1.50 unless the value was normalised first.
void writeValue(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::Type::null: out += "null"; return;
    case Value::Type::boolean: out += v.asBool() ? "true" : "false"; return;
    case Value::Type::number: out += v.text(); return;
    case Value::Type::string: writeString(out, v.text()); return;
    case Value::Type::array: {
      out += '[';
      for (std::size_t k = 0; k < v.items().size(); ++k) {
        if (k) out += ',';
        writeValue(out, v.items()[k]);
      }
      out += ']';
      return;
    }
    case Value::Type::object: {
      out += '{';
      for (std::size_t k = 0; k < v.members().size(); ++k) {
        if (k) out += ',';
        writeString(out, v.members()[k].first);
        out += ':';
        writeValue(out, v.members()[k].second);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace json
