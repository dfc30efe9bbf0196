// The terms every command shares: which message statuses are final or
// failed, the opt-out footer, the auto-reply tag, the refusal of a number
// that is no phone number, and the Twilio Console pages that sentences name.
#pragma once

#include <string>
#include <string_view>

#include "context/context.h"
#include "result/expected.h"

namespace twilio {

// Twilio's statuses after which a message's status no longer changes.
bool finalStatus(std::string_view status);
// A message that did not arrive and whose failure is explained to a person.
bool failedStatus(std::string_view status);
// As failedStatus, or canceled: the message will not arrive.
bool failedOrCanceled(std::string_view status);

inline constexpr std::string_view optOutFooter = "Reply STOP to opt out.";
// The log entries of the texts the poll answered on its own.
inline constexpr std::string_view autoReplyTag = "auto-reply";

// The refusal of a number that does not normalise, shown as typed.
Error notAPhoneNumber(std::string_view typed);

// The address of a page of the Twilio Console.
std::string consolePage(const plugin& p, std::string_view path);

inline constexpr std::string_view incomingNumbersPage = "/us1/develop/phone-numbers/manage/incoming";
inline constexpr std::string_view numberSearchPage = "/us1/develop/phone-numbers/manage/search";
inline constexpr std::string_view campaignsPage = "/us1/develop/sms/regulatory-compliance/campaigns";
inline constexpr std::string_view a2pOnboardingPage = "/us1/develop/sms/regulatory-compliance/a2p-onboarding";
inline constexpr std::string_view billingOverviewPage = "/us1/billing/manage-billing/billing-overview";
inline constexpr std::string_view accountSettingsPage = "/us1/account/manage-account/general-settings";
inline constexpr std::string_view apiKeysPage = "/us1/account/keys-credentials/api-keys";

}  // namespace twilio
