// Twilio's answers as Twilio writes them, for the fake's scripts and the
// sandbox: every member Twilio sends, null where Twilio sends null (a fresh
// message's date_sent and price, a service send's from, error_code), counts
// as texts, RFC 2822 dates with a numeric zone in the 2010-04-01 API and ISO
// 8601 dates in Messaging v1, and the paging members of both list kinds.
//
//   fake::messageRecord m{.sid = "SM1", .to = "+14155550100", .status = "delivered"};
//   tw.on("GET", path, fake::json(200, m.json()));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "time/times.h"

namespace twilio {

namespace fake {

inline constexpr std::string_view defaultAccount = "AC0000000000000000000000000000abcd";
// The auth token that an account read with a Main key carries; no line may show it.
inline constexpr std::string_view authToken = "fakeAuthToken0123456789abcdef012";

// Twilio's date form in the 2010-04-01 API: "Fri, 18 Dec 2026 23:10:00 +0000".
std::string rfc2822(timePoint t);

// A Message resource.
struct messageRecord {
  std::string sid = "SM1";
  std::string accountSid{defaultAccount};
  std::string direction = "outbound-api";
  std::optional<std::string> from = "+18445551234";  // null until a service picks a sender
  std::string to = "+14155550100";
  std::string body = "hi";
  std::string status = "queued";
  std::optional<std::string> messagingServiceSid{};
  std::string numSegments = "1";
  std::string numMedia = "0";
  std::optional<std::string> price{};  // null until Twilio prices the text
  std::string priceUnit = "USD";
  std::optional<std::int64_t> errorCode{};
  std::optional<std::string> errorMessage{};
  std::string dateCreated = "Fri, 18 Dec 2026 22:00:00 +0000";
  std::string dateUpdated{};              // dateCreated when empty
  std::optional<std::string> dateSent{};  // null before the text left

  std::string json() const;
};

// A text someone sent to an own number, as Twilio lists it: received, dated
// as it arrived.
std::string inboundRecord(std::string_view sid, std::string_view from, std::string_view to, std::string_view body,
                          std::string_view date);

// One page of a 2010-04-01 list: `key` holds the records (each already JSON);
// `path` is the list's path, `next` the next page's path and query.
std::string listPage(std::string_view key, std::string_view path, const std::vector<std::string>& records,
                     const std::optional<std::string>& next = std::nullopt, int pageSize = 50);

// An IncomingPhoneNumber resource.
struct numberRecord {
  std::string sid = "PN1";
  std::string accountSid{defaultAccount};
  std::string phoneNumber = "+18445551234";
  std::string friendlyName{};  // Twilio's "(844) 555-1234" style when empty
  std::string smsUrl{};
  bool sms = true;
  bool mms = false;
  bool voice = true;

  std::string json() const;
};
std::string numberList(const std::vector<numberRecord>& numbers, std::string_view accountSid = defaultAccount);

// An Account resource, as a Main key reads it.
struct accountRecord {
  std::string sid{defaultAccount};
  std::string friendlyName = "My first Twilio account";
  std::string type = "Full";
  std::string status = "active";

  std::string json() const;
};
std::string balanceRecord(std::string_view balance, std::string_view currency = "USD",
                          std::string_view accountSid = defaultAccount);

// A Messaging v1 list: `key` holds the records; `url` is the list's address.
std::string v1Page(std::string_view key, std::string_view url, const std::vector<std::string>& records);

// One reason of a failed campaign's `errors` or a rejected verification's
// `rejection_reasons`, with its error code.
struct reasonRecord {
  std::int64_t code = 0;
  std::string text;
};

// An A2P 10DLC campaign (Usa2p) of a Messaging Service.
struct campaignRecord {
  std::string sid = "QE1";
  std::string serviceSid = "MG0123456789abcdef0123456789abcdef";
  std::string accountSid{defaultAccount};
  std::string status = "VERIFIED";
  std::string dateCreated = "2026-12-07T15:00:00Z";
  std::vector<reasonRecord> errors{};  // each with its "description"

  std::string json() const;
};
std::string campaignList(const std::vector<campaignRecord>& campaigns,
                         std::string_view serviceSid = "MG0123456789abcdef0123456789abcdef");

// A toll-free verification.
struct verificationRecord {
  std::string sid = "HH1";
  std::string accountSid{defaultAccount};
  std::string numberSid = "PN1";
  std::string status = "TWILIO_APPROVED";
  std::string dateCreated = "2026-12-01T09:30:00Z";
  std::optional<std::string> rejectionReason{};
  // Null until a rejection; each reason with its "code" and "reason".
  std::optional<std::vector<reasonRecord>> rejectionReasons{};
  std::optional<bool> editAllowed{};
  std::optional<std::string> editExpiration{};  // ISO 8601 with milliseconds

  std::string json() const;
};
std::string verificationList(const std::vector<verificationRecord>& verifications);

}  // namespace fake

}  // namespace twilio
