// Phone numbers: E.164 normalisation, the country of a number, North
// American toll-free numbers and identifier masking. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace twilio {

// The E.164 form ("+" and 8 to 15 digits), or nothing when the text is not a
// phone number.
std::optional<std::string> normalise(std::string_view s);

// A two-letter country code, or "the country with calling code +" and the
// number's first three digits.
std::string country(std::string_view number);

bool isTollFree(std::string_view number);

// "toll-free" or "local".
std::string_view numberType(std::string_view number);

// "…" and the last four bytes, or "…" alone for four bytes or fewer.
std::string last4(std::string_view id);

}  // namespace twilio
