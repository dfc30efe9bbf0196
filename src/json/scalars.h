// The two scalars every JSON text the plug-in writes is made of: strings,
// with <, >, &, U+2028 and U+2029 escaped and invalid UTF-8 written as
// U+FFFD, and float64 numbers as Go writes them.
#pragma once

#include <string>
#include <string_view>

namespace twilio {

namespace json {

void writeString(std::string& out, std::string_view s);
// The inside of such a string, without its quotes: texts written piece by
// piece into one string (each piece whole UTF-8 text).
void writeStringContent(std::string& out, std::string_view s);
// A float64 as Go writes one: the shortest digits that read back the same.
void writeDouble(std::string& out, double d);

}  // namespace json

}  // namespace twilio
