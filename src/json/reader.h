// JSON reading with one set of rules for the whole system: record members
// matched without regard to case (an exact match first), unknown members
// ignored, a later duplicate replacing (objects of records merging, map keys
// replacing their values), invalid UTF-8 read as U+FFFD, null leaving
// scalars unchanged and making lists, maps and nullable members absent, and
// a wrong JSON type failing the read.
//
// The reader pulls values from text it never copies or changes. A member
// declared as `raw` keeps its value as a slice of that text: it is checked
// when it is read and decoded only when a command needs it, so a request is
// held in memory once, however large or deep its documents.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.h"
#include "result/expected.h"

namespace twilio {

namespace json {

// Why a text did not read.
struct readError {
  bool syntax = false;     // the text is no JSON at all
  std::size_t offset = 0;  // where a syntax error was found, in bytes
  std::string path;        // the member that has the wrong type, as "work.0.instruction"
  std::string problem;     // "cannot read a number as text", "invalid character 'x' ..."

  std::string message() const;
};

using readResult = expected<void, readError>;

// The white space JSON allows between its tokens.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Deeper nesting makes the text unreadable, as in Go's reader.
inline constexpr std::size_t maxDepth = 10000;

class cursor;
struct rawMap;

// A JSON value kept as its text, which the reader has checked: valid JSON
// within the nesting limit. Only the reader makes one (check() reads a text
// of the system's own), so the plain-data writer may walk it without checks
// of its own. Empty when the member was absent.
class raw {
 public:
  raw() = default;

  std::string_view text() const { return text_; }
  bool absent() const { return text_.empty(); }
  bool isNull() const { return text_ == "null"; }
  bool isObject() const { return !text_.empty() && text_.front() == '{'; }
  bool isString() const { return !text_.empty() && text_.front() == '"'; }

 private:
  friend class cursor;
  friend raw member(raw r, std::string_view key);
  friend struct rawMap;
  explicit raw(std::string_view text) : text_(text) {}

  std::string_view text_;
};

// The text as a checked value, or nothing when it is not one JSON value.
std::optional<raw> check(std::string_view text);

// Any JSON value, kept as its own text: read from one document, written
// into another as plain data (check() reads it again as a value).
struct anyValue {
  std::string text;  // a JSON value; empty when absent
};

// A text member kept as its JSON string token (quotes included): checked when
// read, decoded when used. Empty when absent or null.
struct rawString {
  std::string_view token;

  std::string decoded() const;
  // The text itself when the token holds no escape and only valid UTF-8, so
  // that it can be used without a copy.
  std::optional<std::string_view> plain() const;
};

// An object read as a map whose values stay raw. Later keys win; a member
// that occurs twice merges, and null empties the map.
struct rawMap {
  std::vector<std::string_view> objects;

  // The value of the key (exact), or an absent raw.
  raw find(std::string_view key) const;
  // The values of several keys in one pass over the map, in the keys' order;
  // an absent raw for each key the map lacks.
  std::vector<raw> pick(const std::vector<std::string_view>& keys) const;
  bool empty() const { return objects.empty(); }
};

// A list read once to check and count its items and then kept as its
// text: each item is decoded again when the list is walked, so that a list
// of any length costs one item at a time. Empty when absent or null.
template <class T>
struct lazyList {
  using value_type = T;
  std::string_view text;
  std::size_t count = 0;

  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  // Calls f(item), or f(item, its text), for each item in order, until f
  // returns false.
  template <class F>
  void forEach(F&& f) const;
};

// Pulls one value at a time from a text.
class cursor {
 public:
  enum class kind : std::uint8_t { object, array, string, number, boolean, null, none };

  // A lenient cursor passes over a value of the wrong type and goes on, as
  // Go's decoder does before it reports; a strict one stops there.
  explicit cursor(std::string_view text, bool lenient = false) : text_(text), lenient_(lenient) {}

  // The kind of the next value; none at the end or at a byte no value begins with.
  kind peek();

  bool beginObject();
  // The next member's key (decoded, valid until the next string read), or
  // false at the end of the object or on an error.
  bool member(bool& first, std::string_view& key);
  bool beginArray();
  // True when another item follows; false at the end of the array or on an error.
  bool item(bool& first);

