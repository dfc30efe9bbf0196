/*
 * Renders plain record structs as JSON text by filling fixed fmt templates. Values held as text
 * pass through quoted or orNull, which supply the quotation marks, while numbers, booleans and
 * ready-made JSON go in bare. A record's json() makes one object; the list functions call it for
 * each record and hand the texts to listPage or v1Page, which join them and add the paging
 * members. Sids, statuses and dates go in as given, and no state is kept between calls, so records
 * can be rendered in any order.
 */
#include "fake/records.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "json/writer.h"

namespace twilio {

namespace fake {
namespace {

// The templates below write a bare {} where a text belongs, so a text that skips this function
// would break the JSON.
std::string quoted(std::string_view s) {
  std::string out;
  json::writeString(out, s);
  return out;
}

// Only an absent value becomes null; a present but empty text still comes out as an empty JSON
// string.
std::string orNull(const std::optional<std::string>& s) { return s ? quoted(*s) : "null"; }

// Twilio's reason objects: the text under `textKey`, a code and its page.
std::string reasonsJson(const std::vector<reasonRecord>& reasons, std::string_view textKey) {
  // An empty vector gives "[]", not null; a caller that needs null has to choose it itself, as
  // verificationRecord::json does.
  std::string out;
  // The separator is chosen while `out` still holds only the earlier reasons, so the first gets no
  // comma and each later one does. The code is used twice: as a bare number and as the last part
  // of the link.
  for (const auto& r : reasons)
    out += fmt::format(R"({}{{"code":{},{}:{},"link":"https://www.twilio.com/docs/errors/{}"}})",
                       out.empty() ? "" : ",", r.code, quoted(textKey), quoted(r.text), r.code);
  return "[" + out + "]";
}

// Has no ".json" and no trailing slash, so callers can append either a subresource or the suffix.
std::string accountRoot(std::string_view accountSid) { return "/2010-04-01/Accounts/" + std::string(accountSid); }

// "(844) 555-1234" for "+18445551234", as Twilio names a North American number.
std::string northAmericanName(const std::string& e164) {
  // Twelve characters are "+1" and ten more. Any other length or prefix comes back unchanged,
  // which also keeps the substr offsets below in range. Whether the ten are digits is not checked.
  if (e164.size() != 12 || !e164.starts_with("+1")) return e164;
  // For "+18445551234", offset 2 gives "844", offset 5 gives "555" and offset 8 gives the rest,
  // "1234".
  return fmt::format("({}) {}-{}", e164.substr(2, 3), e164.substr(5, 3), e164.substr(8));
}

}  // namespace

std::string rfc2822(timePoint t) {
  using namespace std::chrono;
  // Fixed English names keep the output independent of the process's locale. The order matters:
  // both tables are indexed by chrono's own numbering.
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const sys_seconds s{seconds{t.seconds}};
  // Rounds down rather than towards zero, so the time of day is never negative: one second before
  // the epoch falls on the previous day at 23:59:59.
  const auto day = floor<std::chrono::days>(s);
  const year_month_day date{day};
  const hh_mm_ss time{s - day};
  // c_encoding counts from Sunday as 0, but months count from 1, hence the subtraction. Friday 18
  // December 2026 reads days[5] and months[11].
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} +0000", days[weekday{day}.c_encoding()],
                     static_cast<unsigned>(date.day()), months[static_cast<unsigned>(date.month()) - 1],
                     static_cast<int>(date.year()), time.hours().count(), time.minutes().count(),
                     time.seconds().count());
}

std::string messageRecord::json() const {
  // Kept without ".json" because the media and feedback addresses extend it; the suffix is added
  // only for the record's own uri.
  const std::string uri = accountRoot(accountSid) + "/Messages/" + sid;
  // Arguments fill the placeholders by position, so a new member needs its argument at the same
  // place in the list; doubled braces print as single ones. The error code is a bare number or
  // null, while the counts and the price are texts.
  return fmt::format(
      R"({{"account_sid":{},"api_version":"2010-04-01","body":{},"date_created":{},"date_sent":{},)"
      R"("date_updated":{},"direction":{},"error_code":{},"error_message":{},"from":{},"messaging_service_sid":{},)"
      R"("num_media":{},"num_segments":{},"price":{},"price_unit":{},"sid":{},"status":{},)"
      R"("subresource_uris":{{"media":{},"feedback":{}}},"to":{},"uri":{}}})",
      quoted(accountSid), quoted(body), quoted(dateCreated), orNull(dateSent),
      quoted(dateUpdated.empty() ? dateCreated : dateUpdated), quoted(direction),
      errorCode ? std::to_string(*errorCode) : "null", orNull(errorMessage), orNull(from), orNull(messagingServiceSid),
      quoted(numMedia), quoted(numSegments), orNull(price), quoted(priceUnit), quoted(sid), quoted(status),
      quoted(uri + "/Media.json"), quoted(uri + "/Feedback.json"), quoted(to), quoted(uri + ".json"));
}

