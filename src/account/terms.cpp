/*
 * Tells which message statuses are settled or failed, and builds two texts that commands share:
 * the refusal of a bad number and a Console address.
 */
#include "account/terms.h"

#include <fmt/format.h>

#include <array>

#include "client/client.h"
#include "text/text.h"

namespace twilio {

bool finalStatus(std::string_view status) {
  constexpr std::array<std::string_view, 6> finals{"delivered", "undelivered", "failed",
                                                   "canceled",  "received",    "read"};
  return text::contains(finals, status);
}

bool failedStatus(std::string_view status) { return status == "failed" || status == "undelivered"; }

bool failedOrCanceled(std::string_view status) { return failedStatus(status) || status == "canceled"; }

Error notAPhoneNumber(std::string_view typed) {
  return Error::refusal(
      fmt::format("Refused: {} is not a phone number in +country format (E.164); nothing was sent.", typed));
}

// The two parts are joined as they stand, so path must begin with a slash, as the page constants
// do.
std::string consolePage(const plugin& p, std::string_view path) { return p.client.where().console + std::string(path); }

}  // namespace twilio
