/*
 * Splits an sms or mms instruction into recipient, media addresses and body, or refuses it with a
 * text that says what to change. parseSend makes the line ends uniform, walks the header lines up
 * to the first blank one, and only then checks what it gathered, so a refusal about an unknown
 * header comes before one about a count. The body is a view, so the instruction has to outlive the
 * result.
 */
#include "send/parse.h"

#include <fmt/format.h>

#include "text/text.h"

namespace twilio {

namespace {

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
  return Error::refusal(
      fmt::format("Refused: {} is not a To: or Media: line; put a blank line before the body. Nothing was sent.",
                  text::quote(line)));
}

}  // namespace

expected<sendParts> parseSend(std::string_view word, std::string_view instruction) {
  sendParts parts;
  std::string_view unified = instruction;
  // A copy is made just when a CRLF is present. The shared pointer keeps that copy at one address,
  // so body stays valid when the parts are copied or moved.
  if (instruction.find("\r\n") != std::string_view::npos) {
    parts.unified = std::make_shared<const std::string>(crlfToLf(instruction));
    unified = *parts.unified;
  }

  // The header lines follow the command line up to a blank one; the body is
  // the rest, as it stands. A header without a blank line leaves no body.
  std::vector<std::string> to;
  // The first pass starts after the first line end, so the command line itself is never read as a
  // header.
  for (std::size_t end = unified.find('\n'); end != std::string_view::npos;) {
    const std::size_t start = end + 1;
    end = unified.find('\n', start);
    const std::string_view line = text::trim(unified.substr(start, end == std::string_view::npos ? end : end - start));
    if (line.empty()) {
      if (end != std::string_view::npos) {
        parts.body = unified.substr(end + 1);
        // For a body of nothing but blanks, find_last_not_of gives npos, and npos + 1 wraps to 0,
        // which leaves the body empty.
        parts.body = parts.body.substr(0, parts.body.find_last_not_of(" \n\t") + 1);
      }
      break;
    }
    const auto colon = line.find(':');
    const std::string name = text::lower(text::trim(line.substr(0, colon)));
    const std::string value(colon == std::string_view::npos ? std::string_view{} : text::trim(line.substr(colon + 1)));
    if (name == "to")
      to.push_back(value);
    else if (name == "media")
      parts.media.push_back(value);
    else
      return headerRefusal(word, line);
  }

  if (to.empty())
    return Error::refusal(fmt::format("Refused: {} needs a To: line with one phone number; nothing was sent.", word));
  // A list on one line counts too: "+18445551234, +18445551235" is a single To: value but two
  // recipients.
  if (to.size() > 1 || to.front().find_first_of(",;") != std::string::npos)
    return Error::refusal(
        "Refused: one recipient per command; send to each number with its own command. Nothing was sent.");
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

}  // namespace twilio
