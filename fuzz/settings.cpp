// Settings: any config object gives either usable settings or a message,
// and the settings' queries answer for any number or host.
#include "settings/settings.h"

#include "common.h"

using namespace twilio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::bytes(data, size);
  json::rawMap config;
  if (!json::decode(text, config)) return 0;
  const auto parsed = parseSettings(config);
  if (!parsed) {
    fuzz::require(parsed.error().isRefusal(), "unusable settings are refused");
    return 0;
  }
  const settings& s = *parsed;
  for (const std::string_view probe : {std::string_view("+14155550100"), text.substr(0, 32)}) {
    (void)s.isOwner(probe);
    (void)s.onAllowlist(probe);
    (void)s.countryAllowed(probe.substr(0, 2));
    (void)s.mediaHostAllowed(probe);
  }
  (void)s.owners();
  return 0;
}
