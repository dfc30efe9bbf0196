// The Twilio REST client: one authenticated HTTPS exchange per call, retries
// on 429, and a sentence for every failure (client.cpp); the eight resources
// the plug-in reads and writes; and HEAD requests for media hosts.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/transport.h"
#include "json/reader.h"
#include "records/records.h"
#include "result/expected.h"

namespace twilio {

// The fixed addresses of Twilio and the exchange time-out. The shipped binary
// always uses twilioEndpoints(); tests and the sandbox point the core at a
// local fake.
struct endpoints {
  std::string rest;       // REST API base, no trailing "/"
  std::string messaging;  // Messaging API base, no trailing "/"
  std::string console;    // Console web address; page paths are appended
  std::string docs;       // error documentation; the code is appended
  std::string caFile;     // trust this CA file instead of the system's store
  // Connect every address, media hosts included, to this host:port and use
  // no proxy, so that a local stand-in answers everything.
  std::string connectTo;
  std::chrono::milliseconds timeout{30'000};
  // Waits between tries on 429 in a whole run; empty for the system's sleep.
  std::function<void(std::chrono::seconds)> sleep;
  // Where a HEAD to a host nobody vetted (a dry run's media) may connect,
  // asked of every address it is about to open a connection to. The shipped
  // value refuses this machine and private networks, whatever name led
  // there; a local stand-in allows its own address.
  http::connectPolicy mayReach;
};
const endpoints& twilioEndpoints();

using params = std::map<std::string, std::vector<std::string>>;

// The answer of a HEAD request to a media host.
struct mediaAnswer {
  bool reached = false;  // false for every transport failure
  int status = 0;
  std::string contentType;  // the header as sent; empty when absent
  std::optional<std::int64_t> contentLength;
};

class client {
 public:
  enum class base { rest, messaging };

  client(std::string account, std::string keySid, std::string keySecret, endpoints where);
  ~client();
  client(client&&) noexcept;
  client& operator=(client&&) noexcept;
  client(const client&) = delete;
  client& operator=(const client&) = delete;

  // Waits between tries on 429; tests replace it so that they do not wait.
  std::function<void(std::chrono::seconds)> sleep;

  // One Twilio call (`do` in Twilio's sense): a GET or a POST; fill,
  // when given, reads a 2xx body and returns false when it does not read.
  outcome call(http::verb method, base b, std::string_view path, const params* p, std::string_view perm,
               const std::function<bool(std::string_view)>& fill);

  std::string accountPath(std::string_view suffix) const;
  std::string errorDocs(std::int64_t code) const;
  const endpoints& where() const;

  // A HEAD request for a media address: no credentials, https only, and a
  // redirect followed only where mayFollow allows. For a host nobody vetted,
  // every connection is held to the endpoints' mayReach.
  mediaAnswer head(std::string_view url, const std::function<bool(std::string_view)>& mayFollow, bool vetted);

  // libcurl's own words on the last exchange that got no answer, for tests
  // and debugging; never shown to a member.
  const std::string& diagnosis() const;

  // A GET that a later call makes the same way: read ahead, side by side
  // with others, its answer waits for that call, whose first try then sends
  // nothing (the others go out as ever). Unclaimed, it is dropped.
  struct read {
    base b;
    std::string path;
    params query;
  };
  void readAhead(const std::vector<read>& reads);
  read accountRead() const;
  read numbersRead(std::string_view phoneNumber) const;
  read campaignsRead(std::string_view serviceSid) const;
  // The first page of listMessages(p, max).
  read messagesRead(const params& p, int max) const;
  // Opens the connection of a call to come (its TCP handshake) now: a
  // POST's, which never reuses one, or the first call's to a base's host.
  void openAhead(base b, http::verb method);

  expected<message> sendMessage(const params& p);
  expected<message> fetchMessage(std::string_view sid);
  // The messages of the SIDs, read several at once (8 in flight, 32 where
  // the connection multiplexes them, and 8 again after a 429), with the
  // reads alongside read ahead as readAhead does;
  // each(k, message) takes them in the SIDs' order, and returns false to
  // read no further: the reads in flight are then dropped at once. A
  // 429 tries the read again with the same waits as one call.
  void fetchMessages(const std::vector<std::string>& sids,
                     const std::function<bool(std::size_t, expected<message>)>& each,
                     const std::vector<read>& alongside = {});
  // At most max messages (max at least 1), following next pages.
  expected<std::vector<message>> listMessages(const params& p, int max);
  expected<std::vector<number>> listNumbers(std::string_view phoneNumber);
  expected<account> fetchAccount();
  expected<balance> fetchBalance();
  expected<std::vector<campaign>> campaigns(std::string_view serviceSid);
  expected<std::vector<tollFreeVerification>> tollFreeVerifications(std::string_view numberSid);

 private:
  // What one answer means: the call's outcome, or (429 with tries left) again.
  struct judged {
    bool again = false;
    outcome result;
  };
  judged judge(http::answer& a, int t, const std::string& host, std::string_view perm,
               const std::function<bool(std::string_view)>& fill);
  // Reads a 2xx body into a record; Twilio's texts are scrubbed of the key.
  template <class T>
  expected<T> fetch(http::verb method, base b, std::string_view path, const params* p, std::string_view perm);
  // The address of a call, and its form-encoded body.
  std::string address(http::verb method, base b, std::string_view path, const params* p, std::string* body) const;
  void scrub(std::string& s) const;

  struct impl;
  std::unique_ptr<impl> impl_;
};

// The sentence the member reads for a failed call.
std::string sentence(const apiError& e);

// The name of the first credential ("accountSid", "apiKeySid",
// "apiKeySecret") that holds a control character, or empty: libcurl would
// cut it at a NUL or send a line break as it is.
std::string_view withControlCharacter(std::string_view accountSid, std::string_view keySid, std::string_view keySecret);
// The refusal for such a credential; no call is made with it.
Error unusableCredential(std::string_view name);

// The standard form encoding: names in ascending order, each value
// percent-encoded with "+" for a blank.
std::string formEncode(const params& p);

}  // namespace twilio
