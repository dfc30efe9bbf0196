// Phone numbers: whatever normalise accepts is E.164 and stays as it is when
// normalised again; the other readings answer for any text.
#include <string>

#include "common.h"
#include "phone/phone.h"

using namespace twilio;

namespace {

bool e164(const std::string& n) {
  if (n.size() < 9 || n.size() > 16 || n[0] != '+') return false;
  for (std::size_t k = 1; k < n.size(); ++k)
    if (n[k] < '0' || n[k] > '9') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::bytes(data, size);
  (void)country(text);
  (void)isTollFree(text);
  (void)numberType(text);
  (void)last4(text);
  const auto n = normalise(text);
  if (!n) return 0;
  fuzz::require(e164(*n), "normalise gives E.164");
  const auto again = normalise(*n);
  fuzz::require(again && *again == *n, "E.164 normalises to itself");
  fuzz::require(!country(*n).empty(), "every number has a country");
  return 0;
}
