/*
 * Answers the fake's requests from one in-memory list of texts, which the constructor seeds and
 * each accepted send lengthens. answer() routes by method and path: media first, then the key
 * check, then the account, number, registration and message resources. create() appends to the
 * list; list() and fetch() read the same entries, and all three shape their output through
 * record(), which shows a text differently right after its creation than on a later read. The key
 * type and registration shape only alter the account, campaign and verification answers. Dates
 * derive from the start time or the message log, so no clock is read here.
 */
#include "account.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "fake/records.h"
#include "json/writer.h"
#include "phone/phone.h"
#include "segments/segments.h"

namespace twilio {

namespace sandbox {
namespace {

using namespace std::chrono_literals;

// Built at start-up from a constexpr SID, so it does not depend on the order in which other files
// initialise their globals.
const std::string accountRoot = "/2010-04-01/Accounts/" + std::string(accountSid);
// This SID belongs to ownNumber and is the only one that verifications() has a record for;
// poolNumberSid belongs to poolNumber.
constexpr std::string_view numberSid = "PNsandbox0000000000000000000000001";
constexpr std::string_view poolNumberSid = "PNsandbox0000000000000000000000002";
constexpr std::string_view campaignSid = "QEsandbox0000000000000000000000001";
constexpr std::string_view verificationSid = "HHsandbox0000000000000000000000001";
constexpr std::string_view logoPath = "/media/logo.png";

// A 1x1 PNG: the media host's one image.
constexpr unsigned char logoPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                                     0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                     0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78,
                                     0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00,
                                     0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// A missing parameter and an empty one both come back as an empty string, so the callers treat
// "To=" just like no To at all.
std::string first(const fake::request& r, std::string_view name) {
  const auto values = r.values(name);
  return values.empty() ? std::string() : values.front();
}

// A message SID that the same request at the same clock always gets, so
// that the sandbox's answers can be compared from run to run.
std::string messageSid(std::string_view seed) {
  // a is the 64-bit FNV-1a hash of the seed; b swaps the roles of its two constants and adds 1,
  // which yields a second, different 64 bits. Unsigned overflow wraps by definition, so the result
  // is the same on every platform.
  std::uint64_t a = 14695981039346656037ull, b = 1099511628211ull;
  for (const char ch : seed) {
    // Plain char may be signed: without the cast, a UTF-8 byte above 0x7F would set the upper bits
    // too, and the SID would differ between platforms.
    const auto c = static_cast<unsigned char>(ch);
    a = (a ^ c) * 1099511628211ull;
    b = (b ^ c) * 14695981039346656037ull + 1;
  }
  // Padding each half to 16 hex digits keeps the SID at 34 characters even when a hash starts with
  // zeros.
  return fmt::format("SM{:016x}{:016x}", a, b);
}

// Twilio's price for a delivered text: 0.0079 a segment.
std::string price(int segments) { return fmt::format("-{:.5f}", 0.0079 * segments); }

// Twilio's milliseconds form of a Messaging v1 time.
std::string v1Time(timePoint t) {
  // Cuts the last character and puts .000Z in its place, so the string must end in Z right after
  // whole seconds: 10:15:00Z becomes 10:15:00.000Z.
  std::string s = rfc3339(t);
  return s.substr(0, s.size() - 1) + ".000Z";
}

}  // namespace

// The match is exact and case-sensitive, and an unknown word gives nullopt for the caller to
// report. A new shape needs its word both here and in registrationWords, which the usage error
// prints.
std::optional<registrationShape> registrationNamed(std::string_view word) {
  static constexpr std::pair<std::string_view, registrationShape> names[] = {
      {"approved", registrationShape::approved},
      {"campaign-suspended", registrationShape::campaignSuspended},
      {"campaign-failed", registrationShape::campaignFailed},
      {"rejected-editable", registrationShape::rejectedEditable},
      {"rejected-expired", registrationShape::rejectedExpired},
      {"rejected-final", registrationShape::rejectedFinal},
      {"rejected-older", registrationShape::rejectedOlder},
  };
  for (const auto& [name, shape] : names)
    if (name == word) return shape;
  return std::nullopt;
}

// The order matters: the five ordinary texts set ordinal_, the two failures are added without
// counting, and the logged texts come last so that they can be checked against the seeded SIDs.
account::account(timePoint start, const std::vector<messageDoc>& logged, keyType key, registrationShape registration)
    : start_(start), key_(key), registration_(registration) {
  const std::string own(ownNumber);
  // These initialisers are positional and follow the field order of struct text. STOP is dated ten
  // minutes before START, so by time the number ends up opted in again.
  texts_ = {
      {"SMsandbox0000000000000000000000011", true, "+14155550100", own, "Status?", "received", 1, 0, start - 50min},
      {"SMsandbox0000000000000000000000012", true, "+12125550187", own,
       "Hi, can someone look at a leaking pipe on Saturday morning?", "received", 1, 0, start - 40min},
      {"SMsandbox0000000000000000000000013", true, "+13125550140", own, "STOP", "received", 1, 0, start - 30min},
      {"SMsandbox0000000000000000000000014", true, "+13125550140", own, "START", "received", 1, 0, start - 20min},
      {"SMsandbox0000000000000000000000001", false, own, "+12125550187",
       "Sandbox Plumbing: your visit on Friday is confirmed. Reply STOP to opt out.", "delivered", 1, 0, start - 26h},
  };
  // The SID of a new text counts the texts before it, the failures below
  // aside, so that the SIDs stay as they were before those were seeded.
  ordinal_ = texts_.size();
  // Twilio leaves error_message null for most carrier failures.
  texts_.push_back({"SMsandbox0000000000000000000000002",
                    false,
                    own,
                    "+12125550187",
                    "Sandbox Plumbing: your invoice is ready. Reply STOP to opt out.",
                    "undelivered",
                    1,
                    0,
                    start - 24h * 10,
                    {},
                    30003});
  // "failed" differs from "undelivered" above in what record() makes of it: this text gets neither
  // a price nor a sent date, the other one gets both.
  texts_.push_back({"SMsandbox0000000000000000000000003",
                    false,
                    own,
                    "+16175550142",
                    "Sandbox Plumbing: we have an opening on Monday. Reply STOP to opt out.",
                    "failed",
                    1,
                    0,
                    start - 24h * 10,
                    {},
                    30007});
  // Only texts that an earlier run really sent join the account, so inbound entries and dry runs
  // are passed over.
  for (const auto& entry : logged) {
    if (entry.Direction != "out" || entry.DryRun) continue;
    // Since texts_ grows inside this loop, the check also drops a SID that the log itself repeats.
    // A duplicate would otherwise be listed twice and push ordinal_ too far.
    if (std::ranges::any_of(texts_, [&](const text& t) { return t.sid == entry.Sid; })) continue;
    // An entry whose time cannot be parsed is kept and dated at the start of the run.
    const auto created = parseRfc3339(entry.Created);
    // A text logged under the service went out from the pool's number.
    const bool viaService = entry.From == serviceSid;
    texts_.push_back({entry.Sid, false, viaService ? std::string(poolNumber) : entry.From, entry.To, entry.Body,
                      "delivered", static_cast<int>(std::max<std::int64_t>(entry.Segments, 1)),
                      static_cast<int>(entry.Media), created ? *created : start,
                      viaService ? std::string(serviceSid) : std::string()});
    // Counting logged texts keeps SIDs distinct across chained runs with a fixed clock: the first
    // send uses ordinal 5, and the next run, with that text in its log, begins at 6, just as a
    // second send in the same run would.
    ++ordinal_;
  }
}

// nullopt means that no route matched, or that fetch() found no such text.
std::optional<fake::answer> account::answer(const fake::request& r) {
  // Handled before the key check, so a media URL works without credentials. Every path under
  // /media/ ends here, with a 404 for anything but the logo.
  if (r.path.starts_with("/media/")) {
    fake::answer a;
    a.contentType = "text/plain";
    a.status = 404;
    a.body = "not found";
    if ((r.method == "GET" || r.method == "HEAD") && r.path == logoPath) {
      a.status = 200;
      a.contentType = "image/png";
      // The length is given explicitly because the image contains zero bytes, which would end a C
      // string early.
      a.body.assign(reinterpret_cast<const char*>(logoPng), sizeof logoPng);
    }
    return a;
  }
  // Comes before the routes below, so a wrong key gets 401 even on a path that does not exist.
  if (r.user != apiKeySid || r.password != apiKeySecret) return fake::twilioError(401, 20003, "Authenticate");

  // A Standard key gets the same status and code here as a wrong key does, so this answer alone
  // cannot tell the two apart; the balance below still answers it.
  if (r.method == "GET" && r.path == accountRoot + ".json") {
    // A Standard key may use every resource but the account itself and keys.
    if (key_ == keyType::standard) return fake::twilioError(401, 20003, "Authenticate");
    return fake::json(200, fake::accountRecord{std::string(accountSid), "Sandbox Plumbing", "Full", "active"}.json());
  }
  if (r.method == "GET" && r.path == accountRoot + "/Balance.json")
    return fake::json(200, fake::balanceRecord("20.00", "USD", accountSid));
  if (r.method == "GET" && r.path == accountRoot + "/IncomingPhoneNumbers.json") {
    // Without the filter both numbers are listed; with it, only an exact match, so a number the
    // account does not own gives an empty list rather than an error.
    const std::string wanted = first(r, "PhoneNumber");
    std::vector<fake::numberRecord> numbers;
    for (const auto& [sid, phone] : {std::pair{numberSid, ownNumber}, std::pair{poolNumberSid, poolNumber}})
      if (wanted.empty() || wanted == phone)
        numbers.push_back({.sid = std::string(sid),
                           .accountSid = std::string(accountSid),
                           .phoneNumber = std::string(phone),
                           .mms = true});
    return fake::json(200, fake::numberList(numbers, accountSid));
  }
  // The service SID is part of the compared path, so another service's campaigns fall through to
  // nullopt.
  if (r.method == "GET" && r.path == "/v1/Services/" + std::string(serviceSid) + "/Compliance/Usa2p")
    return fake::json(200, campaigns());
  if (r.method == "GET" && r.path == "/v1/Tollfree/Verifications")
    return fake::json(200, verifications(first(r, "TollfreePhoneNumberSid")));
  if (r.method == "POST" && r.path == accountRoot + "/Messages.json") return create(r);
  if (r.method == "GET" && r.path == accountRoot + "/Messages.json") return list(r);
  // The trailing slash keeps the list path, Messages.json, from matching this prefix.
  const std::string messages = accountRoot + "/Messages/";
  // The prefix ends in a slash and the suffix starts with a dot, so they cannot overlap and the
  // length below cannot wrap. What follows the prefix loses the 5 characters of ".json":
  // "SM1.json" gives "SM1". A deeper path such as "SM1/Media.json" gives "SM1/Media", which
  // matches no text.
  if (r.method == "GET" && r.path.starts_with(messages) && r.path.ends_with(".json"))
    return fetch(std::string_view(r.path).substr(messages.size(), r.path.size() - messages.size() - 5));
  return std::nullopt;
}

// Twilio's own checks of a new message, the ones a member can run into.
fake::answer account::create(const fake::request& r) {
  // The checks run in a fixed order and the first that fails decides the error code. A refused
  // request stores nothing and uses up no ordinal.
  const std::string to = first(r, "To"), from = first(r, "From"), service = first(r, "MessagingServiceSid");
  const std::string body = first(r, "Body");
  const auto media = r.values("MediaUrl");
  if (to.empty()) return fake::twilioError(400, 21604, "A 'To' phone number is required.");
  // A service takes precedence: once it is named, From is neither required nor checked, and the
  // sender is set further down.
  if (!service.empty() && service != serviceSid)
    return fake::twilioError(400, 21705, "The Messaging Service Sid " + service + " is invalid.");
  if (service.empty() && from.empty()) return fake::twilioError(400, 21603, "A 'From' phone number is required.");
  if (service.empty() && from != ownNumber && from != poolNumber)
    return fake::twilioError(400, 21606,
                             "The From phone number " + from +
                                 " is not a valid, SMS-capable inbound phone number or short code for your account.");
  // Either part is enough, so a text with media and no body passes.
  if (body.empty() && media.empty()) return fake::twilioError(400, 21602, "Message body is required.");

  // The start time stays the same for the whole run, so the ordinal is what gives two identical
  // sends different SIDs. It is increased here, after all checks have passed.
  std::string seed = fmt::format("{}\n{}\n{}\n{}\n{}", to, body, start_.seconds, start_.nanos, ordinal_++);
  for (const auto& m : media) seed += "\n" + m;
  // The service picks its sender after the create: the pool's local number.
  const std::string sender = service.empty() ? from : std::string(poolNumber);
  // Stored as delivered at once; the create answer hides this because record() is told that the
  // text is new. The segment count takes into account whether the sender is toll-free.
  text t{messageSid(seed),
         false,
         sender,
         to,
         body,
         "delivered",
         segments(body, isTollFree(sender)).count,
         static_cast<int>(media.size()),
         start_,
         service};
  // Keeps a text with media and an empty body at one segment or more, so its later price is never
  // zero.
  t.segments = std::max(t.segments, 1);
  texts_.push_back(t);
  return fake::json(201, record(t, true));
}

// The filters combine, and an empty one matches everything. Filtering comes first, then sorting,
// then the cut to the page size, so the page holds the newest matches.
fake::answer account::list(const fake::request& r) const {
  const std::string to = first(r, "To"), from = first(r, "From"), since = first(r, "DateSent>");
  // Without a parsed date there is no lower bound. The bound is inclusive: a text created exactly
  // at that time stays in.
  const auto sinceDay = parseDate(since);
  std::size_t pageSize = 50;
  // atoi gives 0 for an absent or non-numeric size, so such values, like negative ones, leave the
  // default of 50.
  if (const auto n = std::atoi(first(r, "PageSize").c_str()); n > 0) pageSize = static_cast<std::size_t>(n);

  // These pointers stay valid because nothing is added to texts_ while the list is built.
  std::vector<const text*> found;
  for (const auto& t : texts_) {
    if (!to.empty() && t.to != to) continue;
    if (!from.empty() && t.from != from) continue;
    if (sinceDay && t.created < *sinceDay) continue;
    found.push_back(&t);
  }
  // Newest first, as Twilio lists them.
  std::ranges::stable_sort(found, [](const text* a, const text* b) { return a->created > b->created; });
  // Texts sent in one run all carry the start time, so the stable sort leaves them in sending
  // order, and the cut drops the last of them first.
  if (found.size() > pageSize) found.resize(pageSize);
  std::vector<std::string> records;
  for (const text* t : found) records.push_back(record(*t, false));
  return fake::json(200, fake::listPage("messages", accountRoot + "/Messages.json", records, std::nullopt,
                                        static_cast<int>(pageSize)));
}

std::optional<fake::answer> account::fetch(std::string_view sid) const {
  for (const auto& t : texts_)
    if (t.sid == sid) return fake::json(200, record(t, false));
  return std::nullopt;
}

// The record starts out verified and only the two campaign shapes change it, so the rejected
// shapes, which concern the toll-free number, still show a verified campaign.
std::string account::campaigns() const {
  fake::campaignRecord c{.sid = std::string(campaignSid),
                         .serviceSid = std::string(serviceSid),
                         .accountSid = std::string(accountSid),
                         .status = "VERIFIED",
                         .dateCreated = rfc3339(start_ - 24h * 30)};
  if (registration_ == registrationShape::campaignSuspended) c.status = "SUSPENDED";
  if (registration_ == registrationShape::campaignFailed) {
    c.status = "FAILED";
    c.errors = {{30886, "Invalid Campaign Description"}, {30893, "Inconsistency between Sample Message and Use-case"}};
  }
  return fake::campaignList({c}, serviceSid);
}

// Only the toll-free number has a verification. Any other SID, or none, gets an empty list and not
// an error.
std::string account::verifications(std::string_view numberSidAsked) const {
  std::vector<fake::verificationRecord> found;
  if (numberSidAsked != numberSid) return fake::verificationList(found);
  fake::verificationRecord v{.sid = std::string(verificationSid),
                             .accountSid = std::string(accountSid),
                             .numberSid = std::string(numberSid),
                             .status = "TWILIO_APPROVED",
                             .dateCreated = rfc3339(start_ - 24h * 20)};
  const fake::reasonRecord optIn{30513, "Opt-in not sufficient: Language Unclear"};
  // Each case fills in only the details of its rejection; the status is set once, after the
  // switch. The approved and campaign shapes take the default and leave the record as it is.
  switch (registration_) {
    case registrationShape::rejectedEditable:
      v.rejectionReasons = {optIn, {30511, "Verbal consent script must be provided"}};
      v.editAllowed = true;
      v.editExpiration = v1Time(start_ + 24h * 14);
      break;
    // Differs from the editable case in its window, which closed a day before the start although
    // editing is still marked as allowed; a reader has to compare the date.
    case registrationShape::rejectedExpired:
      v.rejectionReasons = {optIn};
      v.editAllowed = true;
      v.editExpiration = v1Time(start_ - 24h);
      break;
    case registrationShape::rejectedFinal:
      v.rejectionReasons = {{30464, "Disallowed: Cryptocurrency"}};
      v.editAllowed = false;
      break;
    // Sets the single reason and no list, so a reader must cope without codes and without edit
    // details.
    case registrationShape::rejectedOlder:
      v.rejectionReason = optIn.text;
      break;
    default:
      break;
  }
  if (v.editAllowed || v.rejectionReason) {
    v.status = "TWILIO_REJECTED";
    // Copies the first listed reason into the older field, so the editable shape shows the opt-in
    // text in both. front() is valid because each list set above has at least one entry.
    if (v.rejectionReasons && !v.rejectionReason) v.rejectionReason = v.rejectionReasons->front().text;
  }
  found.push_back(v);
  return fake::verificationList(found);
}

// An undelivered text is still priced. Three segments give "-0.02370", from 0.0079 times 3 with
// five decimals.
std::string account::record(const text& t, bool justCreated) const {
  // Twilio prices a text once it left, but not one that failed.
  const bool priced = !t.inbound && !justCreated && t.status != "failed";
  fake::messageRecord m;
  m.sid = t.sid;
  m.accountSid = accountSid;
  m.direction = t.inbound ? "inbound" : "outbound-api";
  // A service send names no sender until the service has picked one.
  m.from = justCreated && !t.service.empty() ? std::nullopt : std::optional<std::string>(t.from);
  m.to = t.to;
  m.body = t.body;
  // The stored status shows only on later reads; the create answer says "queued" for a plain
  // sender and "accepted" for a service.
  m.status = !justCreated ? t.status : t.service.empty() ? "queued" : "accepted";
  if (!t.service.empty()) m.messagingServiceSid = t.service;
  m.numSegments = std::to_string(t.segments);
  m.numMedia = std::to_string(t.media);
  if (priced) m.price = price(t.segments);
  m.errorCode = t.errorCode;
  m.dateCreated = fake::rfc2822(t.created);
  // An outbound text counts as sent five seconds after its creation, an inbound one at once. New
  // and failed texts get no sent date, and the update time below then falls back to the creation
  // time.
  if (!justCreated && t.status != "failed") m.dateSent = fake::rfc2822(t.inbound ? t.created : t.created + 5s);
  m.dateUpdated = m.dateSent.value_or(m.dateCreated);
  return m.json();
}

}  // namespace sandbox

}  // namespace twilio
