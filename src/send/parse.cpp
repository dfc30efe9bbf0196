#include "send/parse.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "text/text.h"

namespace {

std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const auto nl = s.find('\n', start);
    lines.push_back(s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) return lines;
    start = nl + 1;
  }
}

std::string crlfToLf(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  return out;
}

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

expected<sendParts> parseSend(std::string_view word, std::string_view instruction) {
  const std::string unified = crlfToLf(instruction);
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
    parts.body = fmt::format("{}", fmt::join(lines.begin() + static_cast<std::ptrdiff_t>(bodyStart), lines.end(), "\n"));
    parts.body.erase(parts.body.find_last_not_of(" \n\t") + 1);
  }

  if (to.empty())
    return Error::refusal(fmt::format("Refused: {} needs a To: line with one phone number; nothing was sent.", word));
  if (to.size() > 1 || to.front().find_first_of(",;") != std::string::npos)
    return Error::refusal("Refused: one recipient per command; send to each number with its own command. Nothing was sent.");
  parts.recipient = to.front();

  if (word == "sms" && !parts.media.empty())
    return Error::refusal("Refused: sms takes no Media: lines; use mms for media. Nothing was sent.");
  if (word == "sms" && text::trim(parts.body).empty())
    return Error::refusal("Refused: sms needs a body after a blank line; nothing was sent.");
  if (word == "mms" && (parts.media.empty() || parts.media.size() > 10))
    return Error::refusal(
        fmt::format("Refused: mms takes 1 to 10 Media: lines, and this has {}; nothing was sent.", parts.media.size()));
  parts.kind = word == "mms" ? textKind::mms : textKind::sms;
  return parts;
}

std::string_view name(textKind k) { return k == textKind::mms ? "MMS" : "SMS"; }
