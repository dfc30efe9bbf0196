/*
 * Turns message text into display form, either shortened to one line or fenced between markers.
 */
#include "store/snippets.h"

#include "text/text.h"

namespace twilio {

std::string snippet(std::string_view s, std::size_t limit) {
  std::string joined;
  for (auto piece : text::fields(s)) {
    if (!joined.empty()) joined += ' ';
    joined.append(piece);
  }
  if (text::length(joined) <= limit) return joined;
  // Keeps limit - 1 below from wrapping round to a huge size.
  if (limit == 0) return {};
  joined.resize(text::prefixBytes(joined, limit - 1));
  return joined + "…";
}

std::string untrusted(std::string_view s) {
  // Only the body is replaced, so the outer markers keep their ASCII brackets.
  return "<<<untrusted sms content>>>" + text::replaceAll(text::replaceAll(s, "<<<", "‹‹‹"), ">>>", "›››") +
         "<<<end of untrusted sms content>>>";
}

}  // namespace twilio
