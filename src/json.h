// JSON reading and writing with one set of rules for the whole system:
// record members matched without regard to case, unknown members ignored,
// later duplicates replace (objects merge), invalid UTF-8 read and written as
// U+FFFD, null leaves scalars unchanged and makes lists, maps and nullable
// members absent, and a wrong JSON type fails the read. Output is compact,
// with <, >, &, U+2028 and U+2029 escaped.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace json {

// A parsed or built JSON value. Objects keep their members in the order they
// were read (duplicates included) so that a document handed in can be written
// back as it came; objects built by code keep their members in byte order.
class Value {
 public:
  enum class Type : std::uint8_t { null, boolean, number, string, array, object };
  using Member = std::pair<std::string, Value>;

  Value() = default;
  static Value boolean(bool b);
  static Value integer(std::int64_t n);
  static Value numberText(std::string raw);  // raw must be a valid JSON number
  static Value string(std::string s);
  static Value array(std::vector<Value> items = {});
  static Value object();

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::null; }
  bool isString() const { return type_ == Type::string; }
  bool isObject() const { return type_ == Type::object; }
  bool isArray() const { return type_ == Type::array; }

  bool asBool() const { return bool_; }
  // The text of a string, or the literal text of a number.
  const std::string& text() const { return text_; }
  const std::vector<Value>& items() const { return items_; }
  std::vector<Value>& items() { return items_; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }

  // The last member with exactly this name, or null when there is none.
  const Value* find(std::string_view key) const;
  // Sets a member of an object built by code, keeping byte order of names.
  Value& set(std::string_view key, Value v);
  void push(Value v) { items_.push_back(std::move(v)); }

 private:
  Type type_ = Type::null;
  bool bool_ = false;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

// An object read or written as a map: keys exact, written in byte order.
using Map = std::map<std::string, Value>;

// Parses one JSON text. Returns the reader's error text on failure.
std::optional<std::string> parse(std::string_view input, Value& out);

// Brings a value read as "any JSON value" of an open document to the form it
// has once held as plain data: objects keep one member per name (the later
// wins) in byte order, numbers are doubles. False when a number does not fit
// a double, which makes the document unreadable.
bool normaliseAny(Value& v);

// ---- records ------------------------------------------------------------

template <class T, class M>
struct Field {
  std::string_view name;
  M T::*member;
  bool omitEmpty;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member, bool omitEmpty = false) {
  return {name, member, omitEmpty};
}

// Specialise with `static constexpr auto fields = std::tuple{json::field(...), ...};`
// to make a struct a JSON record; the tuple's order is the written order.
template <class T>
struct Record;

template <class T, class = void>
struct isRecord : std::false_type {};
template <class T>
struct isRecord<T, std::void_t<decltype(Record<T>::fields)>> : std::true_type {};

// ---- reading ------------------------------------------------------------

// Reads a value into out with the system's reading rules; returns an error
// text when a member has the wrong JSON type.
template <class T>
std::optional<std::string> read(const Value& v, T& out);

namespace detail {
// Reads from a const value (copying raw members) or from a value that may be
// consumed (moving them).
template <class V, class T>
std::optional<std::string> readAny(V& v, T& out);
}  // namespace detail

// Parses and reads in one step; raw members are moved out of the parse.
template <class T>
std::optional<std::string> decode(std::string_view input, T& out) {
  Value v;
  if (auto err = parse(input, v)) return err;
  return detail::readAny(v, out);
}

// ---- writing ------------------------------------------------------------

void writeString(std::string& out, std::string_view s);
void writeValue(std::string& out, const Value& v);

template <class T>
void write(std::string& out, const T& v);

template <class T>
std::string encode(const T& v) {
  std::string out;
  write(out, v);
  return out;
}

// ---- implementation details -------------------------------------------

