// Kinds the system reads or writes as words: each enum's words live in one
// table, through which a word from outside becomes a kind at the edge and a
// kind becomes its word again only on the way out.
//
//   constexpr std::array<word<sendMode>, 2> modeWords{{{"dryRun", sendMode::dryRun}, {"send", sendMode::send}}};
//   valueOf(modeWords, "send");          // sendMode::send
//   textOf(modeWords, sendMode::dryRun); // "dryRun"
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace twilio {

template <class E>
struct word {
  std::string_view text;
  E value;
};

// The kind a word names, exactly as written; nothing for any other word.
template <class E, std::size_t N>
constexpr std::optional<E> valueOf(const std::array<word<E>, N>& table, std::string_view text) {
  for (const auto& w : table)
    if (w.text == text) return w.value;
  return std::nullopt;
}

template <class E, std::size_t N>
constexpr std::string_view textOf(const std::array<word<E>, N>& table, E value) {
  for (const auto& w : table)
    if (w.value == value) return w.text;
  return table.front().text;
}

}  // namespace twilio
