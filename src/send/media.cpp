#include "send/media.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "client/client.h"
#include "settings/settings.h"
#include "text/text.h"
#include "url/url.h"

namespace twilio {

namespace {

constexpr std::int64_t imageLimit = std::int64_t{5} * 1024 * 1024;
constexpr std::int64_t otherLimit = std::int64_t{500} * 1024;
constexpr std::int64_t messageLimit = std::int64_t{5} * 1024 * 1024;
constexpr std::array<std::string_view, 4> imageTypes{"image/jpeg", "image/jpg", "image/gif", "image/png"};
constexpr std::array<std::string_view, 11> otherTypes{"video/mpeg4", "video/mp4",  "video/mpeg",     "video/webm",
                                                      "video/h263",  "audio/ogg",  "audio/mpeg",     "audio/mp4",
                                                      "audio/mp3",   "audio/3gpp", "application/pdf"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view type) {
  for (auto t : set)
    if (t == type) return true;
  return false;
}

Error mediaRefusal(std::string_view address, std::string_view finding) {
  return Error::refusal(
      fmt::format("Refused: {} answered {}; Twilio accepts jpeg, png, gif, mp4, mp3, pdf and the other types listed in "
                  "plugin-velmora. Nothing was sent.",
                  address, finding));
}

bool tokenChar(char c) {
  return c > ' ' && c < 0x7f && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!tokenChar(c)) return false;
  return true;
}

// The media type of a Content-Type header, its parameters dropped,
// lower-cased; empty when it does not read as type/subtype.
std::string mediaType(std::string_view header) {
  const std::string_view full = text::trim(header.substr(0, header.find(';')));
  const auto slash = full.find('/');
  if (slash == std::string_view::npos || !isToken(full.substr(0, slash)) || !isToken(full.substr(slash + 1))) return {};
  return text::lower(full);
}

// Where media may come from: https, and in send mode a host of mediaUrlHosts.
bool mediaHost(const plugin& p, const urlParts& url) {
  if (url.scheme != "https" || url.hostName.empty()) return false;
  // A dry run does not consult the host list.
  return !p.settings.sends() || p.settings.mediaHostAllowed(url.hostName);
}

// Where a media host may send the HEAD request on: a host media may come
// from, and in a dry run, which allows any host, none inside this machine's
// networks, so that an allowed host cannot point the plug-in at them.
bool mayRedirect(const plugin& p, std::string_view to) {
  const auto url = parseUrl(to);
  if (!url || !mediaHost(p, *url)) return false;
  if (p.settings.sends()) return true;
  const auto literal = ipLiteral(url->hostName);
  return !literal || !insideNetwork(*literal);
}

// The address as it is asked for, when it is https and its host may serve
// media; the fragment stays with the client, as a browser keeps it.
std::optional<std::string> allowedAddress(const plugin& p, std::string_view address) {
  auto url = parseUrl(address);
  if (!url || !mediaHost(p, *url)) return std::nullopt;
  return url->requested.substr(0, url->requested.find('#'));
}

// One address: its host, its answer, its type and its size.
outcome checkOne(plugin& p, const std::string& address, std::int64_t& total) {
  const auto requested = allowedAddress(p, address);
  if (!requested)
    return Error::refusal(
        fmt::format("Refused: {} is not https or its host is not on mediaUrlHosts; nothing was sent.", address));
  // A dry run names hosts nobody vetted: the client holds every connection
  // of theirs to the endpoints' policy, whatever name leads there.
  const mediaAnswer a = p.client.head(
      *requested, [&p](std::string_view to) { return mayRedirect(p, to); }, p.settings.sends());
  if (!a.reached) return mediaRefusal(address, "nothing (it could not be reached)");
  if (a.status != 200) return mediaRefusal(address, std::to_string(a.status));
  const std::string type = mediaType(a.contentType);
  std::int64_t limit = 0;
  if (among(imageTypes, type))
    limit = imageLimit;
  else if (among(otherTypes, type))
    limit = otherLimit;
  else
    return mediaRefusal(address, type.empty() ? std::string("no Content-Type") : type);
  if (!a.contentLength) return mediaRefusal(address, fmt::format("{} with no Content-Length", type));
  const std::int64_t length = *a.contentLength;
  total += length;
  if (length > limit)
    return mediaRefusal(address,
                        fmt::format("{} of {} bytes, over Twilio's {} KB for that type", type, length, limit / 1024));
  return {};
}

}  // namespace

outcome checkMedia(plugin& p, const std::vector<std::string>& media) {
  if (p.settings.sends() && p.settings.mediaUrlHosts.empty())
    return Error::refusal(
        "Refused: MMS sending is off because mediaUrlHosts is empty; a person adds the hosts media may come from. "
        "Nothing was sent.");
  std::int64_t total = 0;
  for (const auto& address : media)
    if (auto checked = checkOne(p, address, total); !checked) return checked;
  if (total > messageLimit)
    return Error::refusal(
        fmt::format("Refused: media totals {:.1f} MB, over Twilio's 5 MB per message; nothing was sent.",
                    static_cast<double>(total) / (1024.0 * 1024.0)));
  return {};
}

}  // namespace twilio
