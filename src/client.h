// The Twilio REST client: one authenticated HTTPS exchange per call over
// libcurl, retries on 429, and a sentence for every failure; the Twilio
// records and the eight resources the plug-in reads and writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json.h"
#include "result.h"
#include "text.h"

// The fixed addresses of Twilio. The shipped binary always uses
// twilioEndpoints(); tests point the core at a local fake.
struct endpoints {
  std::string rest;       // REST API base, no trailing "/"
  std::string messaging;  // Messaging API base, no trailing "/"
  std::string console;    // Console web address, page paths are appended
  std::string docs;       // error documentation, the code is appended
  std::string caFile;     // tests only: trust this CA file instead of the system store
};
const endpoints& twilioEndpoints();

// ---- records --------------------------------------------------------------

struct message {
  std::string Sid;
  std::string Direction;
  std::string From;
  std::string To;
  std::string Body;
  std::string Status;
  std::string NumSegments;
  std::string NumMedia;
  std::optional<std::string> Price;
  std::string PriceUnit;
  std::optional<std::int64_t> ErrorCode;
  std::optional<std::string> ErrorMessage;
  std::string DateCreated;
  std::string DateUpdated;
  std::optional<std::string> DateSent;

  std::string date() const;  // isoTime of DateSent, else of DateCreated
  int media() const;         // the whole number NumMedia begins with, else 0
  std::int64_t code() const; // ErrorCode, or 0
  bool out() const;          // false only for inbound directions
};

struct messagePage {
  std::vector<message> Messages;
  std::optional<std::string> NextPageURI;
};

struct capabilities {
  bool SMS = false;
  bool MMS = false;
  bool Voice = false;
};

struct number {
  std::string Sid;
  std::string PhoneNumber;
  std::string FriendlyName;
  std::string SmsURL;
  capabilities Capabilities;
};

struct account {
  std::string Sid;
  std::string FriendlyName;
  std::string Type;
  std::string Status;
};

struct balance {
  std::string Balance;
  std::string Currency;
};

struct campaign {
  std::string Sid;
  std::string CampaignStatus;
  std::string DateCreated;
};

struct tollFreeVerification {
  std::string Sid;
  std::string Status;
  std::string DateCreated;
  std::optional<std::string> RejectionReason;
};

template <> struct json::Record<message> {
  static constexpr auto fields = std::tuple{
      field("sid", &message::Sid), field("direction", &message::Direction), field("from", &message::From),
      field("to", &message::To), field("body", &message::Body), field("status", &message::Status),
      field("num_segments", &message::NumSegments), field("num_media", &message::NumMedia),
      field("price", &message::Price), field("price_unit", &message::PriceUnit),
      field("error_code", &message::ErrorCode), field("error_message", &message::ErrorMessage),
      field("date_created", &message::DateCreated), field("date_updated", &message::DateUpdated),
      field("date_sent", &message::DateSent)};
};
template <> struct json::Record<messagePage> {
  static constexpr auto fields =
      std::tuple{field("messages", &messagePage::Messages), field("next_page_uri", &messagePage::NextPageURI)};
};
template <> struct json::Record<capabilities> {
  static constexpr auto fields = std::tuple{field("sms", &capabilities::SMS), field("mms", &capabilities::MMS),
                                            field("voice", &capabilities::Voice)};
};
template <> struct json::Record<number> {
  static constexpr auto fields =
      std::tuple{field("sid", &number::Sid), field("phone_number", &number::PhoneNumber),
                 field("friendly_name", &number::FriendlyName), field("sms_url", &number::SmsURL),
                 field("capabilities", &number::Capabilities)};
};
template <> struct json::Record<account> {
  static constexpr auto fields = std::tuple{field("sid", &account::Sid), field("friendly_name", &account::FriendlyName),
                                            field("type", &account::Type), field("status", &account::Status)};
};
template <> struct json::Record<balance> {
  static constexpr auto fields = std::tuple{field("balance", &balance::Balance), field("currency", &balance::Currency)};
};
template <> struct json::Record<campaign> {
  static constexpr auto fields = std::tuple{field("sid", &campaign::Sid),
                                            field("campaign_status", &campaign::CampaignStatus),
                                            field("date_created", &campaign::DateCreated)};
};
template <> struct json::Record<tollFreeVerification> {
  static constexpr auto fields =
      std::tuple{field("sid", &tollFreeVerification::Sid), field("status", &tollFreeVerification::Status),
                 field("date_created", &tollFreeVerification::DateCreated),
                 field("rejection_reason", &tollFreeVerification::RejectionReason)};
};

// ---- times ----------------------------------------------------------------

// Reads RFC 1123 with a numeric zone, RFC 1123 with a zone name, or RFC 3339.
std::optional<timePoint> twilioTime(std::string_view s);
// RFC 3339 in UTC with whole seconds and "Z" when twilioTime reads s, else s.
std::string isoTime(std::string_view s);

// ---- client ---------------------------------------------------------------

using params = std::map<std::string, std::vector<std::string>>;

template <class T>
struct reply {
  T value{};
  std::optional<apiError> error;
};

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

  // Waits between tries on 429; tests replace it so they do not wait.
  std::function<void(std::chrono::seconds)> sleep;

  // One Twilio call: method "GET" or "POST"; fill (may be empty) reads a 2xx
  // body and returns false when it does not read. (`do` in Twilio's sense.)
  std::optional<apiError> call(std::string_view method, base b, std::string_view path, const params* p,
                               std::string_view perm, const std::function<bool(std::string_view)>& fill);

  // The same, reading a 2xx body into a record; on any error into keeps
  // what it held before.
  template <class T>
  std::optional<apiError> call(std::string_view method, base b, std::string_view path, const params* p,
                               std::string_view perm, T& into) {
    return call(method, b, path, p, perm, [&into](std::string_view body) {
      T fresh{};
      if (json::decode(body, fresh)) return false;
      into = std::move(fresh);
      return true;
    });
  }

  std::string accountPath(std::string_view suffix) const;
  std::string errorDocs(std::int64_t code) const;
  const endpoints& where() const;

  // A HEAD request for a media address, without credentials, on the
  // connections of the calls; redirects are followed.
  mediaAnswer head(std::string_view url);

  // libcurl's own words on the last exchange that got no answer, for tests
  // and debugging; never shown to a member.
  const std::string& diagnosis() const;

  reply<message> sendMessage(const params& p);
  reply<message> fetchMessage(std::string_view sid);
  // max must be at least 1.
  reply<std::vector<message>> listMessages(const params& p, int max);
  reply<std::vector<number>> listNumbers(std::string_view phoneNumber);
  reply<account> fetchAccount();
  reply<balance> fetchBalance();
  reply<std::vector<campaign>> campaigns(std::string_view serviceSid);
  reply<std::vector<tollFreeVerification>> tollFreeVerifications(std::string_view numberSid);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// Escapes one path segment as Go's url.PathEscape does.
std::string pathEscape(std::string_view segment);
// The standard form encoding: names in ascending order, each value
// percent-encoded with "+" for a blank.
std::string formEncode(const params& p);
