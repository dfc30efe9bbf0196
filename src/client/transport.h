// The HTTPS transport under the Twilio client: libcurl handles kept for the
// client's life, whose connections, TLS sessions and name lookups are shared
// by every exchange, one at a time or several at once.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "text/words.h"
#include "url/url.h"

namespace twilio {

struct curlLib;

namespace http {

struct credentials {
  std::string_view user;
  std::string_view password;
};

// Whether a redirect to an address is followed; a redirect that is not is
// the answer itself.
using redirectPolicy = std::function<bool(std::string_view url)>;
// Whether a connection may be opened to an address and port: asked before
// each socket is opened, with the address a name resolved to, so that no
// name can lead where its address may not.
using connectPolicy = std::function<bool(const ipAddress& address, std::uint16_t port)>;

// The HTTP methods the plug-in uses.
enum class verb { get, post, head };
inline constexpr std::array<word<verb>, 3> verbWords{{{"GET", verb::get}, {"POST", verb::post}, {"HEAD", verb::head}}};
constexpr std::string_view name(verb v) { return textOf(verbWords, v); }

struct request {
  verb method = verb::get;
  std::string_view url{};
  std::string_view body{};    // the form-encoded body of a POST
  std::string_view accept{};  // the Accept header; none when empty
  std::optional<credentials> auth{};
  redirectPolicy mayFollow{};  // none: no redirect is followed
  connectPolicy mayConnect{};  // none: any address
};

struct answer {
  bool reached = false;  // an HTTP answer came; false for every transport failure
  // The whole request went out before the exchange failed: the peer may
  // have acted on it though no answer came.
  bool sent = false;
  int status = 0;
  std::string body;         // at most maxBody bytes; the rest is not read
  std::string contentType;  // the Content-Type header as sent, empty when absent
  std::string location;     // where a redirect that was not followed points
  std::optional<std::int64_t> contentLength;
  std::string diagnosis;  // libcurl's own words on a failure; never shown to a member
};

inline constexpr std::size_t maxBody = std::size_t{8} * 1024 * 1024;

// Move-only; the libcurl handle is made on the first exchange, so that a run
// that calls nobody never initialises libcurl or TLS.
class session {
 public:
  // caFile: trust this CA file instead of the system's store; connectTo:
  // connect every address to this host:port, and never through a proxy
  // (both for a local stand-in of Twilio only); timeout: the most one
  // exchange may take, redirects included.
  session(std::string caFile, std::string connectTo, std::chrono::milliseconds timeout);
  ~session();
  session(session&&) noexcept;
  session& operator=(session&&) noexcept;

  // One exchange, the redirects that the request's policy allows included,
  // within the time-out. A POST always goes out on a new connection, so
  // libcurl cannot send it a second time.
  answer exchange(const request& r);

  // What the caller of exchangeInOrder wants after an answer: backOff asks
  // the same request once more and keeps the narrow window for the rest.
  enum class next { proceed, again, backOff, stop };
  // How many exchanges of a batch may be in flight: narrow over connections
  // that carry one at a time (HTTP/1.1, one connection each), wide once an
  // answer shows that the server multiplexes them (HTTP/2; libcurl keeps
  // within the streams the server allows each connection).
  struct window {
    std::size_t narrow = 1;
    std::size_t wide = 1;
  };
  // Several GET exchanges at once, on the session's connections.
  // requestAt(k) gives the kth request; answered(k) takes the answers in the
  // order of k, whatever order they came in: again asks the same request
  // once more, stop starts no further one and drops those in flight at
  // once. No redirect is followed: it is the answer.
  void exchangeInOrder(std::size_t count, window w, const std::function<request(std::size_t)>& requestAt,
                       const std::function<next(std::size_t, answer&&)>& answered);

  // Opens a TCP connection to the address of url's host now, for the next
  // exchange of this method there that needs a new connection (a POST
  // always does; a GET when none is open to that host): its TCP handshake
  // then crosses while earlier exchanges are answered. Nothing goes out on
  // it before that exchange, which sees it as new; unused, it is closed.
  void openAhead(std::string_view url, verb method);

 private:
  // One request of an exchange: the first, or one that follows a redirect.
  answer once(const request& r, std::chrono::milliseconds left);
  // libcurl with the session's handles made; nothing, and why, when it cannot be.
  const curlLib* ready(std::string& why);

  struct state;
  std::string caFile_;
  std::string connectTo_;
  std::chrono::milliseconds timeout_;
  std::unique_ptr<state> state_;
};

}  // namespace http

}  // namespace twilio