std::string inboundRecord(std::string_view sid, std::string_view from, std::string_view to, std::string_view body,
                          std::string_view date) {
  // Designated initialisers must follow the order of declaration in messageRecord. Members left
  // out keep their defaults: the default account, one segment, no media and no price. With
  // dateUpdated empty, `date` ends up in all three date members.
  return messageRecord{.sid = std::string(sid),
                       .direction = "inbound",
                       .from = std::string(from),
                       .to = std::string(to),
                       .body = std::string(body),
                       .status = "received",
                       .dateCreated = std::string(date),
                       .dateSent = std::string(date)}
      .json();
}

std::string listPage(std::string_view key, std::string_view path, const std::vector<std::string>& records,
                     const std::optional<std::string>& next, int pageSize) {
  std::string items;
  // Relies on `items` being empty only before the first record, which holds as long as no record
  // is an empty text.
  for (const auto& r : records) items += (items.empty() ? "" : ",") + r;
  const std::string first = fmt::format("{}?PageSize={}&Page=0", path, pageSize);
  // "end" is the index of the last record, so three records give 2. The empty case is handled
  // apart because size() - 1 is unsigned and would wrap to a huge number. pageSize is only
  // reported: it does not cut the list, and "page" stays 0 even when `next` is given.
  return fmt::format(R"({{"end":{},"first_page_uri":{},{}:[{}],"next_page_uri":{},"page":0,"page_size":{},)"
                     R"("previous_page_uri":null,"start":0,"uri":{}}})",
                     records.empty() ? 0 : records.size() - 1, quoted(first), quoted(key), items, orNull(next),
                     pageSize, quoted(first));
}

std::string numberRecord::json() const {
  const std::string uri = accountRoot(accountSid) + "/IncomingPhoneNumbers/" + sid;
  // The three capabilities are bools, which fmt prints as true and false, so they need no quoting.
  return fmt::format(
      R"({{"account_sid":{},"address_requirements":"none","address_sid":null,"api_version":"2010-04-01",)"
      R"("beta":false,"bundle_sid":null,"capabilities":{{"fax":false,"mms":{},"sms":{},"voice":{}}},)"
      R"("date_created":"Mon, 02 Nov 2026 17:04:00 +0000","date_updated":"Mon, 02 Nov 2026 17:04:00 +0000",)"
      R"("emergency_address_sid":null,"emergency_address_status":"unregistered","emergency_status":"Inactive",)"
      R"("friendly_name":{},"identity_sid":null,"origin":"twilio","phone_number":{},"sid":{},)"
      R"("sms_application_sid":"","sms_fallback_method":"POST","sms_fallback_url":"","sms_method":"POST",)"
      R"("sms_url":{},"status":"in-use","status_callback":"","status_callback_method":"POST",)"
      R"("subresource_uris":{{"assigned_add_ons":{}}},"trunk_sid":null,"uri":{},"voice_application_sid":null,)"
      R"("voice_caller_id_lookup":false,"voice_fallback_method":"POST","voice_fallback_url":null,)"
      R"("voice_method":"POST","voice_receive_mode":"voice","voice_url":null}})",
      quoted(accountSid), mms, sms, voice, quoted(friendlyName.empty() ? northAmericanName(phoneNumber) : friendlyName),
      quoted(phoneNumber), quoted(sid), quoted(smsUrl), quoted(uri + "/AssignedAddOns.json"), quoted(uri + ".json"));
}

std::string numberList(const std::vector<numberRecord>& numbers, std::string_view accountSid) {
  std::vector<std::string> records;
  for (const auto& n : numbers) records.push_back(n.json());
  // accountSid shapes only the list's address; each record shows the account it carries itself.
  // All numbers go on one page, with no next page whatever their count.
  return listPage("incoming_phone_numbers", accountRoot(accountSid) + "/IncomingPhoneNumbers.json", records,
                  std::nullopt, 100);
}

std::string accountRecord::json() const {
  // The same sid fills both owner_account_sid and sid, so the account appears as its own owner.
  const std::string root = accountRoot(sid);
  // A Main key reads the account's auth token too; nothing may ever show it.
  return fmt::format(
      R"({{"auth_token":{},"date_created":"Sat, 15 Nov 2025 10:00:00 +0000",)"
      R"("date_updated":"Sat, 15 Nov 2025 10:00:00 +0000","friendly_name":{},"owner_account_sid":{},"sid":{},)"
      R"("status":{},"subresource_uris":{{"balance":{},"incoming_phone_numbers":{},"messages":{}}},"type":{},)"
      R"("uri":{}}})",
      quoted(authToken), quoted(friendlyName), quoted(sid), quoted(sid), quoted(status), quoted(root + "/Balance.json"),
      quoted(root + "/IncomingPhoneNumbers.json"), quoted(root + "/Messages.json"), quoted(type),
      quoted(root + ".json"));
}

