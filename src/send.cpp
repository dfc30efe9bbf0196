/*
 * Turns the text of a send command into checked parts, and answers the setup questions that come
 * before a send: site, credentials, sender, own numbers and account. Each function hands back its
 * result or a refusal worded for the reader, and leaves it to its caller to stop there. The
 * lookups share the plugin object, where the SMS-capable numbers and the account record are kept
 * after the first successful read. A sender found by resolveSender is meant to go on to
 * numberRecord, which fills in its record when that is still absent.
 */
#include "send.h"

#include <fmt/format.h>

#include "protocol.h"
#include "text.h"

// ---- parsing ----------------------------------------------------------------

namespace {

// Always gives at least one piece, and a final newline adds an empty one: "a\n" gives "a" and "".
// The pieces are views into s, so the string behind it must outlive them.
std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const auto nl = s.find('\n', start);
    lines.push_back(s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) return lines;
    start = nl + 1;
  }
}

// Drops a carriage return only when a newline follows it; a lone one stays in the text.
std::string crlfToLf(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  return out;
}

// A colon suggests a header with the wrong name, so that answer lists the headers the word takes;
// without one the line is probably body text whose blank line was forgotten.
Error headerRefusal(std::string_view word, std::string_view line) {
  if (line.find(':') != std::string_view::npos)
    return Error::refusal(fmt::format(
        "Refused: {} takes only To: lines{}, then a blank line and the body; {} is neither. Nothing was sent.", word,
        word == "mms" ? " and Media: lines" : "", text::quote(line)));
  return Error::refusal(fmt::format(
      "Refused: {} is not a To: or Media: line; put a blank line before the body. Nothing was sent.",
      text::quote(line)));
}

}  // namespace

Expected<sendParts> parseSend(std::string_view word, std::string_view instruction) {
  const std::string unified = crlfToLf(instruction);
  // The lines point into unified, which is why it is a named local and not a temporary.
  const auto lines = splitLines(unified);

  std::vector<std::string> to;
  sendParts parts;
  std::size_t bodyStart = lines.size();  // stays past the end when no empty line ends the header
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::string_view line = text::trim(lines[k]);
    if (line.empty()) {
      bodyStart = k + 1;
      break;
    }
    const auto colon = line.find(':');
    const std::string name = text::lower(text::trim(line.substr(0, colon)));
    const std::string value(colon == std::string_view::npos ? std::string_view{} : text::trim(line.substr(colon + 1)));
    if (name == "to") to.push_back(value);
    else if (name == "media") parts.media.push_back(value);
    else return headerRefusal(word, line);
  }
  if (bodyStart < lines.size()) {
    // Body lines are taken untrimmed, so indentation and inner blank lines survive. For "sms",
    // "To: +1", "", "Hi ", the blank line has index 2 and the body starts at 3.
    std::vector<std::string> rest(lines.begin() + static_cast<std::ptrdiff_t>(bodyStart), lines.end());
    parts.body = text::join(rest, "\n");
    // For a body of nothing but blanks the search gives npos, and npos + 1 wraps to 0, so the
    // whole body is erased.
    parts.body.erase(parts.body.find_last_not_of(" \n\t") + 1);
  }

  if (to.empty())
    return Error::refusal(fmt::format("Refused: {} needs a To: line with one phone number; nothing was sent.", word));
  // Catches both repeated To: lines and several numbers packed into one line.
  if (to.size() > 1 || to.front().find_first_of(",;") != std::string::npos)
    return Error::refusal("Refused: one recipient per command; send to each number with its own command. Nothing was sent.");
  parts.recipient = to.front();

  if (word == "sms" && !parts.media.empty())
    return Error::refusal("Refused: sms takes no Media: lines; use mms for media. Nothing was sent.");
  if (word == "sms" && text::trim(parts.body).empty())
    return Error::refusal("Refused: sms needs a body after a blank line; nothing was sent.");
  // Only the media count is checked here: an mms may have an empty body.
  if (word == "mms" && (parts.media.empty() || parts.media.size() > 10))
    return Error::refusal(
        fmt::format("Refused: mms takes 1 to 10 Media: lines, and this has {}; nothing was sent.", parts.media.size()));
  parts.kind = text::upper(word);
  return parts;
}

// ---- the shared questions -----------------------------------------------------

namespace {

constexpr std::string_view kIncomingNumbersPage = "/us1/develop/phone-numbers/manage/incoming";

}  // namespace

// An empty Status means the check passed; needSecrets follows the same convention.
Status needSite(const plugin& p) {
  if (!p.store.missing) return std::nullopt;
  return Error::refusal(
      "Twilio keeps its state on the site \"twilio\", collections \"state\", \"messages\" and \"recipients\", and "
      "this team's site could not be read. A person reinstalls the Twilio solution or restores the site.");
}

