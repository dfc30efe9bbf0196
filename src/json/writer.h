// JSON writing with one set of rules: no white space; records in their
// declared order (members marked so left out when empty), maps and built
// objects in byte order of their names; <, >, &, U+2028 and U+2029 escaped;
// invalid UTF-8 written as U+FFFD; an absent list or map written as null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/plain.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/scalars.h"

namespace twilio {

namespace json {

// An object built by code, written with its members in byte order of their
// names; setting a name again replaces its value.
class object {
 public:
  template <class T>
  object& set(std::string_view name, const T& value);
  // A value already encoded as JSON.
  object& setEncoded(std::string_view name, std::string encoded);
  void writeTo(std::string& out) const;
  std::string encode() const {
    std::string out;
    writeTo(out);
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

template <class T>
void write(std::string& out, const T& v);

template <class T>
std::string encode(const T& v) {
  std::string out;
  write(out, v);
  return out;
}

namespace detail {

template <class T>
bool empty(const T& v) {
  if constexpr (std::is_same_v<T, bool>)
    return !v;
  else if constexpr (std::is_arithmetic_v<T>)
    return v == 0;
  else if constexpr (std::is_enum_v<T>)
    return false;
  else if constexpr (isOptional<T>::value)
    return !v.has_value();
  else if constexpr (std::is_same_v<T, anyValue>)
    return v.text.empty();
  else
    return v.empty();
}

}  // namespace detail

template <class T>
void write(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, object>) {
    v.writeTo(out);
  } else if constexpr (std::is_same_v<T, raw>) {
    // A value that does not decode is null, not the part written before the fault.
    if (v.absent() || !writePlain(out, v)) out += "null";
  } else if constexpr (std::is_same_v<T, anyValue>) {
    // A value that does not decode as plain data goes as it was read rather
    // than be lost.
    const auto value = check(v.text);
    if (!value)
      out += "null";
    else if (!writePlain(out, *value))
      out += v.text;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    writeString(out, v);
  } else if constexpr (std::is_enum_v<T>) {
    // A kind is written as its word (its name()).
    writeString(out, name(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    writeDouble(out, v);
  } else if constexpr (detail::isOptional<T>::value) {
    if (v)
      write(out, *v);
    else
      out += "null";
  } else if constexpr (detail::isVector<T>::value) {
    out += '[';
    for (std::size_t k = 0; k < v.size(); ++k) {
      if (k) out += ',';
      write(out, v[k]);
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
    static_assert(isRecord<T>::value, "json: no writing rule for this type");
    out += '{';
    bool first = true;
    const auto one = [&](const auto& f) {
      const auto& member = v.*(f.member);
      if (f.omitEmpty && detail::empty(member)) return;
      if (!first) out += ',';
      first = false;
      writeString(out, f.name);
      out += ':';
      write(out, member);
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, Record<T>::fields);
    out += '}';
  }
}

template <class T>
object& object::set(std::string_view name, const T& value) {
  std::string encoded;
  write(encoded, value);
  return setEncoded(name, std::move(encoded));
}

}  // namespace json

}  // namespace twilio
