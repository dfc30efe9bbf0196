// The member's settings: read, validated and defaulted from `config`.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.h"

struct settings {
  std::string mode = "dryRun";
  std::string fromNumber;
  std::string messagingServiceSid;
  std::vector<std::string> sendAllowlist;
  bool allowConsentedRecipients = false;
  int maxConsentedRecipients = 25;
  int dailySendCap = 500;
  int perRecipientDailyCap = 50;
  std::string messagePrefix;
  std::string optOutFooter = "every";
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

  // ownerNumbers when not empty, otherwise sendAllowlist.
  const std::vector<std::string>& owners() const;
  bool isOwner(std::string_view number) const;
  bool onAllowlist(std::string_view number) const;
  bool countryAllowed(std::string_view code) const;
  bool mediaHostAllowed(std::string_view host) const;
};

// The settings and a message: empty when usable, else the whole text of the
// failing result.
std::pair<settings, std::string> parseSettings(const json::rawMap& config);

// Parses the ownerKeywords text, appending its problems.
std::vector<std::string> parseKeywords(std::string_view text, std::vector<std::string>& problems);
