#include "segments/segments.h"

#include <cstddef>
#include <string_view>

#include "text/text.h"

namespace twilio {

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

int utf16Cost(char32_t c) { return c > 0xFFFF ? 2 : 1; }

bool gsm7Only(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (gsm7Cost(text::decode(s, i)) == 0) return false;
  return true;
}

// Twilio fills a segment one character at a time and never splits one (an
// escape code and its character, a surrogate pair) across two: dividing the
// whole count undercounts when such a character meets a segment's end.
int count(std::string_view s, int (*cost)(char32_t), const segmentSizes& sizes, bool tollFree) {
  int total = 0;
  for (std::size_t i = 0; i < s.size();) total += cost(text::decode(s, i));
  if (total <= sizes.single) return 1;
  const int perSegment = tollFree ? sizes.multiTollFree : sizes.multi;
  int filled = 1, used = 0;
  for (std::size_t i = 0; i < s.size();) {
    const int units = cost(text::decode(s, i));
    if (used + units > perSegment) {
      ++filled;
      used = 0;
    }
    used += units;
  }
  return filled;
}

}  // namespace

segmentCount segments(std::string_view message, bool tollFree) {
  if (message.empty()) return {0, encoding::gsm7};
  if (gsm7Only(message)) return {count(message, gsm7Cost, gsm7Sizes, tollFree), encoding::gsm7};
  return {count(message, utf16Cost, ucs2Sizes, tollFree), encoding::ucs2};
}

}  // namespace twilio
