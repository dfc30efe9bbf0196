// A local HTTPS stand-in for Twilio's APIs, run inside the test process on
// 127.0.0.1 with a certificate made for the test run. Answers are scripted
// per route (method and path); every request is recorded.
//
//   fake::twilio tw;
//   tw.on("GET", "/2010-04-01/Accounts/AC1.json", fake::json(200, R"({"sid":"AC1"})"));
//   client c("AC1", "SK1", "secret", tw.where());
//
// Declare the fake before the client that calls it, so that the client
// closes its connections first.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/client.h"

namespace twilio {

namespace fake {

// One scripted answer.
struct answer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  bool drop = false;                   // read the request, then close the connection without a byte of answer
  bool chunked = false;                // send the body in chunks, so that the answer has no Content-Length
  std::chrono::milliseconds delay{0};  // wait this long before answering (or dropping)
  // Announce the whole body, send only this many bytes of it, then close the
  // connection abruptly; npos sends it all.
  std::size_t resetAfter = std::string::npos;
};

answer json(int status, std::string body);
// Twilio's error body: {"code":…,"message":…,"more_info":…,"status":…}.
answer twilioError(int status, long long code, std::string_view message);
answer dropped();

using pairs = std::vector<std::pair<std::string, std::string>>;

// One request as the fake received it.
struct request {
  std::string method;
  std::string path;   // as sent, still percent-encoded, without the query
  std::string query;  // as sent, without "?"
  pairs params;       // the query, decoded, in order
  pairs form;         // a form-encoded body, decoded, in order
  std::string body;
  std::string user;  // from Basic authentication; empty when none was sent
  std::string password;
  bool authenticated = false;  // an Authorization header was sent
  pairs headers;
  int earlier = 0;  // requests that came before it on its connection

  // The first value of a header (name without regard to case), or empty.
  std::string header(std::string_view name) const;
  // The values of a parameter, query and form together, in order.
  std::vector<std::string> values(std::string_view name) const;
};

class twilio {
 public:
  twilio();
  ~twilio();
  twilio(const twilio&) = delete;
  twilio& operator=(const twilio&) = delete;

  // The REST and Messaging bases at this fake, trusted through the run's CA;
  // the Console and error documentation stay Twilio's own addresses. A
  // dry run's media may reach the fake's own address, and no other of this
  // machine's.
  endpoints where() const;
  // As where(), with every address of any host connected to this fake,
  // which stands in for any host name, and no proxy: nothing leaves the
  // machine.
  endpoints everywhere() const;
  // The directory of the run's CA file, removed when the process ends
  // normally.
  static std::string caDirectory();
  // "https://127.0.0.1:<port>".
  std::string base() const;
  int port() const;

  // Queues an answer for a route; each request takes the next one queued.
  void on(std::string method, std::string path, answer a);
  // The route's answer once its queue is empty. A route with neither answers
  // 404 with Twilio's error 20404.
  void otherwise(std::string method, std::string path, answer a);
  // Answers the requests that no queued or default answer takes (the
  // sandbox's account); nullopt leaves them to the 404. Calls are
  // serialised, and the responder must not call the fake.
  void fallback(std::function<std::optional<answer>(const request&)> responder);

  std::vector<request> requests() const;
  std::vector<request> requests(std::string_view method, std::string_view path) const;
  // TLS connections accepted so far, each counted once.
  int connections() const;
  // The server's key and certificate (for 127.0.0.1 and localhost, signed
  // by the run's CA) as PEM files in the CA's directory, for a front that
  // stands in for the fake: key file, then certificate file.
  static std::pair<std::string, std::string> identityFiles();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

// Debian's nghttpx in front of a fake: HTTP/2 (and HTTP/1.1) over TLS on
// its own port of 127.0.0.1, each request passed on to the fake over
// HTTP/1.1, so that what multiplexes can be tried against the same answers.
// The process is ended when the front goes.
class http2Front {
 public:
  explicit http2Front(const twilio& behind);
  ~http2Front();
  http2Front(const http2Front&) = delete;
  http2Front& operator=(const http2Front&) = delete;

  // Whether nghttpx is installed and listening.
  bool running() const { return port_ > 0; }
  // As the fake's where(), with both bases at the front.
  endpoints where() const;

 private:
  int pid_ = -1;
  int port_ = 0;
  endpoints fakeWhere_;
};

}  // namespace fake

}  // namespace twilio