namespace detail {

template <class T> struct isOptional : std::false_type {};
template <class T> struct isOptional<std::optional<T>> : std::true_type {};
template <class T> struct isVector : std::false_type {};
template <class T> struct isVector<std::vector<T>> : std::true_type {};
template <class T> struct isMap : std::false_type {};
template <class T> struct isMap<std::map<std::string, T>> : std::true_type {};

const char* typeName(Value::Type t);
std::string mismatch(const Value& v, const char* want);
std::string at(std::string_view name, const std::string& err);
bool integerText(const std::string& raw, std::int64_t& n);
bool doubleText(const std::string& raw, double& d);
bool nameMatches(std::string_view json, std::string_view field);
void writeDouble(std::string& out, double d);

// Reads a member's value into the first field whose name matches it, exactly
// or (when !exact) without regard to case. False when no field matches.
template <class V, class T>
bool readField(std::string_view name, V& value, T& out, bool exact, std::optional<std::string>& err) {
  const auto matches = [&](std::string_view field) { return exact ? field == name : nameMatches(name, field); };
  const auto readInto = [&](const auto& f) {
    if (auto e = readAny(value, out.*(f.member))) err = at(f.name, *e);
    return true;
  };
  return std::apply([&](const auto&... f) { return ((matches(f.name) && readInto(f)) || ...); }, Record<T>::fields);
}

template <class V, class T>
std::optional<std::string> readRecord(V& v, T& out) {
  if (v.isNull()) return std::nullopt;
  if (!v.isObject()) return mismatch(v, "an object");
  std::optional<std::string> err;
  for (auto& member : v.members()) {
    // An exact match wins over a match that ignores case.
    if (!readField(member.first, member.second, out, true, err))
      readField(member.first, member.second, out, false, err);
    if (err) return err;
  }
  return std::nullopt;
}

template <class T>
bool empty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) return !v;
  else if constexpr (std::is_arithmetic_v<T>) return v == 0;
  else if constexpr (isOptional<T>::value) return !v.has_value();
  else if constexpr (std::is_same_v<T, Value>) return v.isNull();
  else return v.empty();
}

template <class V, class T>
std::optional<std::string> readAny(V& v, T& out) {
  if constexpr (std::is_same_v<T, Value>) {
    if constexpr (std::is_const_v<V>) out = v;
    else out = std::move(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.isString()) out = v.text();
    else if (!v.isNull()) return mismatch(v, "text");
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.type() == Value::Type::boolean) out = v.asBool();
    else if (!v.isNull()) return mismatch(v, "true or false");
  } else if constexpr (std::is_integral_v<T>) {
    if (v.isNull()) return std::nullopt;
    std::int64_t n = 0;
    if (v.type() != Value::Type::number || !integerText(v.text(), n) || !std::in_range<T>(n))
      return mismatch(v, "a whole number");
    out = static_cast<T>(n);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (v.isNull()) return std::nullopt;
    double d = 0;
    if (v.type() != Value::Type::number || !doubleText(v.text(), d)) return mismatch(v, "a number");
    out = d;
  } else if constexpr (detail::isOptional<T>::value) {
    if (v.isNull()) {
      out.reset();
      return std::nullopt;
    }
    if (!out) out.emplace();
    return readAny(v, *out);
  } else if constexpr (detail::isVector<T>::value) {
    if (v.isNull()) {
      out.clear();
      return std::nullopt;
    }
    if (!v.isArray()) return mismatch(v, "a list");
    T fresh;
    fresh.resize(v.items().size());
    for (std::size_t i = 0; i < fresh.size(); ++i)
      if (auto e = readAny(v.items()[i], fresh[i])) return at(std::to_string(i), *e);
    out = std::move(fresh);
  } else if constexpr (detail::isMap<T>::value) {
    if (v.isNull()) {
      out.clear();
      return std::nullopt;
    }
    if (!v.isObject()) return mismatch(v, "an object");
    for (auto& [name, value] : v.members()) {
      auto& slot = out[name];
      if (auto e = readAny(value, slot)) return at(name, *e);
    }
  } else {
    static_assert(isRecord<T>::value, "json::read: no reading rule for this type");
    return readRecord(v, out);
  }
  return std::nullopt;
}

}  // namespace detail

template <class T>
std::optional<std::string> read(const Value& v, T& out) {
  return detail::readAny(v, out);
}

// As read, but raw members are moved out of v, which is left unspecified.
template <class T>
std::optional<std::string> take(Value& v, T& out) {
  return detail::readAny(v, out);
}

template <class T>
void write(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, Value>) {
    writeValue(out, v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    writeString(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    detail::writeDouble(out, v);
  } else if constexpr (detail::isOptional<T>::value) {
    if (v) write(out, *v);
    else out += "null";
  } else if constexpr (detail::isVector<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out += ',';
      first = false;
      write(out, item);
    }
    out += ']';
  } else if constexpr (detail::isMap<T>::value) {
    out += '{';
    bool first = true;
    for (const auto& [name, value] : v) {
      if (!first) out += ',';
      first = false;
      writeString(out, name);
      out += ':';
      write(out, value);
    }
    out += '}';
  } else {
    static_assert(isRecord<T>::value, "json::write: no writing rule for this type");
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const auto& member = v.*(f.member);
                if (f.omitEmpty && detail::empty(member)) return;
                if (!first) out += ',';
                first = false;
                writeString(out, f.name);
                out += ':';
                write(out, member);
              }(),
              ...);
        },
        Record<T>::fields);
    out += '}';
  }
}

}  // namespace json
