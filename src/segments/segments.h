// SMS segment counting in GSM-7 or UCS-2.
#pragma once

#include <string_view>

namespace twilio {

struct segmentCount {
  int count = 0;
  std::string_view encoding;  // "GSM-7" or "UCS-2"
};

// Segments of the final text; tollFree when the sender is a toll-free number.
segmentCount segments(std::string_view text, bool tollFree);

}  // namespace twilio
