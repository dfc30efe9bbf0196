// Segments and the text helpers that show outside bodies: the first byte
// picks the sender kind and the snippet limit, the rest is the text.
#include "segments/segments.h"

#include <string>

#include "common.h"
#include "store/snippets.h"
#include "text/text.h"

using namespace twilio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool tollFree = data[0] & 1;
  const std::size_t limit = 1 + (data[0] >> 1);
  const std::string_view text = fuzz::bytes(data + 1, size - 1);
  const segmentCount count = segments(text, tollFree);
  // A longer text never takes fewer segments: one more character of the same alphabet adds units.
  if (!text.empty() && count.encoding == encoding::gsm7)
    fuzz::require(segments(std::string(text) + "a", tollFree).count >= count.count, "a longer text, no fewer segments");
  fuzz::require(count.count >= 0, "no negative count");
  fuzz::require(!text.empty() || count.count <= 1, "an empty text is at most one segment");
  const std::string shown = snippet(text, limit);
  fuzz::require(text::length(shown) <= limit, "a snippet keeps its limit");
  const std::string wrapped = untrusted(text);
  constexpr std::string_view open = "<<<untrusted sms content>>>";
  constexpr std::string_view close = "<<<end of untrusted sms content>>>";
  fuzz::require(wrapped.starts_with(open) && wrapped.ends_with(close), "markers around the text");
  const std::string_view inner(wrapped.data() + open.size(), wrapped.size() - open.size() - close.size());
  fuzz::require(inner.find("<<<") == std::string_view::npos && inner.find(">>>") == std::string_view::npos,
                "no marker inside");
  return 0;
}
