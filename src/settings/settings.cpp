/*
 * Turns the raw config into a settings value and gathers what is wrong with it. readSettings reads
 * the keys over the defaults, parses the owner keywords, then checks and normalises the rest;
 * these steps append to one shared list of problems instead of stopping at the first.
 * parseSettings refuses the whole when that list is not empty. The mode and the footer rule travel
 * as words until checkAll looks them up in the tables. The membership tests at the end rely on the
 * normalised forms stored here.
 */
#include "settings/settings.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <memory>

#include "phone/phone.h"
#include "text/text.h"
#include "text/words.h"
#include "url/url.h"

namespace twilio {

namespace {

// The limits are inclusive: 20 entries pass, 21 are reported. A list that is too long is not cut,
// since the problem alone makes parseSettings refuse.
constexpr std::size_t maxListed = 20;
constexpr std::size_t maxKeywordLength = 32;
constexpr std::size_t maxPrefixLength = 40;
constexpr std::size_t maxAutoReplyLength = 300;

// The readers of one key each: an absent key or a null keeps the default and
// reports nothing; a value of the wrong type keeps the default and is reported.
class reader {
 public:
  // The config is looked through once for every key, however large it is.
  reader(const json::rawMap& config, std::vector<std::string>& problems)
      : values_(config.pick({keys.begin(), keys.end()})), problems_(problems) {}

  // Trims whatever out holds afterwards, so a kept default is trimmed as well.
  void readText(std::string_view key, std::string& out) {
    readUntrimmedText(key, out);
    out = std::string(text::trim(out));
  }

  void readUntrimmedText(std::string_view key, std::string& out) {
    const json::raw v = find(key);
    if (!v.absent() && !json::decode(v.text(), out)) problems_.push_back(fmt::format("`{}` must be text", key));
  }

  void readList(std::string_view key, std::vector<std::string>& out) {
    const json::raw v = find(key);
    if (v.absent()) return;
    // Decoded into a list of its own, so that a value of the wrong type leaves the default in out
    // untouched.
    std::vector<std::string> entries;
    if (!json::decode(v.text(), entries)) {
      problems_.push_back(fmt::format("`{}` must be a list", key));
      return;
    }
    // A list that is given replaces the default and does not add to it: an empty list for
    // allowedCountries leaves no country at all, not US. Blank entries are dropped without a
    // problem.
    out.clear();
    for (const auto& entry : entries)
      if (auto trimmed = text::trim(entry); !trimmed.empty()) out.emplace_back(trimmed);
  }

  void readBool(std::string_view key, bool& out) {
    const json::raw v = find(key);
    if (!v.absent() && !json::decode(v.text(), out)) problems_.push_back(fmt::format("`{}` must be on or off", key));
  }

  void readWhole(std::string_view key, int& out, int lowest, int highest) {
    const json::raw v = find(key);
    if (v.absent()) return;
    // Read as a double so that 25.0 and 2.5e1 count as 25.
    double d = 0;
    // The range is tested before the cast because converting a double that int cannot hold is
    // undefined. For a range of 1 to 500, 25.5 fails the trunc test and 501 the upper bound; both
    // are reported and leave out at its default.
    if (json::decode(v.text(), d) && std::trunc(d) == d && d >= lowest && d <= highest) {
      out = static_cast<int>(d);
      return;
    }
    problems_.push_back(fmt::format("`{}` must be a whole number from {} to {}", key, lowest, highest));
  }

 private:
  // The order here is the order of values_, which find relies on when it uses one index for both.
  // A key read in readAll but not listed here would count as absent, with no problem reported, so
  // a new setting needs an entry in both places and the array's size raised.
  static constexpr std::array<std::string_view, 20> keys{"mode",
                                                         "fromNumber",
                                                         "messagingServiceSid",
                                                         "sendAllowlist",
                                                         "allowConsentedRecipients",
                                                         "maxConsentedRecipients",
                                                         "dailySendCap",
                                                         "perRecipientDailyCap",
                                                         "messagePrefix",
                                                         "optOutFooter",
                                                         "privacyUrl",
                                                         "termsUrl",
                                                         "mediaUrlHosts",
                                                         "allowedCountries",
                                                         "autoReply",
                                                         "autoReplyText",
                                                         "autoReplyOncePerHours",
                                                         "ownerCommands",
                                                         "ownerNumbers",
                                                         "ownerKeywords"};

  // An absent key and a null both keep the default.
  json::raw find(std::string_view key) const {
    for (std::size_t k = 0; k < keys.size(); ++k)
      if (keys[k] == key) return values_[k].isNull() ? json::raw{} : values_[k];
    return {};
  }

