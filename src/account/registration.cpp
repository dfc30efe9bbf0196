/*
 * Works out how far the carriers have accepted a sender and says so in lines. registrationLines
 * asks for the campaigns of the configured Messaging Service, then for the verifications of a
 * toll-free sending number, and turns the answers into regLines; when neither applies, one line
 * says what to set up. registered reduces those lines to one verdict. A line's text is for a
 * person, while its status is the short form that registered passes on.
 */
#include "account/registration.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "account/terms.h"
#include "client/client.h"
#include "phone/phone.h"
#include "settings/settings.h"
#include "text/text.h"

namespace twilio {

namespace {

// Twilio's campaign_status is free text; only these mean that the carriers'
// review is still under way. Any other state (SUSPENDED, with Twilio's error
// 21729, blocks every US text) is for Twilio Support.
constexpr std::array<std::string_view, 2> campaignReviewStates{"IN_PROGRESS", "PENDING"};

// A reason as a line shows it: trimmed, without a final full stop, after its code.
std::string shown(const registrationReason& r) {
  std::string_view t = text::trim(r.Text);
  if (t.ends_with('.')) t.remove_suffix(1);
  // Code 0 means that there is none, and the text stands alone. Code 5 with "Bad link." gives "5:
  // Bad link".
  return r.Code != 0 ? fmt::format("{}: {}", r.Code, t) : std::string(t);
}

// The known states are tested first and the last return takes whatever is left, so a status that
// Twilio adds later leads to Support rather than to a wait.
regLine campaignLine(const plugin& p, const campaign& c) {
  if (c.CampaignStatus == "VERIFIED")
    return {stepState::done, fmt::format("registration — A2P 10DLC campaign {} VERIFIED", c.Sid), true,
            c.CampaignStatus};
  if (c.CampaignStatus == "FAILED") {
    const auto why = reasons(c.Errors);
    if (why.empty())
      return {stepState::next,
              fmt::format("registration — A2P 10DLC campaign {} FAILED; read the reason and resubmit: {}", c.Sid,
                          consolePage(p, a2pOnboardingPage)),
              false, c.CampaignStatus};
    // One reason is spelled out and the others are counted: three reasons give ", and 2 more in
    // the Console". The empty list has returned above, so front() below has an element.
    const std::string more = why.size() > 1 ? fmt::format(", and {} more in the Console", why.size() - 1) : "";
    return {stepState::next,
            fmt::format("registration — A2P 10DLC campaign {} FAILED ({}{}); fix it and resubmit: {}", c.Sid,
                        shown(why.front()), more, consolePage(p, a2pOnboardingPage)),
            false, c.CampaignStatus};
  }
  if (text::contains(campaignReviewStates, c.CampaignStatus))
    return {stepState::waiting,
            fmt::format("registration — A2P 10DLC campaign {} {} since {}, typically 10–15 days", c.Sid,
                        c.CampaignStatus, isoTime(c.DateCreated)),
            false, c.CampaignStatus};
  return {
      stepState::next,
      fmt::format("registration — A2P 10DLC campaign {} {}; a person contacts Twilio Support about the campaign: {}",
                  c.Sid, c.CampaignStatus, consolePage(p, campaignsPage)),
      false, c.CampaignStatus};
}

std::string rejectionReasons(const tollFreeVerification& v) {
  std::vector<std::string> listed;
  for (const auto& r : reasons(v.RejectionReasons)) listed.push_back(shown(r));
  if (!listed.empty()) return text::join(listed, "; ");
  // The single RejectionReason text is a fallback for an answer without listed reasons; null and
  // empty both count as absent.
  if (v.RejectionReason && !v.RejectionReason->empty()) return *v.RejectionReason;
  return "no reason given";
}

// What a person can still do with a rejected verification: Twilio allows an
// edit for some reasons and for a time; others rule out the use case itself.
std::string afterRejection(const plugin& p, const tollFreeVerification& v) {
  const std::string page = consolePage(p, incomingNumbersPage);
  // EditAllowed has three states: null gives advice that promises no edit, false calls for a new
  // verification, and true goes on to the time limit.
  if (!v.EditAllowed) return "fix it and resubmit: " + page;
  if (!*v.EditAllowed)
    return "it cannot be edited (some reasons rule out the use case itself), so submit a new verification: " + page;
  if (!v.EditExpiration || v.EditExpiration->empty()) return "edit it and resubmit it: " + page;
  const std::string until = isoTime(*v.EditExpiration);
  // isoTime returns a text it cannot read unchanged, so `until` has something to show even when
  // twilioTime fails. The limit cannot be compared then, and the edit is offered. A limit equal to
  // the present moment counts as ended.
  if (const auto at = twilioTime(*v.EditExpiration); at && *at <= p.now())
    return fmt::format("the time to edit it ended at {}, so submit a new verification: {}", until, page);
  return fmt::format("edit it and resubmit it before {}: {}", until, page);
}

regLine verificationLine(const plugin& p, const std::string& from, const tollFreeVerification& v) {
  if (v.Status == "TWILIO_APPROVED")
    return {stepState::done, fmt::format("registration — toll-free verification of {} TWILIO_APPROVED", from), true,
            v.Status};
  if (v.Status == "TWILIO_REJECTED")
    return {stepState::next,
            fmt::format("registration — toll-free verification of {} TWILIO_REJECTED ({}); {}", from,
                        rejectionReasons(v), afterRejection(p, v)),
            false, v.Status};
  // Whatever is neither approved nor rejected counts as under review, unlike in campaignLine,
  // where an unknown state goes to Support.
  return {stepState::waiting,
          fmt::format("registration — toll-free verification of {} {} since {}, typically 3–5 business days", from,
                      v.Status, isoTime(v.DateCreated)),
          false, v.Status};
}

}  // namespace

expected<std::vector<regLine>> registrationLines(plugin& p, sender& s) {
  std::vector<regLine> lines;
  const std::string& service = p.settings.messagingServiceSid;
  // The service comes from the settings, not from s: its campaigns are listed even when
  // resolveSender chose fromNumber over it.
  if (!service.empty()) {
    auto found = p.client.campaigns(service);
    if (!found) return found.error();
    if (found->empty())
      lines.push_back({stepState::next,
                       fmt::format("registration — Messaging Service {} has no A2P 10DLC campaign; register a brand "
                                   "and a campaign (with privacy and terms URLs): {}",
                                   service, consolePage(p, a2pOnboardingPage)),
                       false, "no campaign"});
    for (const auto& c : *found) lines.push_back(campaignLine(p, c));
  }
  if (isTollFree(s.from)) {
    auto record = numberRecord(p, s);
    // An error from here on replaces the whole result, including campaign lines already collected.
    // The 403 below is the exception.
    if (!record) return record.error();
    auto verifications = p.client.tollFreeVerifications(record->Sid);
    // A 403 becomes a line instead of an error, so the campaign lines survive. This test must stay
    // ahead of the general error return, which would otherwise take the 403 as well.
    if (!verifications && verifications.error().api() && verifications.error().api()->Status == 403) {
      lines.push_back({stepState::next,
                       "registration — the toll-free verification status cannot be read with this key; Twilio names "
                       "no restricted-key permission for it. Check it in the Console: " +
                           consolePage(p, incomingNumbersPage),
                       false, "unreadable"});
      return lines;
    }
    if (!verifications) return verifications.error();
    if (verifications->empty())
      lines.push_back({stepState::next,
                       fmt::format("registration — submit toll-free verification for {} in the Twilio Console (open "
                                   "the number, then its Regulatory Information tab; needs an upgraded account): {}",
                                   s.from, consolePage(p, incomingNumbersPage)),
                       false, "not submitted"});
    for (const auto& v : *verifications) lines.push_back(verificationLine(p, s.from, v));
  }
  // Still empty only when no service is set and the number is not toll-free, since both branches
  // above add at least one line or return. Callers therefore never get an empty list.
  if (lines.empty())
    lines.push_back({stepState::next,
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
    // The first approved line decides: with a VERIFIED campaign the sender counts as registered
    // even if its toll-free verification was rejected.
    if (line.approved) return registrationState{true, line.status};
    statuses.push_back(line.status);
  }
  // With a failed campaign and no toll-free verification the status reads "FAILED, not submitted".
  return registrationState{false, text::join(statuses, ", ")};
}

}  // namespace twilio
