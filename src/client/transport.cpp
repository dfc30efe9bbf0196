#include "client/transport.h"

#include "client/curl_lib.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>

namespace http {
namespace {

constexpr long maxRedirects = 10;  // as many as Go's default client follows
constexpr const char* systemCaDir = "/etc/ssl/certs";
constexpr const char* userAgent = "twilio-plugin/" TWILIO_PLUGIN_VERSION;

struct easyDeleter {
  void operator()(CURL* h) const { curlLibrary()->easy_cleanup(h); }
};
using easyHandle = std::unique_ptr<CURL, easyDeleter>;

struct listDeleter {
  void operator()(curl_slist* l) const { curlLibrary()->slist_free_all(l); }
};
using headerList = std::unique_ptr<curl_slist, listDeleter>;

CURLcode globalInit(const curlLib& curl) {
  static const CURLcode rc = curl.global_init(CURL_GLOBAL_DEFAULT);
  return rc;
}

// Sets options one after another and keeps the first failure, so that a
// request that cannot be built is never sent half-configured.
class options {
 public:
  explicit options(CURL* h) : h_(h) {}
  template <class V>
  options& set(CURLoption o, V v) {
    if (rc_ == CURLE_OK) rc_ = curlLibrary()->easy_setopt(h_, o, v);
    return *this;
  }
  CURLcode result() const { return rc_; }
  void fail(CURLcode rc) {
    if (rc_ == CURLE_OK) rc_ = rc;
  }

 private:
  CURL* h_;
  CURLcode rc_ = CURLE_OK;
};

struct bodySink {
  std::string& body;
  bool cut = false;
};

// Stops the transfer at maxBody: a short count makes libcurl end it with
// CURLE_WRITE_ERROR, which `answered` reads as a complete, cut answer.
size_t onBody(char* data, size_t, size_t n, void* user) {
  auto& sink = *static_cast<bodySink*>(user);
  const size_t room = maxBody - sink.body.size();
  if (n > room) {
    sink.body.append(data, room);
    sink.cut = true;
    return 0;
  }
  sink.body.append(data, n);
  return n;
}

// The one place that decides what a libcurl result means for the caller:
// an answer to read, or no answer at all.
bool answered(CURLcode rc, bool cut, long status) {
  switch (rc) {
    case CURLE_OK:
      return true;
    case CURLE_WRITE_ERROR:
      if (cut) return true;  // the body reached its limit
      [[fallthrough]];
    default:
      // Any failure once the status line came (a cut body, a time-out, a TLS
      // or HTTP/2 error while reading) still leaves an answer, its body taken
      // as far as it was read.
      return status > 0;
  }
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether the whole request left before a failure: its headers, and the
// body of a POST.
bool requestLeft(const curlLib& curl, CURL* h, std::size_t bodySize) {
  long headerBytes = 0;
  curl_off_t bodyBytes = 0;
  if (curl.easy_getinfo(h, CURLINFO_REQUEST_SIZE, &headerBytes) != CURLE_OK) return false;
  if (curl.easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &bodyBytes) != CURLE_OK) return false;
  return headerBytes > 0 && bodyBytes >= static_cast<curl_off_t>(bodySize);
}

void trust(options& o, const std::string& caFile) {
  o.set(CURLOPT_SSL_VERIFYPEER, 1L).set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) {
    o.set(CURLOPT_CAINFO, caFile.c_str()).set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    return;
  }
  // The hashed directory is read lazily, one issuer file per handshake: a
  // first handshake took about 3 ms against 50-80 ms for parsing the whole
  // bundle, and libcurl's default of both re-reads the bundle on every new
  // connection (25-40 ms each).
  static const bool hashedDir = ::access(systemCaDir, R_OK | X_OK) == 0;
  if (hashedDir) o.set(CURLOPT_CAINFO, static_cast<const char*>(nullptr)).set(CURLOPT_CAPATH, systemCaDir);
}

}  // namespace

struct session::hop {
  std::string method;
  std::string url;
  std::string_view body;
  std::string_view accept;
  const std::optional<credentials>* auth;
};

namespace {

bool method(options& o, const session::hop& r) {
  if (r.method == "GET") {
    o.set(CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    o.set(CURLOPT_NOBODY, 1L);
  } else if (r.method == "POST") {
    // A reused connection that died unseen makes libcurl send the request
    // again on a new one; a POST on a new connection is never sent twice.
    o.set(CURLOPT_POST, 1L)
        .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()))
        .set(CURLOPT_POSTFIELDS, r.body.data())
        .set(CURLOPT_FRESH_CONNECT, 1L);
  } else {
    return false;
  }
  return true;
}

headerList headers(const session::hop& r) {
  headerList list;
  auto add = [&list](const std::string& line) {
    curl_slist* grown = curlLibrary()->slist_append(list.get(), line.c_str());
    if (!grown) return false;
    (void)list.release();
    list.reset(grown);
    return true;
  };
  bool ok = true;
  if (!r.accept.empty()) ok = add("Accept: " + std::string(r.accept));
  if (ok && r.method == "POST") ok = add("Content-Type: application/x-www-form-urlencoded");
  if (!ok) list.reset();
  return list;
}

