// Web addresses read as Go's net/url.Parse reads them: the settings' https
// addresses and MMS media. Hand-written because libcurl's parser would load
// the whole HTTPS stack into runs that call nobody, and it reads some
// addresses (an empty authority) differently from a standard parser.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace twilio {

struct urlParts {
  std::string scheme;    // lower-cased
  std::string host;      // the authority's host with its port, unescaped; empty when none
  std::string hostName;  // host without port or IPv6 brackets
  // The address as a client asks for it: the path escaped as Go's
  // URL.EscapedPath escapes it (a blank becomes "%20"), the rest as given.
  std::string requested;
};

// The parts of an address, or nothing when it does not parse.
std::optional<urlParts> parseUrl(std::string_view address);

// One path segment escaped as Go's url.PathEscape escapes it.
std::string pathEscape(std::string_view segment);
// A query name or value escaped as Go's url.QueryEscape escapes it ("+" for
// a blank).
std::string queryEscape(std::string_view s);

// An IP address in 16 bytes; an IPv4 address in its IPv4-mapped IPv6 form.
using ipAddress = std::array<unsigned char, 16>;
// The address a host name writes as an IP literal (an IPv6 zone, which names
// no address, dropped); nothing for a name.
std::optional<ipAddress> ipLiteral(std::string_view hostName);
// An address of this machine or of a private network: loopback, private,
// link-local (as Go's net.IP tells them) or unspecified, which reaches this
// machine.
bool insideNetwork(const ipAddress& a);

}  // namespace twilio
