#include "account/failure.h"

#include <fmt/format.h>

#include "client/client.h"
#include "store/store.h"
#include "text/text.h"

namespace {

constexpr std::int64_t trialUnverified = 21608;
constexpr std::int64_t tollFreeUnverified = 30032;
constexpr std::int64_t unregistered10dlc = 30034;

}  // namespace

std::string failureSentence(const plugin& p, std::string_view subject, std::string_view recipient,
                            std::string_view sender, std::string_view status, std::int64_t code,
                            std::string_view message) {
  switch (code) {
    case trialUnverified:
      return fmt::format(
          "Twilio answered 21608: this Trial account can only text verified numbers. Verify {} in the Twilio "
          "Console, or upgrade the account.",
          recipient);
    case optedOutCode:
      return fmt::format(
          "Message {} failed with 21610: {} has opted out (sent STOP). They must text START to receive messages "
          "again.",
          subject, recipient);
    case tollFreeUnverified:
      return fmt::format("Message {} failed with 30032: the toll-free number {} is not verified yet.", subject, sender);
    case unregistered10dlc:
      return fmt::format(
          "Message {} failed with 30034: {} is not registered for A2P 10DLC, so US carriers block it. Finish "
          "registration (ask Ambrel \"what's next for registration\").",
          subject, sender);
    default:
      break;
  }
  std::string_view said = text::trim(message);
  if (said.ends_with('.')) said.remove_suffix(1);
  return fmt::format("Message {} was {} with {}: {}. {}", subject, status, code, said, p.client.errorDocs(code));
}

Error sendFailure(plugin& p, const Error& failed, std::string_view recipient, const sender& from) {
  const apiError* api = failed.api();
  if (!api || api->Code == 0) return failed;
  if (api->Status == 401 || api->Status == 403 || api->Status == 429) return failed;
  if (api->Code == optedOutCode) p.store.markOptedOut(p.out, recipient, "STOP", p.now());
  return Error::refusal(failureSentence(p, fmt::format("to {}", recipient), recipient, from.label(), "failed",
                                        api->Code, api->Message));
}