std::string missingSecret(const plugin& p) {
  if (p.creds.accountSid.empty()) return "accountSid";
  if (p.creds.apiKeySid.empty()) return "apiKeySid";
  if (p.creds.apiKeySecret.empty()) return "apiKeySecret";
  return {};
}

// One text comes back as it is, two give "a and b", three give "a, b and c".
std::string joinAnd(const std::vector<std::string>& texts) {
  if (texts.size() <= 1) return texts.empty() ? std::string() : texts.front();
  std::vector<std::string> head(texts.begin(), texts.end() - 1);
  return text::join(head, ", ") + " and " + texts.back();
}

// Without a bound connection there are no fields to fill in, so names is used only when one is
// bound.
std::string howToSetKeys(const plugin& p, const std::vector<std::string>& names) {
  if (!p.creds.bound)
    return "no connection is bound to this member's `twilio` slot; a person adds an API-key connection with the "
           "Twilio preset (Account SID, API key SID, API key secret) in Team settings -> Connections and binds it "
           "to the `twilio` slot";
  return fmt::format(
      "a person fills in {} in the API-key connection bound to the `twilio` slot, in Team settings -> Connections",
      joinAnd(names));
}

Status needSecrets(const plugin& p) {
  const std::string name = missingSecret(p);
  if (name.empty()) return std::nullopt;
  return Error::refusal(fmt::format("Twilio is not set up: {} has no value on this platform; {}; nothing was sent.",
                                    name, howToSetKeys(p, {name})));
}

// A failed listing is not cached, so a later call asks again; an empty result is cached like any
// other.
Expected<std::vector<number>> smsNumbers(plugin& p) {
  if (p.numbersCached) return p.cachedNumbers;
  auto listed = p.client.listNumbers("");
  if (listed.error) return Error::api(std::move(*listed.error));
  std::vector<number> sms;
  for (auto& n : listed.value)
    if (n.Capabilities.SMS) sms.push_back(std::move(n));
  p.cachedNumbers = sms;
  p.numbersCached = true;
  return sms;
}

// fromNumber wins over the Messaging Service, and the account is listed only when both are empty.
// A sole number brings its record along, which spares numberRecord a call.
Expected<sender> resolveSender(plugin& p) {
  if (!p.settings.fromNumber.empty()) return sender{p.settings.fromNumber, {}, std::nullopt};
  if (!p.settings.messagingServiceSid.empty()) return sender{{}, p.settings.messagingServiceSid, std::nullopt};
  auto numbers = smsNumbers(p);
  if (!numbers) return numbers.error();
  if (numbers->empty())
    return Error::refusal(
        "Twilio has no sender: the account has no SMS-capable number; buy one in the Twilio Console. Nothing was sent.");
  if (numbers->size() == 1) return sender{numbers->front().PhoneNumber, {}, numbers->front()};
  std::vector<std::string> listed;
  for (const auto& n : *numbers) listed.push_back(n.PhoneNumber);
  return Error::refusal(fmt::format(
      "Twilio has {} numbers and fromNumber is empty: a person chooses one ({}) in this member's settings; nothing "
      "was sent.",
      listed.size(), text::join(listed, ", ")));
}

// The pointer leads into s.record, so it is valid only while s lives and its record is not
// replaced.
Expected<const number*> numberRecord(plugin& p, sender& s) {
  if (s.record) return &*s.record;
  if (s.from.empty()) return static_cast<const number*>(nullptr);
  auto listed = p.client.listNumbers(s.from);
  if (listed.error) return Error::api(std::move(*listed.error));
  for (auto& n : listed.value) {
    // Only an exact match is accepted, whatever else the listing returns.
    if (n.PhoneNumber == s.from) {
      s.record = std::move(n);
      return &*s.record;
    }
  }
  return Error::refusal(fmt::format(
      "Refused: fromNumber {} is not a number on this Twilio account; nothing was sent. A person corrects fromNumber "
      "in this member's settings; the account's numbers are at {}{}",
      s.from, p.client.where().console, kIncomingNumbersPage));
}

// Unlike resolveSender, this ignores a configured Messaging Service and lists the numbers; the
// result may be empty.
Expected<std::vector<std::string>> ourNumbers(plugin& p) {
  if (!p.settings.fromNumber.empty()) return std::vector<std::string>{p.settings.fromNumber};
  auto numbers = smsNumbers(p);
  if (!numbers) return numbers.error();
  std::vector<std::string> own;
  for (const auto& n : *numbers) own.push_back(n.PhoneNumber);
  return own;
}

Expected<account> accountRecord(plugin& p) {
  if (p.cachedAccount) return *p.cachedAccount;
  auto fetched = p.client.fetchAccount();
  if (fetched.error) return Error::api(std::move(*fetched.error));
  p.cachedAccount = fetched.value;
  return fetched.value;
}
