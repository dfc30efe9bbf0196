#include "url/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "text/text.h"

namespace twilio {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
int unhex(char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

bool hasControlByte(std::string_view s) {
  for (const char ch : s)
    if (const auto c = static_cast<unsigned char>(ch); c < 0x20 || c == 0x7f) return true;
  return false;
}

// One byte as %XX, as every escaping below writes it.
void percent(std::string& out, unsigned char c) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}

bool unreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

// The scheme before the first ":", or empty when the address has none.
// Nothing when the address begins with ":".
std::optional<std::string_view> scheme(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::string_view{};
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;
      return s.substr(0, i);
    }
    return std::string_view{};
  }
  return std::string_view{};
}

enum class mode { host, zone, path, fragment, userPassword };

// Characters a host may hold unescaped (Go's shouldEscape in host mode).
bool hostChar(char c, mode m) {
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
      return true;
    case '%':
      return m == mode::zone;
    default:
      return false;
  }
}

// Percent-decoding with Go's checks for each part of an address.
std::optional<std::string> unescape(std::string_view s, mode m) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
      // In a host, escapes stand only for non-ASCII bytes, and "%25" for a
      // percent sign of an IPv6 zone.
      if (m == mode::host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") return std::nullopt;
      if (m == mode::zone) {
        const int v = unhex(s[i + 1]) << 4 | unhex(s[i + 2]);
        if (s.substr(i, 3) != "%25" && v != ' ' && !hostChar(static_cast<char>(v), mode::host)) return std::nullopt;
      }
      out += static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      i += 2;
      continue;
    }
    if ((m == mode::host || m == mode::zone) && static_cast<unsigned char>(c) < 0x80 && !hostChar(c, m))
      return std::nullopt;
    out += c;
  }
  return out;
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1))
    if (!isDigit(c)) return false;
  return true;
}

std::optional<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    const auto close = host.rfind(']');
    if (close == std::string_view::npos || !validOptionalPort(host.substr(close + 1))) return std::nullopt;
    // An IPv6 zone ("%25" and a name) has its own escaping.
    const std::string_view inside = host.substr(0, close);
    if (const auto zone = inside.find("%25"); zone != std::string_view::npos) {
      auto head = unescape(inside.substr(0, zone), mode::host);
      auto name = unescape(inside.substr(zone), mode::zone);
      auto tail = unescape(host.substr(close), mode::host);
      if (!head || !name || !tail) return std::nullopt;
      return *head + *name + *tail;
    }
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!validOptionalPort(host.substr(colon))) return std::nullopt;
  }
  return unescape(host, mode::host);
}

bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if (isAlpha(c) || isDigit(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// Whether a path byte must be escaped (Go's shouldEscape in path mode).
bool pathEscapes(unsigned char c) {
  if (c < 0x80 && (isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c)))) return false;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return false;
    default:
      return true;
  }
}

// The path as Go sends it: as typed when every byte may stand in a path,
// else unescaped and escaped again.
std::string escapedPath(std::string_view raw, const std::string& path) {
  const bool valid = std::all_of(raw.begin(), raw.end(), [](char c) {
    return std::string_view("!$&'()*+,;=:@[]%").find(c) != std::string_view::npos ||
           !pathEscapes(static_cast<unsigned char>(c));
  });
  if (valid) return std::string(raw);
  std::string out;
  for (const char ch : path) {
    if (const auto c = static_cast<unsigned char>(ch); pathEscapes(c))
      percent(out, c);
    else
      out += ch;
  }
  return out;
}

// The host without its port, and without the brackets of an IPv6 address.
std::string hostName(std::string_view host) {
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos && validOptionalPort(host.substr(colon)))
    host = host.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

}  // namespace

std::optional<urlParts> parseUrl(std::string_view address) {
  std::string_view rest = address;
  std::string_view fragment;
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (hasControlByte(rest) || !unescape(fragment, mode::fragment)) return std::nullopt;

  urlParts parts;
  const auto found = scheme(rest);
  if (!found) return std::nullopt;
  parts.scheme = text::lower(*found);
  if (!found->empty()) rest.remove_prefix(found->size() + 1);

  if (rest.ends_with('?') && rest.find('?') == rest.size() - 1)
    rest.remove_suffix(1);
  else if (const auto q = rest.find('?'); q != std::string_view::npos)
    rest = rest.substr(0, q);

  if (!rest.starts_with('/')) {
    if (!parts.scheme.empty()) {  // opaque: no host
      parts.requested = address;
      return parts;
    }
    const auto colon = rest.find(':');
    if (colon != std::string_view::npos && colon < rest.find('/')) return std::nullopt;
  }
  if ((!parts.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = authority.substr(authority.size());
    if (const auto slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    std::string_view hostPart = authority;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      if (!validUserinfo(userinfo)) return std::nullopt;
      const auto colon = userinfo.find(':');
      if (!unescape(userinfo.substr(0, colon), mode::userPassword)) return std::nullopt;
      if (colon != std::string_view::npos && !unescape(userinfo.substr(colon + 1), mode::userPassword))
        return std::nullopt;
      hostPart = authority.substr(at + 1);
    }
    auto host = parseHost(hostPart);
    if (!host) return std::nullopt;
    parts.host = std::move(*host);
    parts.hostName = hostName(parts.host);
  }
  const auto path = unescape(rest, mode::path);
  if (!path) return std::nullopt;
  const auto at = static_cast<std::size_t>(rest.data() - address.data());
  parts.requested =
      std::string(address.substr(0, at)) + escapedPath(rest, *path) + std::string(address.substr(at + rest.size()));
  return parts;
}

std::string pathEscape(std::string_view segment) {
  // Go keeps the sub-delimiters that carry no meaning inside one segment.
  constexpr std::string_view kept = "$&+:=@";
  std::string out;
  for (const char c : segment) {
    if (unreserved(c) || kept.find(c) != std::string_view::npos)
      out += c;
    else
      percent(out, static_cast<unsigned char>(c));
  }
  return out;
}

std::string queryEscape(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (unreserved(c))
      out += c;
    else if (c == ' ')
      out += '+';
    else
      percent(out, static_cast<unsigned char>(c));
  }
  return out;
}

std::optional<ipAddress> ipLiteral(std::string_view hostName) {
  const std::string host(hostName.substr(0, hostName.find('%')));
  ipAddress a{};
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    a[10] = a[11] = 0xff;
    std::memcpy(a.data() + 12, &v4, 4);
    return a;
  }
  if (::inet_pton(AF_INET6, host.c_str(), a.data()) == 1) return a;
  return std::nullopt;
}

bool insideNetwork(const ipAddress& a) {
  constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a.data(), mapped, 12) == 0) {
    const unsigned char first = a[12], second = a[13];
    return first == 0 || first == 127 || first == 10 || (first == 172 && (second & 0xf0) == 16) ||
           (first == 192 && second == 168) || (first == 169 && second == 254);
  }
  constexpr unsigned char zero[16] = {};
  const bool unspecified = std::memcmp(a.data(), zero, 16) == 0;
  const bool loopback = std::memcmp(a.data(), zero, 15) == 0 && a[15] == 1;
  const bool unique = (a[0] & 0xfe) == 0xfc;                     // fc00::/7
  const bool linkLocal = a[0] == 0xfe && (a[1] & 0xc0) == 0x80;  // fe80::/10
  return unspecified || loopback || unique || linkLocal;
}

}  // namespace twilio