std::string balanceRecord(std::string_view balance, std::string_view currency, std::string_view accountSid) {
  // The balance stays a text, with no parsing or rounding, so "12.50" keeps its last zero. The
  // account comes last in the parameters but first in the output.
  return fmt::format(R"({{"account_sid":{},"balance":{},"currency":{}}})", quoted(accountSid), quoted(balance),
                     quoted(currency));
}

std::string v1Page(std::string_view key, std::string_view url, const std::vector<std::string>& records) {
  std::string items;
  for (const auto& r : records) items += (items.empty() ? "" : ",") + r;
  // `url` must come without a query, since one is appended here.
  const std::string page = fmt::format("{}?PageSize=50&Page=0", url);
  // `key` appears twice: as the name of the array and as the value of "key" inside "meta", where a
  // reader can look up which member holds the records. The page size is fixed text and does not
  // limit the records.
  return fmt::format(R"({{{}:[{}],"meta":{{"first_page_url":{},"key":{},"next_page_url":null,"page":0,"page_size":50,)"
                     R"("previous_page_url":null,"url":{}}}}})",
                     quoted(key), items, quoted(page), quoted(key), quoted(page));
}

std::string campaignRecord::json() const {
  // dateCreated serves for both dates. "errors" is an array even for a campaign without any, where
  // it reads [].
  return fmt::format(
      R"({{"account_sid":{},"age_gated":false,"brand_registration_sid":"BN0123456789abcdef0123456789abcdef",)"
      R"("campaign_id":"CABCDEF","campaign_status":{},"date_created":{},"date_updated":{},)"
      R"("description":"Appointment reminders and replies to customers who texted first.","direct_lending":false,)"
      R"("errors":{},"has_embedded_links":false,"has_embedded_phone":false,"is_externally_registered":false,)"
      R"("message_samples":["Sandbox Plumbing: your visit is confirmed. Reply STOP to opt out."],)"
      R"("messaging_service_sid":{},"mock":false,"sid":{},"us_app_to_person_usecase":"CUSTOMER_CARE",)"
      R"("url":{}}})",
      quoted(accountSid), quoted(status), quoted(dateCreated), quoted(dateCreated), reasonsJson(errors, "description"),
      quoted(serviceSid), quoted(sid),
      quoted("https://messaging.twilio.com/v1/Services/" + serviceSid + "/Compliance/Usa2p/" + sid));
}

std::string campaignList(const std::vector<campaignRecord>& campaigns, std::string_view serviceSid) {
  std::vector<std::string> records;
  for (const auto& c : campaigns) records.push_back(c.json());
  // serviceSid goes only into the list's address; a campaign of another service would still be
  // listed, under its own service's url.
  return v1Page("compliance",
                "https://messaging.twilio.com/v1/Services/" + std::string(serviceSid) + "/Compliance/Usa2p", records);
}

std::string verificationRecord::json() const {
  // The top-level error_code repeats the code of the first reason. Both an absent and an empty
  // list give null, and the test must come before front(), which is undefined on an empty vector.
  const auto firstCode = [&]() -> std::string {
    if (!rejectionReasons || rejectionReasons->empty()) return "null";
    return std::to_string(rejectionReasons->front().code);
  };
  // editAllowed has three states: unset gives null, otherwise true or false. An absent list of
  // reasons gives null but an empty one gives []. rejectionReason is written independently of that
  // list, so a script that wants both must set both.
  return fmt::format(R"({{"account_sid":{},"business_name":"Sandbox Plumbing","date_created":{},"date_updated":{},)"
                     R"("edit_allowed":{},"edit_expiration":{},"error_code":{},)"
                     R"("message_volume":"1,000","rejection_reason":{},"rejection_reasons":{},"sid":{},"status":{},)"
                     R"("tollfree_phone_number_sid":{},"url":{},"use_case_categories":["CUSTOMER_CARE"]}})",
                     quoted(accountSid), quoted(dateCreated), quoted(dateCreated),
                     editAllowed ? (*editAllowed ? "true" : "false") : "null", orNull(editExpiration), firstCode(),
                     orNull(rejectionReason), rejectionReasons ? reasonsJson(*rejectionReasons, "reason") : "null",
                     quoted(sid), quoted(status), quoted(numberSid),
                     quoted("https://messaging.twilio.com/v1/Tollfree/Verifications/" + sid));
}

std::string verificationList(const std::vector<verificationRecord>& verifications) {
  std::vector<std::string> records;
  for (const auto& v : verifications) records.push_back(v.json());
  // This list's address names no account or service, so unlike the other lists it takes nothing
  // but the records.
  return v1Page("verifications", "https://messaging.twilio.com/v1/Tollfree/Verifications", records);
}

}  // namespace fake

}  // namespace twilio
