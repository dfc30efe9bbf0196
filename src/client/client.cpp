/*
 * Turns a method, base, path and parameters into one HTTP exchange and its answer into a record or
 * a worded error. The resource methods go through fetch, which wraps call; call builds the
 * address, takes an answer read ahead if one waits there, else asks the session, and lets judge
 * decide between result, error and another try. fetchMessages runs many reads through the session
 * itself but shares judge. Reads made ahead wait in the impl under their full address, so both
 * sides have to build that address alike. Text from Twilio is scrubbed of the key before it enters
 * an error sentence or a fetched record.
 */
#include "client/client.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <thread>

#include "client/transport.h"
#include "json/reader.h"
#include "text/text.h"
#include "url/url.h"

namespace twilio {

// The function-local static is built on first use and shared from then on, so the reference stays
// valid until the program ends. The last member is a connect policy that turns down addresses
// insideNetwork reports.
const endpoints& twilioEndpoints() {
  static const endpoints twilio{"https://api.twilio.com",
                                "https://messaging.twilio.com",
                                "https://console.twilio.com",
                                "https://www.twilio.com/docs/api/errors/",
                                "",
                                "",
                                std::chrono::milliseconds{30'000},
                                {},
                                [](const ipAddress& a, std::uint16_t) { return !insideNetwork(a); }};
  return twilio;
}

// ---- escaping ---------------------------------------------------------------

std::string formEncode(const params& p) {
  std::string out;
  for (const auto& [name, values] : p) {
    for (const auto& value : values) {
      // Each pair adds at least "=", so a non-empty out means a pair came before. A name with
      // values 1 and 2 is written twice, as A=1&A=2, and a name with no values leaves no trace.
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
// Counts the first attempt too: after a 429 the client waits 1 second, then 2, and reports the
// third 429.
constexpr int maxTries = 3;
// Put in place of the API key SID or secret wherever Twilio's words hold them.
constexpr std::string_view redacted = "[redacted]";

// The code follows where.docs directly, so that address has to end in its own separator.
std::string docsAddress(const endpoints& where, std::int64_t code) { return where.docs + std::to_string(code); }

// The sentence template puts its own point after Twilio's message; dropping one here keeps
// "Invalid number." from ending in two.
std::string_view withoutFinalPoint(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// The members of Twilio's error body that a sentence may show.
struct twilioFault {
  // 0 stands for "no code given": sentence then words the failure by status alone, and judge sets
  // no documentation address.
  std::int64_t Code = 0;
  std::string Message;
};

}  // namespace

template <>
struct json::Record<twilioFault> {
  static constexpr auto fields = std::tuple{field("code", &twilioFault::Code), field("message", &twilioFault::Message)};
};

// The order of the tests matters. An unreachable host has status 0, so it comes first; 401, 403
// and 429 come before the Twilio code because their bodies may carry a code as well, and the more
// specific advice should win. A 403 without a named permission falls through to the code, or to
// the bare status.
std::string sentence(const apiError& e) {
  if (e.Unreachable) return fmt::format("Could not reach {}; try again later. Nothing was sent.", e.Host);
  if (e.Status == 401)
    return "Twilio rejected the Account SID, API key SID and API key secret of the connection bound to the `twilio` "
           "slot (401). A person replaces them in that connection in Team settings -> Connections, or makes a new "
           "key.";
  if (e.Status == 403 && !e.Perm.empty())
    return fmt::format(
        "Twilio refused the request (403): the API key lacks the permission {}. A person adds it to the restricted "
        "key in the Twilio Console.",
        e.Perm);
  if (e.Status == 429)
    return fmt::format("Twilio answered 429 Too Many Requests; tried {} times, nothing was sent. Try again later.",
                       e.Tries);
  if (e.Code != 0)
    return fmt::format("Twilio answered {} with {}: {}. {}", e.Status, e.Code, withoutFinalPoint(e.Message),
                       e.Docs.empty() ? docsAddress(twilioEndpoints(), e.Code) : e.Docs);
  return fmt::format("Twilio answered {}; nothing was changed.", e.Status);
}

// Returns the name of the first offending credential, never its value, or an empty view. The names
// are string literals, so the impl can keep the view for its whole life.
std::string_view withControlCharacter(std::string_view accountSid, std::string_view keySid,
                                      std::string_view keySecret) {
  const auto control = [](std::string_view s) {
    // Where char is signed, bytes from 0x80 up are negative and would pass as below 0x20; the cast
    // keeps UTF-8 text from counting as control characters.
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  };
  if (control(accountSid)) return "accountSid";
  if (control(keySid)) return "apiKeySid";
  if (control(keySecret)) return "apiKeySecret";
  return {};
}

Error unusableCredential(std::string_view name) {
  return Error::refusal(fmt::format(
      "Twilio is not set up: {} holds a control character (a line break, a tab or a NUL, say), which no Twilio "
      "credential has; a person enters it again in the API-key connection bound to the `twilio` slot, in Team "
      "settings -> Connections; nothing was sent.",
      name));
}

namespace {

// "host" and "host:443" are one https authority.
bool sameAuthority(std::string_view a, std::string_view b) {
  const auto bare = [](std::string_view h) {
    if (h.ends_with(":443")) h.remove_suffix(4);
    return text::lower(h);
  };
  return bare(a) == bare(b);
}

// The host named in the sentences of a base's failures.
std::string hostOf(const std::string& root) {
  // A root that does not parse gives an empty name rather than an error.
  const auto parsed = parseUrl(root);
  return parsed ? parsed->hostName : std::string();
}

// A message's address below the account, and what reading it takes.
std::string messageSuffix(std::string_view sid) { return "/Messages/" + pathEscape(sid) + ".json"; }
constexpr std::string_view readMessages = "/twilio/messaging/messages/read";

// The member's sentence goes with every failed call.
Error failure(apiError e) {
  std::string said = sentence(e);
  return Error::api(std::move(e), std::move(said));
}

}  // namespace

// ---- client -----------------------------------------------------------------

namespace {

// Base64 without its padding.
std::string base64(std::string_view bytes, std::string_view alphabet) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k <= n; ++k) out += alphabet[group >> (18 - 6 * k) & 63];
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting bit 0x20 folds A-F onto a-f, so both cases of an escape are read.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

// Where a span from i that spells the secret ends, its bytes written as they
// are or percent-escaped in either case (a blank also as "+"); npos when
// none begins at i.
std::size_t spelled(std::string_view s, std::size_t i, std::string_view secret) {
  for (const char want : secret) {
    if (i >= s.size()) return std::string_view::npos;
    const char c = s[i];
    const int high = c == '%' && i + 2 < s.size() ? hexValue(s[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(s[i + 2]) : -1;
    // The escape is tried first, but one that decodes to another byte still falls to the literal
    // comparison, so a secret that itself contains "%" is found in plain text too.
    if (low >= 0 && (high << 4 | low) == static_cast<unsigned char>(want))
      i += 3;
    else if (c == want || (want == ' ' && c == '+'))
      ++i;
    else
      return std::string_view::npos;
  }
  return i;
}

// s with every span that spells the secret redacted.
void redactSpelled(std::string& s, std::string_view secret, std::string_view with) {
  // This first search leaves s untouched, without a copy, when nothing matches. Otherwise i stops
  // at the first span and end is already set for the loop below.
  std::size_t i = 0, end = std::string_view::npos;
  while (i < s.size() && (end = spelled(s, i, secret)) == std::string_view::npos) ++i;
  if (end == std::string_view::npos) return;
  std::string out = s.substr(0, i);
  while (i < s.size()) {
    if (end != std::string_view::npos) {
      out += with;
      i = end;
    } else {
      out += s[i++];
    }
    // Looking again right after a span means two adjacent copies of the secret are each replaced.
    end = i < s.size() ? spelled(s, i, secret) : std::string_view::npos;
  }
  s = std::move(out);
}

}  // namespace

struct client::impl {
  std::string account;
  std::string keySid;
  std::string keySecret;
  endpoints where;
  http::session session;
  // Set when an exchange gets no answer and not cleared by a later success, so it describes the
  // latest failure, not the latest call.
  std::string diagnosis;
  std::map<std::string, http::answer> ahead;  // by address: the reads made ahead, not yet claimed
  // The credential no call may carry, or empty.
  std::string_view unusable;
  // The Basic Authorization value, the base64 of "keySid:secret", in both
  // alphabets, with its padding and without: an echoed header shows the key.
  std::vector<std::string> encodedKey;
};

namespace {

// A read made ahead for this very GET, once; a redirect is left for the
// call to follow by its own rules.
std::optional<http::answer> takeAhead(std::map<std::string, http::answer>& ahead, http::verb method,
                                      const std::string& url) {
  // Only GETs are read ahead, so a POST to the same address must not take a stored answer.
  if (method != http::verb::get) return std::nullopt;
  const auto it = ahead.find(url);
  if (it == ahead.end()) return std::nullopt;
  http::answer a = std::move(it->second);
  // Erased before the status is looked at: an entry serves one call at most, and a second
  // identical GET goes to the network. A stored failure or 429 is handed over like any other
  // answer.
  ahead.erase(it);
  if (a.reached && a.status >= 300 && a.status < 400) return std::nullopt;
  return a;
}

}  // namespace

client::client(std::string account, std::string keySid, std::string keySecret, endpoints where)
    : sleep([](std::chrono::seconds s) { std::this_thread::sleep_for(s); }) {
  if (where.sleep) sleep = where.sleep;
  // The session and the sleep override are read from where before it is moved into the impl below;
  // moved later, they would see emptied members.
  http::session session(where.caFile, where.connectTo, where.timeout);
  impl_ = std::make_unique<impl>(impl{std::move(account),
                                      std::move(keySid),
                                      std::move(keySecret),
                                      std::move(where),
                                      std::move(session),
                                      {},
                                      {},
                                      {},
                                      {}});
  impl_->unusable = withControlCharacter(impl_->account, impl_->keySid, impl_->keySecret);
  if (!impl_->keySecret.empty()) {
    const std::string pair = impl_->keySid + ":" + impl_->keySecret;
    // Fills the base64 text up to a multiple of four: a pair of 4 bytes leaves remainder 1 and
    // gets "==", 5 bytes get "=", and 6 get none thanks to the outer % 3. In that last case both
    // forms are equal and the search below drops the duplicate.
    const std::string padding((3 - pair.size() % 3) % 3, '=');
    for (const std::string_view alphabet : {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"}) {
      const std::string form = base64(pair, alphabet);
      // The padded form first, so that no "=" is left behind.
      for (const std::string& each : {form + padding, form})
        if (std::find(impl_->encodedKey.begin(), impl_->encodedKey.end(), each) == impl_->encodedKey.end())
          impl_->encodedKey.push_back(each);
    }
  }
}
// Defined here because unique_ptr needs the complete impl to destroy it. A moved-from client has a
// null impl_, so it may only be assigned to or destroyed.
client::~client() = default;
client::client(client&&) noexcept = default;
client& client::operator=(client&&) noexcept = default;

const endpoints& client::where() const { return impl_->where; }
const std::string& client::diagnosis() const { return impl_->diagnosis; }

// Only the account is escaped. The suffix is appended as given, so a caller escapes variable
// segments itself, as messageSuffix does.
std::string client::accountPath(std::string_view suffix) const {
  return "/2010-04-01/Accounts/" + pathEscape(impl_->account) + std::string(suffix);
}

std::string client::errorDocs(std::int64_t code) const { return docsAddress(impl_->where, code); }

// Rewrites s in place. judge applies it to Twilio's error message, fetch and fetchMessages to
// every text of a decoded record.
void client::scrub(std::string& s) const {
  // A proxy or a test server may echo the credentials, the Authorization
  // header or an address with the key in it; no line may show them.
  for (const std::string& form : impl_->encodedKey)
    if (s.find(form) != std::string::npos) s = text::replaceAll(s, form, redacted);
  // An empty credential is skipped, since redactSpelled cannot take one.
  for (const std::string* secret : {&impl_->keySecret, &impl_->keySid})
    if (!secret->empty()) redactSpelled(s, *secret, redacted);
}

// Sorts one answer into "try again" or a final result; t is the number of this try, counted from
// 1. It neither waits nor resends: when again is set, the caller does both. It may move the
// diagnosis out of a, so a is not to be judged twice.
client::judged client::judge(http::answer& a, int t, const std::string& host, std::string_view perm,
                             const std::function<bool(std::string_view)>& fill) {
  const auto failed = [&host](int code) {
    apiError e;
    e.Status = code;
    e.Host = host;
    return e;
  };
  if (!a.reached) {
    impl_->diagnosis = std::move(a.diagnosis);
    apiError e = failed(0);
    e.Unreachable = true;
    // Unreachable covers every transport failure; Unanswered adds the answer's own sent flag, so a
    // caller can tell the two cases apart.
    e.Unanswered = a.sent;
    return {false, failure(std::move(e))};
  }
  if (a.status == 429 && t < maxTries) return {true, {}};
  if (a.status == 429) {
    apiError e = failed(429);
    e.Tries = t;
    return {false, failure(std::move(e))};
  }
  if (a.status < 200 || a.status > 299) {
    apiError e = failed(a.status);
    // The error body is optional help: if it does not decode, Code stays 0 and the failure is told
    // by its status.
    if (twilioFault fault; json::decode(a.body, fault)) {
      e.Code = fault.Code;
      e.Message = std::move(fault.Message);
      scrub(e.Message);
    }
    if (e.Code != 0) e.Docs = errorDocs(e.Code);
    // Kept for every status outside 2xx other than 429, though sentence names the permission only
    // for a 403.
    e.Perm = perm;
    return {false, failure(std::move(e))};
  }
  // Without a fill a 2xx body is ignored. If fill refuses the body, the error keeps its 2xx
  // status, so an error's Status alone does not show that Twilio refused the request.
  if (fill && !fill(a.body)) {
    apiError e = failed(a.status);
    e.Message = notJson;
    return {false, failure(std::move(e))};
  }
  return {false, {}};
}

// Both call and the reads made ahead build their address here; the string is the key of the stored
// answers, so any difference would leave one unclaimed. A GET carries its parameters in the query,
// joined with "&" if the path already has a "?"; for other methods they go to body, and are
// dropped if body is null.
std::string client::address(http::verb method, base b, std::string_view path, const params* p,
                            std::string* body) const {
  std::string url = (b == base::messaging ? impl_->where.messaging : impl_->where.rest) + std::string(path);
  if (p) {
    std::string form = formEncode(*p);
    if (method != http::verb::get) {
      if (body) *body = std::move(form);
    } else if (!form.empty()) {
      url += (url.find('?') == std::string::npos ? "?" : "&") + form;
    }
  }
  return url;
}

outcome client::call(http::verb method, base b, std::string_view path, const params* p, std::string_view perm,
                     const std::function<bool(std::string_view)>& fill) {
  // Checked before anything is built or sent, so a credential with a line break never reaches a
  // header.
  if (!impl_->unusable.empty()) return unusableCredential(impl_->unusable);
  const std::string& root = b == base::messaging ? impl_->where.messaging : impl_->where.rest;
  std::string body;
  const std::string url = address(method, b, path, p, &body);
  const auto parsed = parseUrl(root);
  const std::string host = parsed ? parsed->hostName : std::string();
  // The key goes with a redirect, so one is followed only on Twilio's host.
  const auto sameHost = [&parsed](std::string_view to) {
    const auto target = parseUrl(to);
    return parsed && target && target->scheme == parsed->scheme && sameAuthority(target->host, parsed->host);
  };
  const http::request r{method,   url, body, "application/json", http::credentials{impl_->keySid, impl_->keySecret},
                        sameHost, {}};
  for (int t = 1;; ++t) {
    std::optional<http::answer> a;
    // Only the first try may use a stored answer. A stored 429 therefore counts as try 1, and try
    // 2 goes to the network after the wait.
    if (t == 1) a = takeAhead(impl_->ahead, method, url);
    if (!a) a = impl_->session.exchange(r);
    judged j = judge(*a, t, host, perm, fill);
    if (!j.again) return std::move(j.result);
    // The wait grows with the try: 1 second, then 2. An empty sleep means retrying at once. The
    // loop ends because judge asks for another try only while t is below maxTries.
    if (sleep) sleep(std::chrono::seconds(t));
  }
}

template <class T>
expected<T> client::fetch(http::verb method, base b, std::string_view path, const params* p, std::string_view perm) {
  T record{};
  const outcome done = call(method, b, path, p, perm,
                            [&](std::string_view body) { return static_cast<bool>(json::decode(body, record)); });
  // A body that fails midway may leave record half filled, but it is discarded here with the
  // error.
  if (!done) return done.error();
  json::forEachText(record, [this](std::string& s) { scrub(s); });
  return record;
}

// Sends no credentials and bypasses judge: there is no retry on 429, and an error status comes
// back as a plain answer. When vetted is set, an empty connect policy replaces mayReach, so that
// check does not apply to the address.
mediaAnswer client::head(std::string_view url, const std::function<bool(std::string_view)>& mayFollow, bool vetted) {
  http::answer a = impl_->session.exchange(http::request{
      http::verb::head, url, {}, {}, std::nullopt, mayFollow, vetted ? http::connectPolicy() : impl_->where.mayReach});
  if (!a.reached) impl_->diagnosis = std::move(a.diagnosis);
  return mediaAnswer{a.reached, a.status, std::move(a.contentType), a.contentLength};
}

// ---- resources ----------------------------------------------------------------

namespace {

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

// Only a 429 is retried; call does not repeat a POST after a transport failure, where the message
// may already have been accepted.
expected<message> client::sendMessage(const params& p) {
  return fetch<message>(http::verb::post, base::rest, accountPath("/Messages.json"), &p,
                        "/twilio/messaging/messages/create");
}

expected<message> client::fetchMessage(std::string_view sid) {
  return fetch<message>(http::verb::get, base::rest, accountPath(messageSuffix(sid)), nullptr, readMessages);
}

// Calls each with the index in sids and the message or its error; returning false ends the run.
// Answers to alongside are not passed to each but stored for the later calls that ask for the same
// addresses.
void client::fetchMessages(const std::vector<std::string>& sids,
                           const std::function<bool(std::size_t, expected<message>)>& each,
                           const std::vector<read>& alongside) {
  if (!impl_->unusable.empty()) {
    // Every sid still gets its error, so the caller's bookkeeping per index holds when nothing can
    // be sent.
    for (std::size_t k = 0; k < sids.size(); ++k)
      if (!each(k, unusableCredential(impl_->unusable))) return;
    return;
  }
  // Eight connections at most; on one that multiplexes, 32 reads fill the
  // round trips that eight leave idle. A 429 says Twilio wants fewer.
  constexpr http::session::window inFlight{8, 32};
  const std::string& root = impl_->where.rest;
  const std::string host = hostOf(root);
  // The reads alongside go first, so that they leave with the first window.
  std::vector<std::string> urls;
  urls.reserve(alongside.size() + sids.size());
  for (const auto& r : alongside)
    urls.push_back(address(http::verb::get, r.b, r.path, r.query.empty() ? nullptr : &r.query, nullptr));
  // Positions below this belong to the reads alongside. With two of them, position 2 is sids[0].
  const std::size_t ahead = urls.size();
  for (const auto& sid : sids) urls.push_back(root + accountPath(messageSuffix(sid)));
  // Counted per message, so 429s on one do not use up the tries of another.
  std::vector<int> tries(sids.size(), 0);
  const http::credentials key{impl_->keySid, impl_->keySecret};
  impl_->session.exchangeInOrder(
      urls.size(), inFlight,
      [&](std::size_t k) { return http::request{http::verb::get, urls[k], {}, "application/json", key, {}, {}}; },
      [&](std::size_t at, http::answer&& a) {
        if (at < ahead) {
          impl_->ahead.insert_or_assign(urls[at], std::move(a));
          return http::session::next::proceed;
        }
        const std::size_t k = at - ahead;
        message m{};
        judged j = judge(a, ++tries[k], host, readMessages,
                         [&m](std::string_view body) { return static_cast<bool>(json::decode(body, m)); });
        // tries[k] was already raised for this answer, so the wait is 1 second after the first 429
        // for k and 2 after the second; the third is reported through each.
        if (j.again) {
          if (sleep) sleep(std::chrono::seconds(tries[k]));
          return http::session::next::backOff;
        }
        if (!j.result) return each(k, j.result.error()) ? http::session::next::proceed : http::session::next::stop;
        json::forEachText(m, [this](std::string& text) { scrub(text); });
        return each(k, std::move(m)) ? http::session::next::proceed : http::session::next::stop;
      });
}

client::read client::messagesRead(const params& p, int max) const {
  params first = p;
  // Replaces any PageSize in p with max held between 20 and 1000: 5 asks for 20, 50 for 50, 5000
  // for 1000. A read made ahead is claimed by listMessages only if p and the resulting page size
  // are the same.
  first["PageSize"] = {std::to_string(std::clamp(std::max(max, 1), 20, 1000))};
  return {base::rest, accountPath("/Messages.json"), std::move(first)};
}

// Gathers pages until max messages are held or the pages end. An error on a later page is returned
// alone, and the messages read before it are dropped.
expected<std::vector<message>> client::listMessages(const params& p, int max) {
  max = std::max(max, 1);
  const read first = messagesRead(p, max);
  std::vector<message> messages;
  std::string path = first.path;
  const params* query = &first.query;
  std::set<std::string> followed;
  for (;;) {
    auto page = fetch<messagePage>(http::verb::get, base::rest, path, query, "/twilio/messaging/messages/list");
    if (!page) return page.error();
    // An empty page or a page already read would have the listing ask forever.
    if (page->Messages.empty()) break;
    messages.insert(messages.end(), std::make_move_iterator(page->Messages.begin()),
                    std::make_move_iterator(page->Messages.end()));
    // A next page that is not a path on the same host would carry the key
    // elsewhere; such a page is not followed.
    if (messages.size() >= static_cast<std::size_t>(max) || !page->NextPageURI ||
        !page->NextPageURI->starts_with('/') || !followed.insert(*page->NextPageURI).second)
      break;
    path = std::move(*page->NextPageURI);
    // The next page's address brings its own query; sending the first one again would double the
    // parameters.
    query = nullptr;
  }
  // Pages arrive whole: with max 1500 and pages of 1000, two pages give 2000 messages and the last
  // 500 are cut.
  if (messages.size() > static_cast<std::size_t>(max)) messages.resize(static_cast<std::size_t>(max));
  return messages;
}

client::read client::numbersRead(std::string_view phoneNumber) const {
  // One page of up to 100 numbers is requested, and listNumbers follows no further page. An empty
  // phoneNumber leaves the filter out instead of sending an empty one.
  params p{{"PageSize", {"100"}}};
  if (!phoneNumber.empty()) p["PhoneNumber"] = {std::string(phoneNumber)};
  return {base::rest, accountPath("/IncomingPhoneNumbers.json"), std::move(p)};
}

client::read client::accountRead() const { return {base::rest, accountPath(".json"), {}}; }

client::read client::campaignsRead(std::string_view serviceSid) const {
  return {base::messaging, "/v1/Services/" + pathEscape(serviceSid) + "/Compliance/Usa2p", {}};
}

// Stores the raw answers, errors and 429s included, without judging them; the call that claims one
// does that. The window is as wide as the list, so all reads may be under way together.
void client::readAhead(const std::vector<read>& reads) {
  // The calls themselves refuse such a credential; nothing may carry it.
  if (!impl_->unusable.empty()) return;
  std::vector<std::string> urls;
  urls.reserve(reads.size());
  for (const auto& r : reads)
    urls.push_back(address(http::verb::get, r.b, r.path, r.query.empty() ? nullptr : &r.query, nullptr));
  const http::credentials key{impl_->keySid, impl_->keySecret};
  impl_->session.exchangeInOrder(
      urls.size(), {urls.size(), urls.size()},
      [&](std::size_t k) { return http::request{http::verb::get, urls[k], {}, "application/json", key, {}, {}}; },
      [&](std::size_t k, http::answer&& a) {
        // A newer answer replaces an unclaimed one for the same address.
        impl_->ahead.insert_or_assign(urls[k], std::move(a));
        return http::session::next::proceed;
      });
}

void client::openAhead(base b, http::verb method) {
  impl_->session.openAhead(b == base::messaging ? impl_->where.messaging : impl_->where.rest, method);
}

expected<std::vector<number>> client::listNumbers(std::string_view phoneNumber) {
  // The same builder serves reads made ahead, which is what lets this call find their answer; the
  // account and campaign reads work likewise.
  const read r = numbersRead(phoneNumber);
  auto list = fetch<numberList>(http::verb::get, r.b, r.path, &r.query, "/twilio/phone-numbers/active-numbers/list");
  if (!list) return list.error();
  return std::move(list->IncomingPhoneNumbers);
}

expected<account> client::fetchAccount() {
  const read r = accountRead();
  return fetch<account>(http::verb::get, r.b, r.path, nullptr, "/twilio/iam/accounts/read");
}

expected<balance> client::fetchBalance() {
  // The empty permission makes a 403 fall through to Twilio's own code and message, as no
  // permission can be named.
  return fetch<balance>(http::verb::get, base::rest, accountPath("/Balance.json"), nullptr, "");
}

expected<std::vector<campaign>> client::campaigns(std::string_view serviceSid) {
  const read r = campaignsRead(serviceSid);
  auto list =
      fetch<campaignList>(http::verb::get, r.b, r.path, nullptr, "/twilio/messaging/services/usa2p-campaign/list");
  if (!list) return list.error();
  return std::move(list->Compliance);
}

expected<std::vector<tollFreeVerification>> client::tollFreeVerifications(std::string_view numberSid) {
  // The number is a query parameter, so formEncode escapes it; the path names no account, unlike
  // those built with accountPath.
  const params p{{"TollfreePhoneNumberSid", {std::string(numberSid)}}};
  auto list = fetch<verificationList>(http::verb::get, base::messaging, "/v1/Tollfree/Verifications", &p, "");
  if (!list) return list.error();
  return std::move(list->Verifications);
}

}  // namespace twilio