  // A string, decoded; the view is valid until the next string read.
  bool string(std::string_view& out);
  // A string decoded straight into out, so that a long one is held once.
  bool string(std::string& out);
  // A number's literal text.
  bool number(std::string_view& literal);
  bool boolean(bool& out);
  bool null();
  // Any value, checked; its text goes to out when given.
  bool skip(raw* out = nullptr);
  // Only white space is left.
  bool end();
  // Where the next value begins, and the text from there to here.
  std::size_t mark();
  std::string_view since(std::size_t mark) const { return text_.substr(mark, at_ - mark); }

  // A value of the wrong type was met (already consumed): in a strict read
  // this fails the read.
  bool wrongType(kind found, const char* want);
  // Consumes a value of the wrong type, then as wrongType.
  bool skipWrongType(const char* want);
  // Names the member or item a failure happened in, from the inside out.
  void within(std::string_view segment);

  bool failed() const { return failed_; }
  const readError& error() const { return error_; }

 private:
  bool syntaxError(const char* context);
  bool literal(std::string_view word);
  bool scanString(bool& plain);
  bool scanNumber();
  bool enter();
  char nextByte();

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
  std::string scratch_;
  readError error_;
  bool failed_ = false;
  bool lenient_ = false;
};

namespace detail {

bool integerText(std::string_view literal, std::int64_t& out);
// Go's ParseFloat: overflow fails, underflow gives zero.
bool doubleText(std::string_view literal, double& out);
bool nameMatches(std::string_view json, std::string_view field);

template <class T>
struct isLazyList : std::false_type {};
template <class T>
struct isLazyList<lazyList<T>> : std::true_type {};

template <class T>
bool readInto(cursor& c, T& out);

template <class T>
bool readRecord(cursor& c, T& out) {
  bool first = true;
  std::string_view key;
  while (c.member(first, key)) {
    // An exact match wins over one that ignores case.
    bool matched = false;
    bool ok = true;
    const auto tryField = [&](const auto& f, bool exact) {
      if (matched || !(exact ? f.name == key : nameMatches(key, f.name))) return;
      matched = true;
      const std::string_view name = f.name;
      ok = readInto(c, out.*(f.member));
      if (!ok) c.within(name);
    };
    std::apply([&](const auto&... f) { (tryField(f, true), ...); }, Record<T>::fields);
    std::apply([&](const auto&... f) { (tryField(f, false), ...); }, Record<T>::fields);
    if (!matched) ok = c.skip();
    if (!ok) return false;
  }
  return !c.failed();
}

// A text, a bool or a number.
template <class T>
bool readScalar(cursor& c, cursor::kind k, T& out) {
  if (k == cursor::kind::null) return c.null();
  if constexpr (std::is_same_v<T, std::string>) {
    if (k != cursor::kind::string) return c.skipWrongType("text");
    return c.string(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (k != cursor::kind::boolean) return c.skipWrongType("true or false");
    return c.boolean(out);
  } else {
    const char* want = std::is_integral_v<T> ? "a whole number" : "a number";
    if (k != cursor::kind::number) return c.skipWrongType(want);
    std::string_view literal;
    if (!c.number(literal)) return false;
    if constexpr (std::is_integral_v<T>) {
      std::int64_t n = 0;
      if (!integerText(literal, n) || !std::in_range<T>(n)) return c.wrongType(k, want);
      out = static_cast<T>(n);
    } else {
      double d = 0;
      if (!doubleText(literal, d)) return c.wrongType(k, want);
      out = d;
    }
    return true;
  }
}

// Each item of a list, read into a fresh value and handed to each; a failed
// item is named by its index.
template <class Item, class Each>
bool readItems(cursor& c, Each&& each) {
  bool first = true;
  if (!c.beginArray()) return false;
  for (std::size_t n = 0; c.item(first); ++n) {
    Item item{};
    if (!readInto(c, item)) {
      c.within(std::to_string(n));
      return false;
    }
    each(std::move(item));
  }
  return !c.failed();
}

template <class T>
bool readList(cursor& c, cursor::kind k, T& out) {
  if (k == cursor::kind::null) {
    out = {};
    return c.null();
  }
  if (k != cursor::kind::array) return c.skipWrongType("a list");
  if constexpr (isLazyList<T>::value) {
    // Checked and counted now, decoded again when walked.
    const std::size_t start = c.mark();
    std::size_t n = 0;
    if (!readItems<typename T::value_type>(c, [&n](typename T::value_type&&) { ++n; })) return false;
    out.text = c.since(start);
    out.count = n;
  } else {
    T fresh;
    if (!readItems<typename T::value_type>(
            c, [&fresh](typename T::value_type&& item) { fresh.push_back(std::move(item)); }))
      return false;
    out = std::move(fresh);
  }
  return true;
}

template <class T>
bool readMap(cursor& c, cursor::kind k, T& out) {
  if (k == cursor::kind::null) {
    out.clear();
    return c.null();
  }
  if (k != cursor::kind::object) return c.skipWrongType("an object");
  bool first = true;
  std::string_view key;
  if (!c.beginObject()) return false;
  while (c.member(first, key)) {
    std::string name(key);
    // Each occurrence of a key reads into a fresh value, as Go does.
    typename T::mapped_type value{};
    if (!readInto(c, value)) {
      c.within(name);
      return false;
    }
    out.insert_or_assign(std::move(name), std::move(value));
  }
  return !c.failed();
}

// The values kept as their text: any value, a string token, or an object
// read as a map of raw values.
template <class T>
bool readKept(cursor& c, cursor::kind k, T& out) {
  if constexpr (std::is_same_v<T, anyValue>) {
    raw value;
    if (!c.skip(&value)) return false;
    out.text.assign(value.text());
    return true;
  } else if constexpr (std::is_same_v<T, rawString>) {
    if (k == cursor::kind::null) return c.null();
    if (k != cursor::kind::string) return c.skipWrongType("text");
    raw token;
    if (!c.skip(&token)) return false;
    out.token = token.text();
    return true;
  } else {
    if (k == cursor::kind::null) {
      out.objects.clear();
      return c.null();
    }
    if (k != cursor::kind::object) return c.skipWrongType("an object");
    raw r;
    if (!c.skip(&r)) return false;
    out.objects.push_back(r.text());
    return true;
  }
}

template <class T>
bool readInto(cursor& c, T& out) {
  const cursor::kind k = c.peek();
  if constexpr (std::is_same_v<T, raw>) {
    return c.skip(&out);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
    return readScalar(c, k, out);
  } else if constexpr (detail::isOptional<T>::value) {
    if (k == cursor::kind::null) {
      out.reset();
      return c.null();
    }
    if (!out) out.emplace();
    return readInto(c, *out);
  } else if constexpr (detail::isVector<T>::value || isLazyList<T>::value) {
    return readList(c, k, out);
  } else if constexpr (detail::isMap<T>::value) {
    return readMap(c, k, out);
  } else if constexpr (std::is_same_v<T, anyValue> || std::is_same_v<T, rawString> || std::is_same_v<T, rawMap>) {
    return readKept(c, k, out);
  } else {
    static_assert(isRecord<T>::value, "json: no reading rule for this type");
    if (k == cursor::kind::null) return c.null();
    if (k != cursor::kind::object) return c.skipWrongType("an object");
    if (!c.beginObject()) return false;
    return readRecord(c, out);
  }
}

}  // namespace detail

template <class T>
template <class F>
void lazyList<T>::forEach(F&& f) const {
  if (text.empty()) return;
  cursor c(text);
  bool first = true;
  if (!c.beginArray()) return;
  while (c.item(first)) {
    T item{};
    const std::size_t start = c.mark();
    if (!detail::readInto(c, item)) return;
    if constexpr (std::is_invocable_v<F&, T&, std::string_view>) {
      if (!f(item, c.since(start))) return;
    } else {
      if (!f(item)) return;
    }
  }
}

// Reads a whole text into out. A lenient read passes over values of the
// wrong type (they keep what out held) and fails only on text that is no JSON.
template <class T>
readResult decode(std::string_view text, T& out, bool lenient = false) {
  cursor c(text, lenient);
  if (!detail::readInto(c, out) || !c.end()) return c.error();
  return {};
}

// Whether a raw value is a JSON string, and its decoded text.
bool readString(raw r, std::string& out);
// The value of a top-level member of a raw object (the last one of that
// name), or an absent raw when r is no object or has no such member.
raw member(raw r, std::string_view key);

}  // namespace json

}  // namespace twilio