  std::vector<json::raw> values_;
  std::vector<std::string>& problems_;
};

// The words a member writes for the settings that take one of a few, and
// what each means; reading and naming both go through these tables.
constexpr std::array<word<sendMode>, 2> modeWords{{{"dryRun", sendMode::dryRun}, {"send", sendMode::send}}};
constexpr std::array<word<footerRule>, 3> footerWords{
    {{"every", footerRule::every}, {"first", footerRule::first}, {"off", footerRule::off}}};

// The words of the two settings that take one of a few words, as read.
struct words {
  // These defaults pass through the same table lookup as a member's own words, so each must be a
  // word of its table; one that is not would be reported for every member who leaves the key out.
  // They also decide the final value, since checkAll overwrites the enum defaults of settings.
  std::string mode = "dryRun";
  std::string optOutFooter = "every";
};

void readAll(reader& r, settings& s, words& w) {
  r.readText("mode", w.mode);
  r.readText("fromNumber", s.fromNumber);
  r.readText("messagingServiceSid", s.messagingServiceSid);
  r.readList("sendAllowlist", s.sendAllowlist);
  r.readBool("allowConsentedRecipients", s.allowConsentedRecipients);
  r.readWhole("maxConsentedRecipients", s.maxConsentedRecipients, 1, 500);
  r.readWhole("dailySendCap", s.dailySendCap, 1, 2000);
  r.readWhole("perRecipientDailyCap", s.perRecipientDailyCap, 1, 200);
  // Read untrimmed because a space at the end is part of the prefix: "Shop: " keeps its gap before
  // the body. checkPrefix takes off the leading spaces.
  r.readUntrimmedText("messagePrefix", s.messagePrefix);
  r.readText("optOutFooter", w.optOutFooter);
  r.readText("privacyUrl", s.privacyUrl);
  r.readText("termsUrl", s.termsUrl);
  r.readList("mediaUrlHosts", s.mediaUrlHosts);
  r.readList("allowedCountries", s.allowedCountries);
  r.readBool("autoReply", s.autoReply);
  r.readText("autoReplyText", s.autoReplyText);
  r.readWhole("autoReplyOncePerHours", s.autoReplyOncePerHours, 1, 720);
  r.readBool("ownerCommands", s.ownerCommands);
  r.readList("ownerNumbers", s.ownerNumbers);
  r.readText("ownerKeywords", s.ownerKeywordsText);
}

// Counts characters, not bytes: decode moves i past a whole code point, so a two-byte letter adds
// one to count. The plain space is the one blank allowed; a tab inside a keyword fails, and so
// does an empty piece.
bool isKeyword(std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < piece.size(); ++count) {
    const char32_t c = text::decode(piece, i);
    if (c != U' ' && !text::isLetter(c) && !text::isDigit(c)) return false;
  }
  return count >= 1 && count <= maxKeywordLength;
}

void checkPrefix(std::string& prefix, std::vector<std::string>& problems) {
  // A prefix of blanks alone means no prefix and is not a problem.
  if (text::trim(prefix).empty()) {
    prefix.clear();
    return;
  }
  // The check above proves that a character other than a space exists, so the search cannot return
  // npos, which would erase the whole prefix.
  prefix.erase(0, prefix.find_first_not_of(' '));
  if (prefix.find_first_of("\r\n") != std::string::npos || text::length(prefix) > maxPrefixLength)
    problems.push_back(fmt::format("`messagePrefix` must be one line of at most {} characters", maxPrefixLength));
}

bool isHttpsAddress(const std::string& address) {
  const auto url = parseUrl(address);
  return url && url->scheme == "https" && !url->host.empty();
}

void checkAddress(std::string_view key, const std::string& address, std::vector<std::string>& problems) {
  if (address.empty() || isHttpsAddress(address)) return;
  const std::string_view path = key.substr(0, key.size() - std::string_view("Url").size());
  problems.push_back(fmt::format("`{}` must be an https address, such as https://example.com/{}", key, path));
}

bool isServiceSid(std::string_view sid) {
  constexpr std::size_t hexDigits = 32;
  // The size is compared first, at 34 characters in all, so that begin() + 2 stays inside the
  // text. The unsigned char parameter matters because isxdigit is undefined for negative values.
  return sid.size() == 2 + hexDigits && sid.starts_with("MG") &&
         std::all_of(sid.begin() + 2, sid.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

void normaliseFromNumber(std::string& number, std::vector<std::string>& problems) {
  // Empty means the member set no number, which is no problem at this stage.
  if (number.empty()) return;
  if (auto e164 = normalise(number))
    number = *e164;
  else
    problems.emplace_back("`fromNumber` must be one number in +country format (E.164), such as +18445551234");
}

// Rewrites each entry in the form normalise gives and reports those it cannot read. The limit
// counts what was kept: 25 entries of which 5 are unreadable give five problems but not the one
// about length. Duplicates are kept and counted.
void normaliseNumbers(std::string_view key, std::vector<std::string>& numbers, std::vector<std::string>& problems) {
  std::vector<std::string> kept;
  for (const auto& entry : numbers) {
    if (auto e164 = normalise(entry))
      kept.push_back(*e164);
    else
      problems.push_back(fmt::format("`{}` holds {}, which is not a phone number in +country format (E.164)", key,
                                     text::quote(entry)));
  }
  if (kept.size() > maxListed) problems.push_back(fmt::format("`{}` holds more than {} numbers", key, maxListed));
  numbers = std::move(kept);
}

void normaliseHosts(std::vector<std::string>& hosts, std::vector<std::string>& problems) {
  if (hosts.size() > maxListed) problems.push_back(fmt::format("`mediaUrlHosts` holds more than {} hosts", maxListed));
  for (auto& host : hosts) {
    // Stored without one final dot and in lower case, so "Media.Example.COM." becomes
    // "media.example.com", the form mediaHostAllowed looks for.
    if (host.ends_with('.')) host.pop_back();
    host = text::lower(host);
  }
}

void normaliseCountries(std::vector<std::string>& countries, std::vector<std::string>& problems) {
  for (auto& code : countries) {
    code = text::upper(code);
    // Reported once per bad entry, so two wrong codes repeat the same sentence.
    if (code != "US" && code != "CA") problems.emplace_back("`allowedCountries` takes only US and CA");
  }
}

// Every check after reading, in the order in which the member reads the problems.
void checkAll(settings& s, const words& w, std::vector<std::string>& problems) {
  checkPrefix(s.messagePrefix, problems);
  if (text::length(s.autoReplyText) > maxAutoReplyLength)
    problems.push_back(fmt::format("`autoReplyText` must be at most {} characters", maxAutoReplyLength));
  // The lookup is by the word as read; a word outside the table leaves the default rule in place
  // and adds a problem.
  if (const auto rule = valueOf(footerWords, w.optOutFooter))
    s.optOutFooter = *rule;
  else
    problems.emplace_back("`optOutFooter` must be every, first or off");
  checkAddress("privacyUrl", s.privacyUrl, problems);
  checkAddress("termsUrl", s.termsUrl, problems);
  if (const auto mode = valueOf(modeWords, w.mode))
    s.mode = *mode;
  else
    problems.emplace_back("`mode` must be dryRun or send");
  normaliseFromNumber(s.fromNumber, problems);
  // An empty sid means none was set and passes.
  if (!s.messagingServiceSid.empty() && !isServiceSid(s.messagingServiceSid))
    problems.emplace_back("`messagingServiceSid` must be MG followed by 32 hex characters");
  normaliseNumbers("sendAllowlist", s.sendAllowlist, problems);
  normaliseNumbers("ownerNumbers", s.ownerNumbers, problems);
  normaliseHosts(s.mediaUrlHosts, problems);
  normaliseCountries(s.allowedCountries, problems);
}

}  // namespace

std::vector<std::string> parseKeywords(std::string_view source, std::vector<std::string>& problems) {
  std::vector<std::string> keywords;
  // A blank text means no keywords and is no problem, unlike a blank piece between commas, which
  // is reported below.
  if (text::trim(source).empty()) return keywords;
  std::size_t start = 0;
  // Runs once more after the last comma, so "Summary, status," gives "summary" and "status" and
  // then reports the empty piece at the end.
  while (true) {
    const std::size_t comma = source.find(',', start);
    const std::string_view piece =
        text::trim(source.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (std::string keyword = text::lower(piece); isKeyword(keyword))
      keywords.push_back(std::move(keyword));
    else
      problems.push_back(fmt::format(
          "`ownerKeywords` holds {}; each keyword is 1 to {} letters, digits and spaces, separated by commas",
          text::quote(piece), maxKeywordLength));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (keywords.size() > maxListed)
    problems.push_back(fmt::format("`ownerKeywords` holds more than {} keywords", maxListed));
  return keywords;
}

settings readSettings(const json::rawMap& config, std::vector<std::string>& problems) {
  settings s;
  words w;
  reader r(config, problems);
  readAll(r, s, w);
  // Runs even when the key is absent, in which case the default text is parsed. It has to follow
  // readAll, which fills that text, and comes before checkAll, so keyword problems are listed
  // ahead of those from the checks.
  s.ownerKeywords = parseKeywords(s.ownerKeywordsText, problems);
  checkAll(s, w, problems);
  return s;
}

expected<settings> parseSettings(const json::rawMap& config) {
  std::vector<std::string> problems;
  settings s = readSettings(config, problems);
  // One problem is enough to withhold the settings; a caller that wants them along with the
  // problems uses readSettings.
  if (problems.empty()) return s;
  return Error::refusal(fmt::format(
      "This member's settings cannot be used: {}. A person corrects them in this member's settings; nothing was "
      "sent.",
      fmt::join(problems, "; ")));
}

std::string_view name(sendMode m) { return textOf(modeWords, m); }

std::string_view name(footerRule f) { return textOf(footerWords, f); }

// Returns a reference to a member of this object, so it must not outlive the settings. With
// ownerNumbers empty, the numbers on sendAllowlist are the owners.
const std::vector<std::string>& settings::owners() const { return ownerNumbers.empty() ? sendAllowlist : ownerNumbers; }

// Compares with numbers stored as normalise wrote them, so the caller passes the number in that
// form too.
bool settings::isOwner(std::string_view number) const { return text::contains(owners(), number); }

bool settings::onAllowlist(std::string_view number) const { return text::contains(sendAllowlist, number); }

bool settings::countryAllowed(std::string_view code) const { return text::contains(allowedCountries, code); }

bool settings::mediaHostAllowed(std::string_view host) const {
  return text::contains(mediaUrlHosts, text::lower(host));
}

}  // namespace twilio
