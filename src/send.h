// Sending: the parsing of "sms" and "mms" instructions, and the questions
// every command asks before it touches Twilio or the site (site, credentials,
// sender, own numbers, account), with their run-wide caches.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client.h"
#include "result.h"

struct plugin;

// The pieces of an "sms" or "mms" instruction.
struct sendParts {
  std::string kind;       // "SMS" or "MMS"
  std::string recipient;  // the To: value, trimmed, not yet checked
  std::vector<std::string> media;
  std::string body;
};

// word is the lower-cased command word, text the whole instruction.
Expected<sendParts> parseSend(std::string_view word, std::string_view text);

// The identity that sends a text.
struct sender {
  std::string from;              // E.164; empty for a Messaging Service
  std::string service;           // set only when from is empty
  std::optional<number> record;  // the sending number's record, once read

  const std::string& label() const { return from.empty() ? service : from; }
};

Status needSite(const plugin& p);
Status needSecrets(const plugin& p);
// The first empty credential's name, or empty.
std::string missingSecret(const plugin& p);
// The advice that tells a person how to set the named credentials.
std::string howToSetKeys(const plugin& p, const std::vector<std::string>& names);
std::string joinAnd(const std::vector<std::string>& texts);

// The account's SMS-capable numbers, listed at most once per run.
Expected<std::vector<number>> smsNumbers(plugin& p);
Expected<sender> resolveSender(plugin& p);
// The sending number's record (read at most once per sender), or nullptr
// for a Messaging Service.
Expected<const number*> numberRecord(plugin& p, sender& s);
// The member's own numbers.
Expected<std::vector<std::string>> ourNumbers(plugin& p);
// The account record, fetched at most once per run.
Expected<account> accountRecord(plugin& p);
