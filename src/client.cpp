/*
 * Talks to Twilio's REST and messaging hosts over one HTTP session. The resource methods build a
 * path and parameters and hand them to client::call, which encodes them, signs in with the API
 * key, repeats after a 429 and returns either nothing or an apiError; apiError::sentence later
 * words that error for a person. Media checks go through head instead, without the key. The time
 * helpers bring the date formats in Twilio's answers to one form. When a host is not reached, the
 * transport's explanation stays in diagnosis until the next such failure.
 */
#include "client.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <thread>

#include "client_transport.h"

const endpoints& twilioEndpoints() {
  static const endpoints twilio{"https://api.twilio.com", "https://messaging.twilio.com",
                                "https://console.twilio.com", "https://www.twilio.com/docs/api/errors/", ""};
  return twilio;
}

// ---- escaping ---------------------------------------------------------------

namespace {

// Compares ranges instead of calling isalnum, so neither the locale nor a negative char changes
// the answer.
bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

void percent(std::string& out, char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // A char may be signed, and a byte above 127 would then give a negative index. As 195 the byte
  // 0xC3 gives digits 12 and 3, so "%C3".
  const auto b = static_cast<unsigned char>(c);
  out += '%';
  out += hex[b >> 4];
  out += hex[b & 15];
}

// Go's url.QueryEscape.
std::string queryEscape(std::string_view s) {
  std::string out;
  // Works byte by byte, so a UTF-8 "é" becomes "%C3%A9". A space becomes "+" and a real plus
  // "%2B", which keeps the two apart.
  for (char c : s) {
    if (unreserved(c)) out += c;
    else if (c == ' ') out += '+';
    else percent(out, c);
  }
  return out;
}

}  // namespace

// A slash is not among the kept characters, so "a/b" becomes "a%2Fb" and stays one segment of the
// path.
std::string pathEscape(std::string_view segment) {
  // Go keeps the sub-delimiters that carry no meaning inside one segment.
  constexpr std::string_view kept = "$&+:=@";
  std::string out;
  for (char c : segment) {
    if (unreserved(c) || kept.find(c) != std::string_view::npos) out += c;
    else percent(out, c);
  }
  return out;
}

std::string formEncode(const params& p) {
  std::string out;
  for (const auto& [name, values] : p) {
    // A name is repeated for each of its values: a with 1 and 2 gives "a=1&a=2". A name without
    // values is left out.
    for (const auto& value : values) {
      if (!out.empty()) out += '&';
      out += queryEscape(name);
      out += '=';
      out += queryEscape(value);
    }
  }
  return out;
}

// ---- errors -----------------------------------------------------------------

