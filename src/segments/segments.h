// SMS segment counting in GSM-7 or UCS-2.
#pragma once

#include <array>
#include <string_view>

#include "text/words.h"

namespace twilio {

// The alphabet a text is sent in.
enum class encoding { gsm7, ucs2 };
inline constexpr std::array<word<encoding>, 2> encodingWords{{{"GSM-7", encoding::gsm7}, {"UCS-2", encoding::ucs2}}};
constexpr std::string_view name(encoding e) { return textOf(encodingWords, e); }

struct segmentCount {
  int count = 0;
  enum encoding encoding = encoding::gsm7;
};

// Segments of the final text; tollFree when the sender is a toll-free number.
segmentCount segments(std::string_view text, bool tollFree);

}  // namespace twilio
