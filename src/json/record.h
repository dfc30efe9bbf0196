// Declarative JSON records: a struct becomes readable and writable by naming
// its members once, in the order in which they are written.
//
//   template <> struct json::Record<optOutMark> {
//     static constexpr auto fields = std::tuple{field("keyword", &optOutMark::Keyword),
//                                               field("at", &optOutMark::At)};
//   };
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace twilio {

namespace json {

template <class T, class M>
struct Field {
  std::string_view name;
  M T::*member;
  bool omitEmpty;  // left out of the written record when empty, 0 or false
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member, bool omitEmpty = false) {
  return {name, member, omitEmpty};
}

template <class T>
struct Record;

template <class T, class = void>
struct isRecord : std::false_type {};
template <class T>
struct isRecord<T, std::void_t<decltype(Record<T>::fields)>> : std::true_type {};

namespace detail {
template <class T>
struct isOptional : std::false_type {};
template <class T>
struct isOptional<std::optional<T>> : std::true_type {};
template <class T>
struct isVector : std::false_type {};
template <class T>
struct isVector<std::vector<T>> : std::true_type {};
template <class T>
struct isMap : std::false_type {};
template <class T>
struct isMap<std::map<std::string, T>> : std::true_type {};
}  // namespace detail

// Calls f on every text of a record, at any depth: the texts of its members,
// optionals, lists and map values.
template <class T, class F>
void forEachText(T& v, F&& f) {
  if constexpr (std::is_same_v<T, std::string>) {
    f(v);
  } else if constexpr (detail::isOptional<T>::value) {
    if (v) forEachText(*v, f);
  } else if constexpr (detail::isVector<T>::value) {
    for (auto& item : v) forEachText(item, f);
  } else if constexpr (detail::isMap<T>::value) {
    for (auto& [name, value] : v) forEachText(value, f);
  } else if constexpr (isRecord<T>::value) {
    std::apply([&](const auto&... fld) { (forEachText(v.*(fld.member), f), ...); }, Record<T>::fields);
  }
}

}  // namespace json

}  // namespace twilio
