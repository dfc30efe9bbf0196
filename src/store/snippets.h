// How a message body from outside is shown: shortened, and between markers
// that tell it from the system's own words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace twilio {

// The lengths bodies are shown at: in the message log and listings, and in
// the inbound texts of an event.
inline constexpr std::size_t logSnippet = 80;
inline constexpr std::size_t eventSnippet = 160;

// The text with white space runs made single blanks, cut to limit characters
// with "…" at the end when longer.
std::string snippet(std::string_view s, std::size_t limit);

// The text between the untrusted markers, with markers inside it defused.
std::string untrusted(std::string_view s);

}  // namespace twilio
