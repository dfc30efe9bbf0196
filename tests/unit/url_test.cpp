// Web addresses as Go's net/url.Parse reads them: the scheme lower-cased, the
// host with its port, and the host name alone.
#include "url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace twilio {

namespace {

struct parts {
  std::string scheme, host, hostName;
  bool operator==(const parts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const parts& p) {
  return os << "{scheme " << p.scheme << ", host " << p.host << ", hostName " << p.hostName << "}";
}

std::optional<parts> parsed(std::string_view address) {
  const auto u = parseUrl(address);
  if (!u) return std::nullopt;
  return parts{u->scheme, u->host, u->hostName};
}

TEST(ParseUrl, SchemeAndHost) {
  const struct {
    std::string_view address;
    std::optional<parts> want;  // nothing: refused
  } cases[] = {
      {"https://example.com/privacy", parts{"https", "example.com", "example.com"}},
      {"HTTPS://Example.COM:8443/x", parts{"https", "Example.COM:8443", "Example.COM"}},
      {"Http+Unix://x", parts{"http+unix", "x", "x"}},
      {"https://example.com:/x", parts{"https", "example.com:", "example.com"}},
      {"https://example.com?x=%zz", parts{"https", "example.com", "example.com"}},
      {"https://example.com#top", parts{"https", "example.com", "example.com"}},
      {"https://[2001:db8::1]:443/x", parts{"https", "[2001:db8::1]:443", "2001:db8::1"}},
      {"https://[fe80::1%25en0]/x", parts{"https", "[fe80::1%en0]", "fe80::1%en0"}},
      {"https://exa%C3%A9mple.com/", parts{"https", "exa\xC3\xA9mple.com", "exa\xC3\xA9mple.com"}},
      // User information is checked, and is no part of the host.
      {"https://ann:pa%20ss@example.com/", parts{"https", "example.com", "example.com"}},
      {"https://a@b@example.com/", parts{"https", "example.com", "example.com"}},
      {"https://ann@/", parts{"https", "", ""}},
      {"https://us er@example.com/", std::nullopt},
      {"https://a%zz@example.com/", std::nullopt},
      // Without "//" there is no host.
      {"https:example.com", parts{"https", "", ""}},
      {"https:/example.com", parts{"https", "", ""}},
      {"https:///path", parts{"https", "", ""}},
      {"mailto:ann@example.com", parts{"mailto", "", ""}},
      {"example.com/privacy", parts{"", "", ""}},
      {"//example.com/x", parts{"", "example.com", "example.com"}},
      {"///x", parts{"", "", ""}},
      // Bad escapes, control bytes, ports and host characters.
      {"https://example.com/%zz", std::nullopt},
      {"https://example.com/%", std::nullopt},
      {"https://example.com/a#%zz", std::nullopt},
      {"https://ex%41mple.com/", std::nullopt},
      {"https://example.com/\x7f", std::nullopt},
      {"https://exa\tmple.com", std::nullopt},
      {"https://example.com:80a/", std::nullopt},
      {"https://ex:am:ple.com/", std::nullopt},
      {"https://[::1/x", std::nullopt},
      {"https://[::1]x/", std::nullopt},
      {"https://exa mple.com", std::nullopt},
      {"https://exa{mple.com", std::nullopt},
      {":foo", std::nullopt},
      {"1http://x", std::nullopt},
      {"a b://x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.address), c.want) << c.address;
}

// What a client asks for: a path that may not stand in a request line is
// escaped again from its meaning; a valid one is kept as typed.
TEST(ParseUrl, RequestedAddress) {
  const struct {
    std::string_view address, want;
  } cases[] = {
      {"https://example.com/media/logo.png", "https://example.com/media/logo.png"},
      {"https://example.com/media/lo go.png", "https://example.com/media/lo%20go.png"},
      {"https://example.com/a%20b c?q=1#top", "https://example.com/a%20b%20c?q=1#top"},
      {"https://example.com/%41 b", "https://example.com/A%20b"},
      {"https://example.com/%41b", "https://example.com/%41b"},
      {"https://example.com/caf\xC3\xA9 x", "https://example.com/caf%C3%A9%20x"},
      {"https://example.com/a[b]!", "https://example.com/a[b]!"},
      {"https://example.com", "https://example.com"},
      {"https://example.com?x=1", "https://example.com?x=1"},
  };
  for (const auto& c : cases) {
    const auto u = parseUrl(c.address);
    ASSERT_TRUE(u) << c.address;
    EXPECT_EQ(u->requested, c.want) << c.address;
  }
}

// The ranges a dry run's media may not reach, at their edges; a name is no
// literal, and IPv4 inside IPv6 counts as IPv4.
TEST(InsideNetwork, AtTheEdgesOfEachRange) {
  const struct {
    std::string_view host;
    bool inside;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"::1", true},
      {"::ffff:127.0.0.1", true},
      {"10.0.0.0", true},
      {"10.255.255.255", true},
      {"172.16.0.0", true},
      {"172.31.255.255", true},
      {"172.15.255.255", false},
      {"172.32.0.0", false},
      {"192.168.0.1", true},
      {"192.169.0.1", false},
      {"169.254.169.254", true},
      {"169.253.0.1", false},
      {"fe80::1%lo", true},
      {"febf::1", true},
      {"fec0::1", false},
      {"fc00::1", true},
      {"fdff::1", true},
      {"fe00::1", false},
      {"0.0.0.0", true},
      {"::", true},
      {"8.8.8.8", false},
      {"::ffff:8.8.8.8", false},
      {"2001:4860::8888", false},
      {"100.64.0.1", false},
  };
  for (const auto& c : cases) {
    const auto literal = ipLiteral(c.host);
    ASSERT_TRUE(literal) << c.host;
    EXPECT_EQ(insideNetwork(*literal), c.inside) << c.host;
  }
  for (std::string_view name : {"localhost", "example.com", "127.0.0.1.example", "", "[::1]"})
    EXPECT_FALSE(ipLiteral(name)) << name;
}

}  // namespace

}  // namespace twilio
