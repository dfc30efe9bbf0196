// The Twilio records that the plug-in reads, as plain data that mirrors
// Twilio's JSON with the tables that read them, and the small readings of a
// message that several commands share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/record.h"
#include "time/times.h"

namespace twilio {

// The Twilio error codes the plug-in acts on by name
// (https://www.twilio.com/docs/api/errors/<code>). The carrier failures that
// a sentence explains by their number are in account/failure.cpp.
inline constexpr std::int64_t optedOutCode = 21610;            // the recipient texted STOP
inline constexpr std::int64_t trialUnverifiedCode = 21608;     // a Trial account's text to an unverified number
inline constexpr std::int64_t tollFreeUnverifiedCode = 30032;  // the toll-free sender is not verified
inline constexpr std::int64_t unregistered10dlcCode = 30034;   // the local sender has no A2P 10DLC campaign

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

  std::string date() const;   // isoTime of DateSent, else of DateCreated
  int media() const;          // the whole number NumMedia begins with, else 0
  std::int64_t code() const;  // ErrorCode, or 0
  bool out() const;           // false only for inbound directions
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

// Twilio describes the items of its reason lists only loosely, so they are
// kept as they came and read by `reasons`.
using reasonList = std::vector<json::anyValue>;

struct campaign {
  std::string Sid;
  std::string CampaignStatus;
  std::string DateCreated;
  reasonList Errors;  // why a FAILED campaign failed
};

struct tollFreeVerification {
  std::string Sid;
  std::string Status;
  std::string DateCreated;
  std::optional<std::string> RejectionReason;  // the older single reason
  reasonList RejectionReasons;
  std::optional<bool> EditAllowed;            // null on verifications that were never rejected
  std::optional<std::string> EditExpiration;  // ISO 8601, null without a time limit
};

// One reason Twilio gave for a failed campaign or a rejected verification.
struct registrationReason {
  std::int64_t Code = 0;  // 0 when none was given
  std::string Text;
};
// The reasons of a list, in its order: objects with a code and a "reason"
// or "description", or bare texts. Items without a text are left out.
std::vector<registrationReason> reasons(const reasonList& items);

template <>
struct json::Record<message> {
  static constexpr auto fields = std::tuple{field("sid", &message::Sid),
                                            field("direction", &message::Direction),
                                            field("from", &message::From),
                                            field("to", &message::To),
                                            field("body", &message::Body),
                                            field("status", &message::Status),
                                            field("num_segments", &message::NumSegments),
                                            field("num_media", &message::NumMedia),
                                            field("price", &message::Price),
                                            field("price_unit", &message::PriceUnit),
                                            field("error_code", &message::ErrorCode),
                                            field("error_message", &message::ErrorMessage),
                                            field("date_created", &message::DateCreated),
                                            field("date_updated", &message::DateUpdated),
                                            field("date_sent", &message::DateSent)};
};
template <>
struct json::Record<messagePage> {
  static constexpr auto fields =
      std::tuple{field("messages", &messagePage::Messages), field("next_page_uri", &messagePage::NextPageURI)};
};
template <>
struct json::Record<capabilities> {
  static constexpr auto fields = std::tuple{field("sms", &capabilities::SMS), field("mms", &capabilities::MMS),
                                            field("voice", &capabilities::Voice)};
};
template <>
struct json::Record<number> {
  static constexpr auto fields =
      std::tuple{field("sid", &number::Sid), field("phone_number", &number::PhoneNumber),
                 field("friendly_name", &number::FriendlyName), field("sms_url", &number::SmsURL),
                 field("capabilities", &number::Capabilities)};
};
template <>
struct json::Record<account> {
  static constexpr auto fields = std::tuple{field("sid", &account::Sid), field("friendly_name", &account::FriendlyName),
                                            field("type", &account::Type), field("status", &account::Status)};
};
template <>
struct json::Record<balance> {
  static constexpr auto fields = std::tuple{field("balance", &balance::Balance), field("currency", &balance::Currency)};
};
template <>
struct json::Record<campaign> {
  static constexpr auto fields =
      std::tuple{field("sid", &campaign::Sid), field("campaign_status", &campaign::CampaignStatus),
                 field("date_created", &campaign::DateCreated), field("errors", &campaign::Errors)};
};
template <>
struct json::Record<tollFreeVerification> {
  static constexpr auto fields = std::tuple{field("sid", &tollFreeVerification::Sid),
                                            field("status", &tollFreeVerification::Status),
                                            field("date_created", &tollFreeVerification::DateCreated),
                                            field("rejection_reason", &tollFreeVerification::RejectionReason),
                                            field("rejection_reasons", &tollFreeVerification::RejectionReasons),
                                            field("edit_allowed", &tollFreeVerification::EditAllowed),
                                            field("edit_expiration", &tollFreeVerification::EditExpiration)};
};

}  // namespace twilio
