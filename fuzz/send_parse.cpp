// Send parsing: the first byte picks the command word, the rest is the
// instruction.
#include <string>

#include "common.h"
#include "send/parse.h"

using namespace twilio;

// The required conditions are what callers of parseSend may rely on, whatever the instruction text
// holds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Just the lowest bit counts: a first byte of 2 gives "sms", 3 gives "mms".
  const std::string_view word = data[0] & 1 ? "mms" : "sms";
  const std::string_view text = fuzz::bytes(data + 1, size - 1);
  const auto parts = parseSend(word, text);
  if (!parts) {
    fuzz::require(!parts.error().message().empty(), "a refusal has a sentence");
    return 0;
  }
  fuzz::require(name(parts->kind) == (word == "mms" ? "MMS" : "SMS"), "the kind follows the word");
  fuzz::require(word == "mms" ? !parts->media.empty() && parts->media.size() <= 10 : parts->media.empty(),
                "media lines fit the kind");
  // A separator left in the recipient would mean that a list of numbers was accepted as one.
  fuzz::require(parts->recipient.find_first_of(",;") == std::string::npos, "one recipient");
  return 0;
}
