// The JSON reader and writer: a value that reads is written as plain data,
// which reads back and is written again unchanged; any bytes written as a
// string read back, and keep their text through a second round.
#include <string>

#include "common.h"
#include "json/document.h"
#include "json/reader.h"
#include "json/writer.h"

using namespace twilio;

namespace {

void roundTripValue(std::string_view text) {
  json::raw value;
  if (!json::decode(text, value)) return;
  (void)json::formatPlain(value);
  std::string plain;
  const bool decodes = json::writePlain(plain, value);
  fuzz::require(decodes == json::isPlainData(value), "isPlainData agrees with writePlain");
  if (!decodes) return;
  json::raw back;
  fuzz::require(static_cast<bool>(json::decode(plain, back)), "plain data reads back");
  std::string again;
  fuzz::require(json::writePlain(again, back) && again == plain, "plain data is written unchanged");
  if (value.isObject()) {
    const auto doc = json::document::borrowed(value);
    fuzz::require(json::encode(doc.with({}).text()) == plain, "an object with no member set is itself");
    // Setting members keeps the numbers as they were read, so that nothing
    // is lost before the document is written.
    std::string data;
    fuzz::require(json::writeData(data, value), "a value that decodes writes as data");
    fuzz::require(doc.with({}).data() == data, "an object with no member set is itself, numbers as read");
  }
}

void roundTripString(std::string_view bytes) {
  std::string encoded;
  json::writeString(encoded, bytes);
  std::string decoded;
  fuzz::require(json::check(encoded) && json::readString(*json::check(encoded), decoded),
                "a written string reads back");
  // Invalid UTF-8 is written as the escape \ufffd and a real U+FFFD as its
  // bytes, so the second writing may differ in form but not in text.
  std::string reencoded;
  json::writeString(reencoded, decoded);
  std::string again;
  fuzz::require(json::check(reencoded) && json::readString(*json::check(reencoded), again) && again == decoded,
                "a string read back reads the same");
  fuzz::require(encoded.find_first_of("<>&\n") == std::string::npos, "no raw <, >, & or line feed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::bytes(data, size);
  roundTripValue(text);
  roundTripString(text);
  return 0;
}