namespace {

constexpr std::string_view notJson = "an answer that is not JSON";
constexpr int maxTries = 3;

std::string docsAddress(const endpoints& where, std::int64_t code) { return where.docs + std::to_string(code); }

std::string_view withoutFinalPoint(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// The members of Twilio's error body that a sentence may show.
struct twilioFault {
  int Code = 0;
  std::string Message;
};

}  // namespace

template <>
struct json::Record<twilioFault> {
  static constexpr auto fields =
      std::tuple{field("code", &twilioFault::Code), field("message", &twilioFault::Message)};
};

// The order matters: an unreachable host has no status to report, and a 403 without a permission
// name must fall through to Twilio's code or the bare status.
std::string apiError::sentence() const {
  if (Unreachable) return fmt::format("Could not reach {}; try again later. Nothing was sent.", Host);
  if (Status == 401)
    return "Twilio rejected the Account SID, API key SID and API key secret of the connection bound to the `twilio` "
           "slot (401). A person replaces them in that connection in Team settings -> Connections, or makes a new "
           "key.";
  if (Status == 403 && !Perm.empty())
    return fmt::format(
        "Twilio refused the request (403): the API key lacks the permission {}. A person adds it to the restricted "
        "key in the Twilio Console.",
        Perm);
  if (Status == 429)
    return fmt::format("Twilio answered 429 Too Many Requests; tried {} times, nothing was sent. Try again later.",
                       Tries);
  if (Code != 0)
    return fmt::format("Twilio answered {} with {}: {}. {}", Status, Code, withoutFinalPoint(Message),
                       Docs.empty() ? docsAddress(twilioEndpoints(), Code) : Docs);
  return fmt::format("Twilio answered {}; nothing was changed.", Status);
}

// ---- times ------------------------------------------------------------------

namespace {

// Setting bit 0x20 folds ASCII case: 'M' (0x4D) and 'm' (0x6D) both give 0x6D. This is exact as
// long as one side holds only letters, as the name tables below do.
bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

template <std::size_t N>
int nameIndex(const std::array<std::string_view, N>& names, std::string_view s) {
  for (std::size_t i = 0; i < N; ++i)
    if (sameLetters(names[i], s)) return static_cast<int>(i);
  return -1;
}

constexpr std::array<std::string_view, 7> dayNames{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> monthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the text left to right; every step fails the whole reading once
// one fails.
class reader {
 public:
  explicit reader(std::string_view s) : s_(s) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && s_.empty(); }
  std::string_view rest() const { return s_; }

  reader& literal(std::string_view l) {
    // substr cuts at the end of the text, so a text that is too short compares unequal and fails
    // the reading.
    if (ok_ && s_.substr(0, l.size()) == l) s_.remove_prefix(l.size());
    else ok_ = false;
    return *this;
  }
  reader& number(std::size_t width, int& out) {
    // The digits are checked first because from_chars alone would take a minus sign or stop early:
    // "-5" and "5:" both fail at width 2. On failure out is left as it was.
    if (!ok_ || s_.size() < width ||
        !std::all_of(s_.begin(), s_.begin() + width, [](char c) { return c >= '0' && c <= '9'; })) {
      ok_ = false;
      return *this;
    }
    std::from_chars(s_.data(), s_.data() + width, out);
    s_.remove_prefix(width);
    return *this;
  }
  template <std::size_t N>
  reader& name(const std::array<std::string_view, N>& names, int& out) {
    out = ok_ && s_.size() >= 3 ? nameIndex(names, s_.substr(0, 3)) : -1;
    if (out < 0) ok_ = false;
    else s_.remove_prefix(3);
    return *this;
  }

 private:
  std::string_view s_;
  bool ok_ = true;
};

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

// A numeric zone, ±hhmm, in seconds east of UTC.
std::optional<int> numericZone(std::string_view z) {
  int hours = 0, minutes = 0;
  // A zone shorter than two characters gives an empty reader, which fails; done() is tested first
  // below, so z[0] is not read from an empty zone.
  reader r(z.size() > 1 ? z.substr(1) : std::string_view());
  r.number(2, hours).number(2, minutes);
  if (!r.done() || (z[0] != '+' && z[0] != '-') || hours > 24 || minutes > 59) return std::nullopt;
  // "+0530" gives 19800 and "-0700" gives -25200.
  return (z[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
}

// A zone abbreviation as Go reads one: its offset is unknown, so it counts
// as UTC, except "GMT" followed by a signed number of hours.
std::optional<int> namedZone(std::string_view z) {
  if (z.size() > 3 && z.substr(0, 3) == "GMT") {
    const std::string_view hours = z.substr(3);
    int n = 0;
    if (hours.size() < 2 || hours.size() > 3 || (hours[0] != '+' && hours[0] != '-')) return std::nullopt;
    const auto [end, ec] = std::from_chars(hours.data() + 1, hours.data() + hours.size(), n);
    if (ec != std::errc() || end != hours.data() + hours.size() || n > 23) return std::nullopt;
    return (hours[0] == '-' ? -1 : 1) * n * 3600;
  }
  // These two contain lower-case letters and would fail the upper-case test below.
  if (z == "ChST" || z == "MeST") return 0;
  const auto upper = static_cast<std::size_t>(std::find_if_not(z.begin(), z.end(), isUpper) - z.begin());
  if (upper != z.size()) return std::nullopt;
  // Beyond "WITA" the shape alone decides: three capitals, or four or five that end in T. "CEST"
  // passes as offset 0, "CESX" does not.
  if (upper == 3 || (upper == 4 && (z[3] == 'T' || z == "WITA")) || (upper == 5 && z[4] == 'T')) return 0;
  return std::nullopt;
}

// "Mon, 02 Jan 2006 15:04:05 -0700", or with a zone abbreviation.
std::optional<timePoint> rfc1123(std::string_view s) {
  // Declared without values and set only while the reading succeeds, so nothing may use them
  // before the ok() check.
  int weekday, day, month, year, hour, minute, second;
  reader r(s);
  r.name(dayNames, weekday).literal(", ").number(2, day).literal(" ").name(monthNames, month).literal(" ");
  r.number(4, year).literal(" ").number(2, hour).literal(":").number(2, minute).literal(":").number(2, second);
  r.literal(" ");
  if (!r.ok() || r.rest().empty()) return std::nullopt;
  const std::string_view zone = r.rest();
  const auto offset = zone[0] == '+' || zone[0] == '-' ? numericZone(zone) : namedZone(zone);
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month + 1)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  // date.ok() refuses days that a month lacks, such as 30 Feb. A leap second written as :60 is
  // refused too.
  if (!offset || !date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // The offset counts east of UTC and is therefore subtracted: 15:04:05 -0700 is 22:04:05 UTC.
  return sys_days{date} + hours{hour} + minutes{minute} + seconds{second} - seconds{*offset};
}

}  // namespace

std::optional<timePoint> twilioTime(std::string_view s) {
  // An RFC 3339 time starts with a digit, fails at the weekday name and goes on to the second
  // parser.
  if (auto t = rfc1123(s)) return t;
  return parseRfc3339(s);
}

std::string isoTime(std::string_view s) {
  // A text in neither format comes back unchanged, so callers can show it without a check of their
  // own.
  if (auto t = twilioTime(s)) return rfc3339(*t);
  return std::string(s);
}

// ---- message readings -------------------------------------------------------

std::string message::date() const {
  if (DateSent && !DateSent->empty()) return isoTime(*DateSent);
  return isoTime(DateCreated);
}

// Reads NumMedia as a leading number and ignores what follows: " 2x" gives 2. An empty text, one
// without digits and one too large for an int give 0.
int message::media() const {
  std::string_view s = NumMedia;
  while (!s.empty() && std::string_view(" \t\n\r\v\f").find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  const bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  // from_chars accepts a minus sign itself, so without this test "--5" would be read as 5.
  if (s.empty() || s.front() < '0' || s.front() > '9') return 0;
  int n = 0;
  if (std::from_chars(s.data(), s.data() + s.size(), n).ec != std::errc()) return 0;
  return negative ? -n : n;
}

std::int64_t message::code() const { return ErrorCode.value_or(0); }

// Whatever does not start with "inbound" counts as outgoing, an empty Direction included.
bool message::out() const { return !text::startsWith(Direction, "inbound"); }

// ---- client -----------------------------------------------------------------

struct client::impl {
  std::string account;
  std::string keySid;
  std::string keySecret;
  endpoints where;
  http::session session;
  std::string diagnosis;
};

client::client(std::string account, std::string keySid, std::string keySecret, endpoints where)
    : sleep([](std::chrono::seconds s) { std::this_thread::sleep_for(s); }) {
  // Braced initialisers run left to right, so `where` is already moved from when the session is
  // built. The path is copied out first.
  std::string caFile = where.caFile;
  impl_ = std::make_unique<impl>(impl{std::move(account), std::move(keySid), std::move(keySecret), std::move(where),
                                      http::session(std::move(caFile)), {}});
}
// Defaulted here, where impl is complete: unique_ptr cannot destroy an incomplete type.
client::~client() = default;
client::client(client&&) noexcept = default;
client& client::operator=(client&&) noexcept = default;

const endpoints& client::where() const { return impl_->where; }
const std::string& client::diagnosis() const { return impl_->diagnosis; }

std::string client::accountPath(std::string_view suffix) const {
  return "/2010-04-01/Accounts/" + pathEscape(impl_->account) + std::string(suffix);
}

std::string client::errorDocs(std::int64_t code) const { return docsAddress(impl_->where, code); }

std::optional<apiError> client::call(std::string_view method, base b, std::string_view path, const params* p,
                                     std::string_view perm, const std::function<bool(std::string_view)>& fill) {
  const std::string& root = b == base::messaging ? impl_->where.messaging : impl_->where.rest;
  std::string url = root + std::string(path);
  std::string body;
  if (p) {
    std::string form = formEncode(*p);
    // A GET carries its parameters in the URL, other methods in the body. The separator depends on
    // whether the path already has a query.
    if (method != "GET") body = std::move(form);
    else if (!form.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + form;
  }
  const http::request r{method, url, body, "application/json", http::credentials{impl_->keySid, impl_->keySecret}};

  const std::string host = http::hostName(root);
  auto failed = [&host](int status) {
    apiError e;
    e.Status = status;
    e.Host = host;
    return e;
  };
  for (int t = 1;; ++t) {
    http::answer a = impl_->session.exchange(r);
    // A lost connection ends the call at once. Repeating a POST whose answer was lost could send
    // the same text twice.
    if (!a.reached) {
      impl_->diagnosis = std::move(a.diagnosis);
      apiError e = failed(0);
      e.Unreachable = true;
      return e;
    }
    if (a.status == 429 && t < maxTries) {
      // Waits 1 second after the first 429 and 2 after the second; the third is returned with
      // Tries at 3. An empty sleep function skips the wait.
      if (sleep) sleep(std::chrono::seconds(t));
      continue;
    }
    if (a.status == 429) {
      apiError e = failed(429);
      e.Tries = t;
      return e;
    }
    if (a.status < 200 || a.status > 299) {
      apiError e = failed(a.status);
      if (twilioFault fault; !json::decode(a.body, fault)) {
        e.Code = fault.Code;
        e.Message = std::move(fault.Message);
      }
      if (e.Code != 0) e.Docs = errorDocs(e.Code);
      e.Perm = perm;
      return e;
    }
    if (fill && !fill(a.body)) {
      apiError e = failed(a.status);
      e.Message = notJson;
      return e;
    }
    return std::nullopt;
  }
}

mediaAnswer client::head(std::string_view url) {
  // The address is the caller's and may lie on a host other than Twilio's, so the request carries
  // no credentials. The status is returned as it is, for the caller to judge.
  http::answer a = impl_->session.exchange(http::request{"HEAD", url, {}, {}, std::nullopt});
  if (!a.reached) impl_->diagnosis = std::move(a.diagnosis);
  return mediaAnswer{a.reached, a.status, std::move(a.contentType), a.contentLength};
}

// ---- resources --------------------------------------------------------------

namespace {

// Twilio wraps its lists in an object under a named key. These structs mirror that wrapper for
// decoding, and callers get the inner vector.
struct numberList {
  std::vector<number> IncomingPhoneNumbers;
};
struct campaignList {
  std::vector<campaign> Compliance;
};
struct verificationList {
  std::vector<tollFreeVerification> Verifications;
};

}  // namespace

template <>
struct json::Record<numberList> {
  static constexpr auto fields = std::tuple{field("incoming_phone_numbers", &numberList::IncomingPhoneNumbers)};
};
template <>
struct json::Record<campaignList> {
  static constexpr auto fields = std::tuple{field("compliance", &campaignList::Compliance)};
};
template <>
struct json::Record<verificationList> {
  static constexpr auto fields = std::tuple{field("verifications", &verificationList::Verifications)};
};

reply<message> client::sendMessage(const params& p) {
  reply<message> r;
  // The permission name is not sent to Twilio; it is what a 403's sentence tells a person to add
  // to the key.
  r.error = call("POST", base::rest, accountPath("/Messages.json"), &p, "/twilio/messaging/messages/create", r.value);
  return r;
}

reply<message> client::fetchMessage(std::string_view sid) {
  reply<message> r;
  r.error = call("GET", base::rest, accountPath("/Messages/" + pathEscape(sid) + ".json"), nullptr,
                 "/twilio/messaging/messages/read", r.value);
  return r;
}

reply<std::vector<message>> client::listMessages(const params& p, int max) {
  max = std::max(max, 1);
  params first = p;
  // The page size stays between 20 and 1000: a max of 5 asks for 20 and is cut at the end, while
  // 3000 takes three full pages.
  first["PageSize"] = {std::to_string(std::clamp(max, 20, 1000))};
  reply<std::vector<message>> r;
  std::string path = accountPath("/Messages.json");
  const params* query = &first;
  for (;;) {
    messagePage page;
    r.error = call("GET", base::rest, path, query, "/twilio/messaging/messages/list", page);
    // Messages from earlier pages stay in r.value beside the error.
    if (r.error) break;
    r.value.insert(r.value.end(), std::make_move_iterator(page.Messages.begin()),
                   std::make_move_iterator(page.Messages.end()));
    // A next page that is not a path on the same host would carry the key
    // elsewhere; such a page is not followed.
    if (r.value.size() >= static_cast<std::size_t>(max) || !page.NextPageURI ||
        !text::startsWith(*page.NextPageURI, "/"))
      break;
    path = std::move(*page.NextPageURI);
    // The next page's address already holds the filters and the page size, so the parameters must
    // not be added again.
    query = nullptr;
  }
  if (r.value.size() > static_cast<std::size_t>(max)) r.value.resize(static_cast<std::size_t>(max));
  return r;
}

reply<std::vector<number>> client::listNumbers(std::string_view phoneNumber) {
  params p{{"PageSize", {"100"}}};
  // An empty number leaves the filter out, which lists the account's numbers whatever they are.
  if (!phoneNumber.empty()) p["PhoneNumber"] = {std::string(phoneNumber)};
  numberList list;
  reply<std::vector<number>> r;
  r.error = call("GET", base::rest, accountPath("/IncomingPhoneNumbers.json"), &p,
                 "/twilio/phone-numbers/active-numbers/list", list);
  r.value = std::move(list.IncomingPhoneNumbers);
  return r;
}

reply<account> client::fetchAccount() {
  reply<account> r;
  r.error = call("GET", base::rest, accountPath(".json"), nullptr, "/twilio/iam/accounts/read", r.value);
  return r;
}

reply<balance> client::fetchBalance() {
  reply<balance> r;
  r.error = call("GET", base::rest, accountPath("/Balance.json"), nullptr, "", r.value);
  return r;
}

reply<std::vector<campaign>> client::campaigns(std::string_view serviceSid) {
  campaignList list;
  reply<std::vector<campaign>> r;
  r.error = call("GET", base::messaging, "/v1/Services/" + pathEscape(serviceSid) + "/Compliance/Usa2p", nullptr,
                 "/twilio/messaging/services/usa2p-campaign/list", list);
  r.value = std::move(list.Compliance);
  return r;
}

reply<std::vector<tollFreeVerification>> client::tollFreeVerifications(std::string_view numberSid) {
  const params p{{"TollfreePhoneNumberSid", {std::string(numberSid)}}};
  verificationList list;
  reply<std::vector<tollFreeVerification>> r;
  // No permission name is given, so a 403 gets the sentence for its code or bare status;
  // registrationLines turns it into a line of its own.
  r.error = call("GET", base::messaging, "/v1/Tollfree/Verifications", &p, "", list);
  r.value = std::move(list.Verifications);
  return r;
}