void readInfo(const curlLib& curl, CURL* h, answer& a) {
  char* type = nullptr;
  if (curl.easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) a.contentType = type;
  char* location = nullptr;
  if (isRedirect(a.status) && curl.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    a.location = location;
  curl_off_t length = -1;
  if (curl.easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    a.contentLength = length;
}

}  // namespace

struct session::state {
  easyHandle easy;
  char errors[CURL_ERROR_SIZE] = {};
};

session::session(std::string caFile, std::string connectTo, std::chrono::milliseconds timeout)
    : caFile_(std::move(caFile)), connectTo_(std::move(connectTo)), timeout_(timeout) {}
session::~session() = default;
session::session(session&&) noexcept = default;
session& session::operator=(session&&) noexcept = default;

answer session::exchange(const request& r) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout_;
  hop h{std::string(r.method), std::string(r.url), r.body, r.accept, &r.auth};
  for (long redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) {
      answer late;
      late.diagnosis = "the exchange's time-out passed while following redirects";
      return late;
    }
    answer a = once(h, left);
    if (!a.reached || !isRedirect(a.status) || a.location.empty() || !r.mayFollow || !r.mayFollow(a.location))
      return a;
    if (redirects == maxRedirects) {
      answer endless;
      endless.diagnosis = "stopped after " + std::to_string(maxRedirects) + " redirects";
      return endless;
    }
    // As web clients do: a 301, 302 or 303 turns a POST into a GET without
    // its body; 307 and 308 ask the same again.
    if (h.method == "POST" && a.status != 307 && a.status != 308) {
      h.method = "GET";
      h.body = {};
    }
    h.url = std::move(a.location);
  }
}

answer session::once(const hop& r, std::chrono::milliseconds left) {
  answer a;
  const curlLib* lib = curlLibrary();
  if (!lib) {
    a.diagnosis = "libcurl could not be loaded";
    return a;
  }
  const curlLib& curl = *lib;
  if (!state_) {
    if (CURLcode rc = globalInit(curl); rc != CURLE_OK) {
      a.diagnosis = curl.easy_strerror(rc);
      return a;
    }
    easyHandle easy(curl.easy_init());
    if (!easy) {
      a.diagnosis = "curl_easy_init failed";
      return a;
    }
    state_ = std::make_unique<state>();
    state_->easy = std::move(easy);
  }
  CURL* h = state_->easy.get();
  // Every exchange starts from libcurl's defaults; the connections, TLS
  // sessions and name lookups of the handle survive the reset.
  curl.easy_reset(h);
  state_->errors[0] = '\0';

  bodySink sink{a.body};
  const std::string user(*r.auth ? (*r.auth)->user : std::string_view());
  const std::string password(*r.auth ? (*r.auth)->password : std::string_view());
  headerList list = headers(r);

  options o(h);
  o.set(CURLOPT_ERRORBUFFER, state_->errors)
      .set(CURLOPT_URL, r.url.c_str())
      .set(CURLOPT_PROTOCOLS_STR, "https")
      .set(CURLOPT_FOLLOWLOCATION, 0L)
      .set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()))
      .set(CURLOPT_USERAGENT, userAgent)
      .set(CURLOPT_WRITEFUNCTION, onBody)
      .set(CURLOPT_WRITEDATA, &sink);
  trust(o, caFile_);
  const std::string anyHost = "::" + connectTo_;
  headerList connectTo;
  if (!connectTo_.empty()) {
    connectTo.reset(curl.slist_append(nullptr, anyHost.c_str()));
    if (!connectTo) o.fail(CURLE_OUT_OF_MEMORY);
    o.set(CURLOPT_CONNECT_TO, connectTo.get()).set(CURLOPT_PROXY, "");
  }
  if (!method(o, r)) o.fail(CURLE_UNSUPPORTED_PROTOCOL);
  if (!r.accept.empty() || r.method == "POST") {
    if (!list) o.fail(CURLE_OUT_OF_MEMORY);
    o.set(CURLOPT_HTTPHEADER, list.get());
  }
  if (*r.auth) {
    o.set(CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC))
        .set(CURLOPT_USERNAME, user.c_str())
        .set(CURLOPT_PASSWORD, password.c_str());
  }
  if (o.result() != CURLE_OK) {
    a.diagnosis = curl.easy_strerror(o.result());
    return a;
  }

  const CURLcode rc = curl.easy_perform(h);
  long status = 0;
  if (curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  if (!answered(rc, sink.cut, status)) {
    a.body.clear();
    a.sent = requestLeft(curl, h, r.body.size());
    a.diagnosis = state_->errors[0] ? state_->errors : curl.easy_strerror(rc);
    return a;
  }
  a.reached = true;
  a.sent = true;
  a.status = static_cast<int>(status);
  readInfo(curl, h, a);
  return a;
}

}  // namespace http
