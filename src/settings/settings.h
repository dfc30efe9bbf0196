// The member's settings: read, validated and defaulted from `config`.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "result/expected.h"

namespace twilio {

// dryRun: every guard runs and nothing is sent; send: texts are sent.
enum class sendMode { dryRun, send };
// When the opt-out footer ends a text.
enum class footerRule { every, first, off };

// The word a member writes for each.
std::string_view name(sendMode m);
std::string_view name(footerRule f);

struct settings {
  sendMode mode = sendMode::dryRun;
  std::string fromNumber;
  std::string messagingServiceSid;
  std::vector<std::string> sendAllowlist;
  bool allowConsentedRecipients = false;
  int maxConsentedRecipients = 25;
  int dailySendCap = 500;
  int perRecipientDailyCap = 50;
  std::string messagePrefix;
  footerRule optOutFooter = footerRule::every;
  std::string privacyUrl;
  std::string termsUrl;
  std::vector<std::string> mediaUrlHosts;
  std::vector<std::string> allowedCountries{"US"};
  bool autoReply = false;
  std::string autoReplyText;
  int autoReplyOncePerHours = 24;
  bool ownerCommands = false;
  std::vector<std::string> ownerNumbers;
  std::string ownerKeywordsText = "summary, status, updates";
  std::vector<std::string> ownerKeywords{"summary", "status", "updates"};

  bool sends() const { return mode == sendMode::send; }
  // ownerNumbers when not empty, otherwise sendAllowlist.
  const std::vector<std::string>& owners() const;
  bool isOwner(std::string_view number) const;
  bool onAllowlist(std::string_view number) const;
  bool countryAllowed(std::string_view code) const;
  bool mediaHostAllowed(std::string_view host) const;
};

// The settings, or a refusal whose text is the whole failing result: every
// problem found, in the order the member reads them.
expected<settings> parseSettings(const json::rawMap& config);
// The settings as read, each refused key at its default, and the problems
// found, in order.
settings readSettings(const json::rawMap& config, std::vector<std::string>& problems);

// Parses the ownerKeywords text, appending its problems.
std::vector<std::string> parseKeywords(std::string_view text, std::vector<std::string>& problems);

}  // namespace twilio
