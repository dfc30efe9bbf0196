#include "account/registration.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "account/terms.h"
#include "client/client.h"
#include "phone/phone.h"
#include "settings/settings.h"

namespace {

regLine campaignLine(const plugin& p, const campaign& c) {
  if (c.CampaignStatus == "VERIFIED")
    return {"Done", fmt::format("registration — A2P 10DLC campaign {} VERIFIED", c.Sid), true, c.CampaignStatus};
  if (c.CampaignStatus == "FAILED")
    return {"Next",
            fmt::format("registration — A2P 10DLC campaign {} FAILED; read the reason and resubmit: {}", c.Sid,
                        consolePage(p, a2pOnboardingPage)),
            false, c.CampaignStatus};
  return {"Waiting",
          fmt::format("registration — A2P 10DLC campaign {} {} since {}, typically 10–15 days", c.Sid,
                      c.CampaignStatus, isoTime(c.DateCreated)),
          false, c.CampaignStatus};
}

regLine verificationLine(const plugin& p, const std::string& from, const tollFreeVerification& v) {
  if (v.Status == "TWILIO_APPROVED")
    return {"Done", fmt::format("registration — toll-free verification of {} TWILIO_APPROVED", from), true, v.Status};
  if (v.Status == "TWILIO_REJECTED") {
    const std::string reason =
        v.RejectionReason && !v.RejectionReason->empty() ? *v.RejectionReason : std::string("no reason given");
    return {"Next",
            fmt::format("registration — toll-free verification of {} TWILIO_REJECTED ({}); fix it and resubmit: {}",
                        from, reason, consolePage(p, incomingNumbersPage)),
            false, v.Status};
  }
  return {"Waiting",
          fmt::format("registration — toll-free verification of {} {} since {}, typically 3–5 business days", from,
                      v.Status, isoTime(v.DateCreated)),
          false, v.Status};
}

}  // namespace

expected<std::vector<regLine>> registrationLines(plugin& p, sender& s) {
  std::vector<regLine> lines;
  const std::string& service = p.settings.messagingServiceSid;
  if (!service.empty()) {
    auto found = p.client.campaigns(service);
    if (!found) return found.error();
    if (found->empty())
      lines.push_back({"Next",
                       fmt::format("registration — Messaging Service {} has no A2P 10DLC campaign; register a brand "
                                   "and a campaign (with privacy and terms URLs): {}",
                                   service, consolePage(p, a2pOnboardingPage)),
                       false, "no campaign"});
    for (const auto& c : *found) lines.push_back(campaignLine(p, c));
  }
  if (isTollFree(s.from)) {
    auto record = numberRecord(p, s);
    if (!record) return record.error();
    auto verifications = p.client.tollFreeVerifications(record->Sid);
    if (!verifications && verifications.error().api() && verifications.error().api()->Status == 403) {
      lines.push_back({"Next",
                       "registration — the toll-free verification status cannot be read with this key; Twilio names "
                       "no restricted-key permission for it. Check it in the Console: " +
                           consolePage(p, incomingNumbersPage),
                       false, "unreadable"});
      return lines;
    }
    if (!verifications) return verifications.error();
    if (verifications->empty())
      lines.push_back({"Next",
                       fmt::format("registration — submit toll-free verification for {} in the Twilio Console (open "
                                   "the number, then its Regulatory Information tab; needs an upgraded account): {}",
                                   s.from, consolePage(p, incomingNumbersPage)),
                       false, "not submitted"});
    for (const auto& v : *verifications) lines.push_back(verificationLine(p, s.from, v));
  }
  if (lines.empty())
    lines.push_back({"Next",
                     fmt::format("registration — {} is a local number: US texts need an A2P 10DLC campaign on a "
                                 "Messaging Service, and a toll-free number is the faster path. Register a campaign, "
                                 "then a person sets messagingServiceSid: {}",
                                 s.label(), consolePage(p, a2pOnboardingPage)),
                     false, "no messagingServiceSid"});
  return lines;
}

expected<registrationState> registered(plugin& p, sender& s) {
  auto lines = registrationLines(p, s);
  if (!lines) return lines.error();
  std::vector<std::string> statuses;
  for (const auto& line : *lines) {
    if (line.approved) return registrationState{true, line.status};
    statuses.push_back(line.status);
  }
  return registrationState{false, fmt::format("{}", fmt::join(statuses, ", "))};
}
