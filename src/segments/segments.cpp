#include "segments/segments.h"

#include <cstddef>
#include <optional>
#include <string_view>

#include "text/text.h"

namespace {

// The GSM 7-bit default alphabet without its escape code.
constexpr std::u32string_view basicSet =
    U"@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?¡"
    U"ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà";
static_assert(basicSet.size() == 127);

// The extension table, reached through the escape code, so two units each.
constexpr std::u32string_view extensionSet = U"^{}\\[~]|€\f";
static_assert(extensionSet.size() == 10);

struct segmentSizes {
  int single;
  int multi;
  int multiTollFree;
};

constexpr segmentSizes gsm7Sizes{160, 153, 152};
constexpr segmentSizes ucs2Sizes{70, 67, 66};

int gsm7Cost(char32_t c) {
  if (basicSet.find(c) != std::u32string_view::npos) return 1;
  if (extensionSet.find(c) != std::u32string_view::npos) return 2;
  return 0;
}

// GSM-7 units of the text, or nothing when a character needs UCS-2.
std::optional<int> gsm7Units(std::string_view s) {
  int units = 0;
  for (std::size_t i = 0; i < s.size();) {
    const int cost = gsm7Cost(text::decode(s, i));
    if (cost == 0) return std::nullopt;
    units += cost;
  }
  return units;
}

int utf16Units(std::string_view s) {
  int units = 0;
  for (std::size_t i = 0; i < s.size();) units += text::decode(s, i) > 0xFFFF ? 2 : 1;
  return units;
}

int count(int units, const segmentSizes& sizes, bool tollFree) {
  if (units <= sizes.single) return 1;
  const int perSegment = tollFree ? sizes.multiTollFree : sizes.multi;
  return (units + perSegment - 1) / perSegment;
}

}  // namespace

segmentCount segments(std::string_view message, bool tollFree) {
  if (message.empty()) return {0, "GSM-7"};
  if (const auto units = gsm7Units(message)) return {count(*units, gsm7Sizes, tollFree), "GSM-7"};
  return {count(utf16Units(message), ucs2Sizes, tollFree), "UCS-2"};
}
