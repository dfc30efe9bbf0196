// How a message body from outside is shown: shortened, and between markers
// that tell it from the system's own words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace twilio {

// The text with white space runs made single blanks, cut to limit characters
// with "…" at the end when longer.
std::string snippet(std::string_view s, std::size_t limit);

// The text between the untrusted markers, with markers inside it defused.
std::string untrusted(std::string_view s);

}  // namespace twilio
