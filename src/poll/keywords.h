// The keyword sets of inbound texts: a text's keyword form is its whole body,
// trimmed and upper-cased, and it is in a set only when it equals a word.
#pragma once

#include <array>
#include <string_view>

#include "phone/phone.h"
#include "text/text.h"

namespace twilio {

inline constexpr std::array<std::string_view, 8> optOutWords{"STOP", "STOPALL", "UNSUBSCRIBE", "CANCEL",
                                                             "END",  "QUIT",    "REVOKE",      "OPTOUT"};
inline constexpr std::array<std::string_view, 3> optInWords{"START", "UNSTOP", "YES"};
inline constexpr std::array<std::string_view, 2> helpWords{"HELP", "INFO"};

// Whether a keyword form opts a sender in again on a text to the own number
// `to`. On toll-free numbers the carriers keep the opt-out block themselves
// and lift it only on START or UNSTOP, so there YES is an ordinary text.
inline bool optInKeyword(std::string_view keyword, std::string_view to) {
  if (keyword == "YES" && isTollFree(to)) return false;
  return text::contains(optInWords, keyword);
}

}  // namespace twilio
