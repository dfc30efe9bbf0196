#include "client/transport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/curl_lib.h"

namespace twilio {

namespace http {
namespace {

constexpr long maxRedirects = 10;  // as many as Go's default client follows
constexpr const char* systemCaDir = "/etc/ssl/certs";
constexpr const char* userAgent = "twilio-plugin/" TWILIO_PLUGIN_VERSION;

struct easyDeleter {
  void operator()(CURL* h) const { curlLibrary()->easy_cleanup(h); }
};
using easyHandle = std::unique_ptr<CURL, easyDeleter>;

struct multiDeleter {
  void operator()(CURLM* m) const { curlLibrary()->multi_cleanup(m); }
};
using multiHandle = std::unique_ptr<CURLM, multiDeleter>;

struct shareDeleter {
  void operator()(CURLSH* s) const { curlLibrary()->share_cleanup(s); }
};
using shareHandle = std::unique_ptr<CURLSH, shareDeleter>;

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

namespace {

bool setMethod(options& o, const request& r) {
  if (r.method == verb::get) {
    o.set(CURLOPT_HTTPGET, 1L);
  } else if (r.method == verb::head) {
    o.set(CURLOPT_NOBODY, 1L);
  } else if (r.method == verb::post) {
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

headerList headers(const request& r) {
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
  if (ok && r.method == verb::post) ok = add("Content-Type: application/x-www-form-urlencoded");
  if (!ok) list.reset();
  return list;
}

// The address libcurl is about to connect to, IPv4 in its mapped form.
std::optional<std::pair<ipAddress, std::uint16_t>> peer(const curl_sockaddr& to) {
  ipAddress a{};
  if (to.family == AF_INET && to.addrlen >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, &to.addr, sizeof in);
    a[10] = a[11] = 0xff;
    std::memcpy(a.data() + 12, &in.sin_addr, 4);
    return std::pair{a, ntohs(in.sin_port)};
  }
  if (to.family == AF_INET6 && to.addrlen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in{};
    std::memcpy(&in, &to.addr, sizeof in);
    std::memcpy(a.data(), &in.sin6_addr, 16);
    return std::pair{a, ntohs(in.sin6_port)};
  }
  return std::nullopt;
}

// Opens a socket only to an address the request's policy allows. A refused
// one is a connection that failed: libcurl tries the name's next address.
curl_socket_t openAllowed(void* policy, curlsocktype purpose, curl_sockaddr* to) {
  const auto& mayConnect = *static_cast<const connectPolicy*>(policy);
  const auto at = peer(*to);
  if (purpose != CURLSOCKTYPE_IPCXN || !at || !mayConnect(at->first, at->second)) return CURL_SOCKET_BAD;
  return ::socket(to->family, to->socktype, to->protocol);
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

namespace {

// A socket the session owns until libcurl takes it.
class socketFd {
 public:
  explicit socketFd(int fd) : fd_(fd) {}
  ~socketFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  socketFd(socketFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  socketFd& operator=(socketFd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  socketFd(const socketFd&) = delete;
  socketFd& operator=(const socketFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// An address as libcurl hands it to the socket callback: family, type,
// protocol and the address bytes.
std::string addressKey(const curl_sockaddr& a) {
  std::string key(reinterpret_cast<const char*>(&a), offsetof(curl_sockaddr, addr));
  key.append(reinterpret_cast<const char*>(&a.addr), a.addrlen);
  return key;
}

// A connection opened ahead: connecting or connected, nothing sent on it.
struct warmSocket {
  socketFd fd;
  std::string address;      // addressKey
  verb method = verb::get;  // the exchange it waits for
  std::chrono::steady_clock::time_point opened;
};

// A server may close a connection on which nothing came for a while; one
// that old is not handed on, and neither is one that failed or was closed.
constexpr std::chrono::seconds warmLife{10};

bool usable(const warmSocket& w) {
  if (std::chrono::steady_clock::now() - w.opened > warmLife) return false;
  pollfd p{w.fd.get(), POLLIN | POLLOUT, 0};
  if (::poll(&p, 1, 0) < 0) return false;
  // A server speaks first on none of these connections: anything to read is its close.
  if (p.revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return ::getsockopt(w.fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// A non-blocking socket whose TCP handshake has begun.
std::optional<socketFd> connectAhead(const curl_sockaddr& a) {
  socketFd fd(::socket(a.family, a.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol));
  if (fd.get() < 0) return std::nullopt;
  if (::connect(fd.get(), &a.addr, a.addrlen) != 0 && errno != EINPROGRESS) return std::nullopt;
  return fd;
}

// The socket callbacks of one transfer that takes part in opening ahead.
struct socketHooks {
  std::vector<warmSocket>* pool = nullptr;
  verb method = verb::get;  // the transfer's method
  bool opener = false;      // only opens ahead, and is itself never connected
  int opened = 0;
  std::vector<int> handed;  // warm sockets given to libcurl, already connected
};

// An opener makes a connection ahead for each address family libcurl tries
// first (and refuses it the socket); any other transfer takes a connection
// opened ahead for its method and address, or a new socket as libcurl
// would make it.
curl_socket_t openSocket(void* user, curlsocktype purpose, curl_sockaddr* a) {
  auto& hooks = *static_cast<socketHooks*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  const std::string key = addressKey(*a);
  if (hooks.opener) {
    if (hooks.opened < 2)
      if (auto fd = connectAhead(*a)) {
        ++hooks.opened;
        hooks.pool->push_back({std::move(*fd), key, hooks.method, std::chrono::steady_clock::now()});
      }
    return CURL_SOCKET_BAD;
  }
  auto& pool = *hooks.pool;
  for (auto it = pool.begin(); it != pool.end(); ++it) {
    if (it->address != key || it->method != hooks.method) continue;
    warmSocket w = std::move(*it);
    pool.erase(it);
    if (!usable(w)) break;
    hooks.handed.push_back(w.fd.get());
    return w.fd.release();
  }
  return ::socket(a->family, a->socktype, a->protocol);
}

int socketOptions(void* user, curl_socket_t fd, curlsocktype) {
  auto& handed = static_cast<socketHooks*>(user)->handed;
  const auto it = std::find(handed.begin(), handed.end(), fd);
  if (it == handed.end()) return CURL_SOCKOPT_OK;
  handed.erase(it);
  return CURL_SOCKOPT_ALREADY_CONNECTED;
}

// One exchange on an easy handle: what it reads into, and the texts and
// lists its options point at, for as long as it runs. Not moved once made.
struct transfer {
  explicit transfer(CURL* handle) : h(handle) {}
  transfer(const transfer&) = delete;
  transfer& operator=(const transfer&) = delete;

  CURL* h;
  char errors[CURL_ERROR_SIZE] = {};
  answer a;
  bodySink sink{a.body};
  std::string url, user, password, anyHost;
  headerList list, connectTo;
  std::size_t bodySize = 0;
  socketHooks hooks;
};

// Only Twilio's calls take part: a media host's connections are never
// opened ahead nor taken over.
void hookSockets(options& o, transfer& t, const request& r, std::vector<warmSocket>& pool, bool opener) {
  if (!opener && (!r.auth || pool.empty())) return;
  t.hooks.pool = &pool;
  t.hooks.method = r.method;
  t.hooks.opener = opener;
  o.set(CURLOPT_OPENSOCKETFUNCTION, openSocket)
      .set(CURLOPT_OPENSOCKETDATA, &t.hooks)
      .set(CURLOPT_SOCKOPTFUNCTION, socketOptions)
      .set(CURLOPT_SOCKOPTDATA, &t.hooks);
}

// What every exchange of a session is set up with.
struct exchangeSetup {
  const std::string& caFile;
  const std::string& connectTo;
  CURLSH* share;
};

// Sets every option of one exchange on a handle fresh from libcurl's
// defaults; the first failure is the result. The request outlives the
// transfer.
CURLcode configure(const curlLib& curl, transfer& t, const request& r, std::chrono::milliseconds left,
                   const exchangeSetup& setup) {
  t.url = r.url;
  t.user = r.auth ? std::string(r.auth->user) : std::string();
  t.password = r.auth ? std::string(r.auth->password) : std::string();
  t.bodySize = r.body.size();
  t.list = headers(r);

  options o(t.h);
  o.set(CURLOPT_ERRORBUFFER, t.errors)
      .set(CURLOPT_URL, t.url.c_str())
      .set(CURLOPT_PROTOCOLS_STR, "https")
      .set(CURLOPT_FOLLOWLOCATION, 0L)
      .set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()))
      .set(CURLOPT_USERAGENT, userAgent)
      .set(CURLOPT_WRITEFUNCTION, onBody)
      .set(CURLOPT_WRITEDATA, &t.sink);
  // Connections, TLS sessions and name lookups are shared by every exchange
  // of the session, one at a time or several at once.
  if (setup.share) o.set(CURLOPT_SHARE, setup.share);
  trust(o, setup.caFile);
  if (r.mayConnect)
    o.set(CURLOPT_OPENSOCKETFUNCTION, openAllowed)
        .set(CURLOPT_OPENSOCKETDATA, const_cast<void*>(static_cast<const void*>(&r.mayConnect)));
  if (!setup.connectTo.empty()) {
    t.anyHost = "::" + setup.connectTo;
    t.connectTo.reset(curl.slist_append(nullptr, t.anyHost.c_str()));
    if (!t.connectTo) o.fail(CURLE_OUT_OF_MEMORY);
    o.set(CURLOPT_CONNECT_TO, t.connectTo.get()).set(CURLOPT_PROXY, "");
  }
  if (!setMethod(o, r)) o.fail(CURLE_UNSUPPORTED_PROTOCOL);
  if (!r.accept.empty() || r.method == verb::post) {
    if (!t.list) o.fail(CURLE_OUT_OF_MEMORY);
    o.set(CURLOPT_HTTPHEADER, t.list.get());
  }
  if (r.auth) {
    o.set(CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC))
        .set(CURLOPT_USERNAME, t.user.c_str())
        .set(CURLOPT_PASSWORD, t.password.c_str());
  }
  return o.result();
}

// The answer of a finished exchange.
answer finish(const curlLib& curl, transfer& t, CURLcode rc) {
  answer a = std::move(t.a);
  long status = 0;
  if (curl.easy_getinfo(t.h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  if (!answered(rc, t.sink.cut, status)) {
    a.body.clear();
    a.sent = requestLeft(curl, t.h, t.bodySize);
    a.diagnosis = t.errors[0] ? t.errors : curl.easy_strerror(rc);
    return a;
  }
  a.reached = true;
  a.sent = true;
  a.status = static_cast<int>(status);
  readInfo(curl, t.h, a);
  return a;
}

answer failedBefore(std::string why) {
  answer a;
  a.diagnosis = std::move(why);
  return a;
}

}  // namespace

struct session::state {
  // Declared first so that it goes last: libcurl keeps a share that a
  // handle still uses, and with it the connections it holds.
  shareHandle share;
  easyHandle easy;
  std::vector<warmSocket> warm;
  // Learnt from the answers: whether the server multiplexes exchanges on
  // one connection (HTTP/2); unknown until the first answer.
  std::optional<bool> multiplexes;
};

namespace {

void learnProtocol(const curlLib& curl, CURL* h, std::optional<bool>& multiplexes) {
  long version = 0;
  if (curl.easy_getinfo(h, CURLINFO_HTTP_VERSION, &version) != CURLE_OK || version == 0) return;
  multiplexes = version >= CURL_HTTP_VERSION_2_0;
}

}  // namespace

session::session(std::string caFile, std::string connectTo, std::chrono::milliseconds timeout)
    : caFile_(std::move(caFile)), connectTo_(std::move(connectTo)), timeout_(timeout) {}
session::~session() = default;
session::session(session&&) noexcept = default;
session& session::operator=(session&&) noexcept = default;

const curlLib* session::ready(std::string& why) {
  const curlLib* lib = curlLibrary();
  if (!lib) {
    why = "libcurl could not be loaded";
    return nullptr;
  }
  if (state_) return lib;
  if (CURLcode rc = globalInit(*lib); rc != CURLE_OK) {
    why = lib->easy_strerror(rc);
    return nullptr;
  }
  easyHandle easy(lib->easy_init());
  shareHandle share(lib->share_init());
  if (!easy || !share) {
    why = "libcurl could not make a handle";
    return nullptr;
  }
  for (const curl_lock_data shared : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
    if (lib->share_setopt(share.get(), CURLSHOPT_SHARE, shared) != CURLSHE_OK) {
      why = "libcurl could not share its connections";
      return nullptr;
    }
  state_ = std::make_unique<state>();
  state_->easy = std::move(easy);
  state_->share = std::move(share);
  return lib;
}

answer session::exchange(const request& r) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout_;
  request hop = r;  // what the next hop asks: a redirect changes it
  std::string url;  // where the redirect points
  for (long redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return failedBefore("the exchange's time-out passed while following redirects");
    answer a = once(hop, left);
    if (!a.reached || !isRedirect(a.status) || a.location.empty() || !r.mayFollow || !r.mayFollow(a.location)) return a;
    if (redirects == maxRedirects) return failedBefore("stopped after " + std::to_string(maxRedirects) + " redirects");
    // As web clients do: a 301, 302 or 303 turns a POST into a GET without
    // its body; 307 and 308 ask the same again.
    if (hop.method == verb::post && a.status != 307 && a.status != 308) {
      hop.method = verb::get;
      hop.body = {};
    }
    url = std::move(a.location);
    hop.url = url;
  }
}

answer session::once(const request& r, std::chrono::milliseconds left) {
  std::string why;
  const curlLib* lib = ready(why);
  if (!lib) return failedBefore(std::move(why));
  const curlLib& curl = *lib;
  // Every exchange starts from libcurl's defaults; the connections, TLS
  // sessions and name lookups survive the reset in the share.
  curl.easy_reset(state_->easy.get());
  transfer t(state_->easy.get());
  CURLcode rc = configure(curl, t, r, left, {caFile_, connectTo_, state_->share.get()});
  if (rc == CURLE_OK) {
    options o(t.h);
    hookSockets(o, t, r, state_->warm, false);
    rc = o.result();
  }
  if (rc != CURLE_OK) return failedBefore(curl.easy_strerror(rc));
  const CURLcode done = curl.easy_perform(t.h);
  learnProtocol(curl, t.h, state_->multiplexes);
  return finish(curl, t, done);
}

void session::openAhead(std::string_view url, verb method) {
  std::string why;
  const curlLib* lib = ready(why);
  if (!lib) return;
  const curlLib& curl = *lib;
  // libcurl resolves the name (into the shared cache, for the exchange to
  // come) and asks for a socket, which the opener keeps: nothing of it
  // reaches the network but the TCP handshake.
  curl.easy_reset(state_->easy.get());
  transfer t(state_->easy.get());
  const request probe{.method = verb::get, .url = url};
  if (configure(curl, t, probe, timeout_, {caFile_, connectTo_, state_->share.get()}) != CURLE_OK) return;
  options o(t.h);
  hookSockets(o, t, probe, state_->warm, true);
  t.hooks.method = method;
  if (o.result() != CURLE_OK) return;
  (void)curl.easy_perform(t.h);
}

namespace {

// One run of several exchanges on a multi handle, answered in the order
// they were asked: what is in flight, what came back out of turn, and how
// wide the window is.
class batch {
 public:
  using requestAt = std::function<request(std::size_t)>;
  using taker = std::function<session::next(std::size_t, answer&&)>;

  batch(const curlLib& curl, CURLM* multi, const exchangeSetup& setup, std::chrono::milliseconds timeout,
        std::optional<bool>& multiplexes, session::window w)
      : curl_(curl), multi_(multi), setup_(setup), timeout_(timeout), multiplexes_(multiplexes), window_(w) {}

  void run(std::size_t count, const requestAt& at, const taker& take);

 private:
  struct running {
    easyHandle easy;
    std::unique_ptr<transfer> t;
    request r;
  };

  std::size_t width() const { return multiplexes_.value_or(false) && !backedOff_ ? window_.wide : window_.narrow; }
  void start(std::size_t k, request r);
  // Moves the transfers that are done to the answers, in any order.
  void collect();
  // A stopped batch drops what is in flight at once: a read that stalls
  // must not hold the run for its whole time-out.
  void drop();

  const curlLib& curl_;
  CURLM* multi_;
  const exchangeSetup& setup_;
  std::chrono::milliseconds timeout_;
  std::optional<bool>& multiplexes_;
  session::window window_;
  bool backedOff_ = false;
  std::map<std::size_t, running> inFlight_;
  std::map<std::size_t, answer> finished_;
};

void batch::start(std::size_t k, request r) {
  running run{easyHandle(curl_.easy_init()), nullptr, std::move(r)};
  if (!run.easy) {
    finished_[k] = failedBefore("curl_easy_init failed");
    return;
  }
  run.t = std::make_unique<transfer>(run.easy.get());
  CURLcode rc = configure(curl_, *run.t, run.r, timeout_, setup_);
  // Until an answer tells, the first reads open their connections at once:
  // waiting for the first handshake to learn whether one connection would
  // carry them all costs HTTP/1.1 a round trip of TCP and one of TLS.
  // Once the server is known to multiplex, a read waits for a connection
  // that can carry it rather than open one more.
  if (rc == CURLE_OK && multiplexes_.value_or(false)) rc = curl_.easy_setopt(run.easy.get(), CURLOPT_PIPEWAIT, 1L);
  if (rc != CURLE_OK || curl_.multi_add_handle(multi_, run.easy.get()) != CURLM_OK) {
    finished_[k] = failedBefore(curl_.easy_strerror(rc == CURLE_OK ? CURLE_FAILED_INIT : rc));
    return;
  }
  inFlight_.emplace(k, std::move(run));
}

void batch::collect() {
  int active = 0;
  (void)curl_.multi_perform(multi_, &active);
  int left = 0;
  while (CURLMsg* m = curl_.multi_info_read(multi_, &left)) {
    if (m->msg != CURLMSG_DONE) continue;
    const auto it = std::find_if(inFlight_.begin(), inFlight_.end(),
                                 [h = m->easy_handle](const auto& entry) { return entry.second.easy.get() == h; });
    if (it == inFlight_.end()) continue;
    (void)curl_.multi_remove_handle(multi_, m->easy_handle);
    learnProtocol(curl_, m->easy_handle, multiplexes_);
    finished_[it->first] = finish(curl_, *it->second.t, m->data.result);
    inFlight_.erase(it);
  }
}

void batch::drop() {
  for (auto& [k, run] : inFlight_) (void)curl_.multi_remove_handle(multi_, run.easy.get());
  inFlight_.clear();
}

void batch::run(std::size_t count, const requestAt& at, const taker& take) {
  std::size_t started = 0, delivered = 0;
  for (;;) {
    for (; started < count && started - delivered < width(); ++started) start(started, at(started));
    if (delivered == count && inFlight_.empty()) return;
    if (const auto done = finished_.find(delivered); done != finished_.end()) {
      answer a = std::move(done->second);
      finished_.erase(done);
      switch (take(delivered, std::move(a))) {
        case session::next::proceed:
          ++delivered;
          break;
        case session::next::backOff:
          backedOff_ = true;
          [[fallthrough]];
        case session::next::again:
          start(delivered, at(delivered));
          break;
        case session::next::stop:
          drop();
          return;
      }
      continue;
    }
    collect();
    if (!inFlight_.empty() && !finished_.contains(delivered)) (void)curl_.multi_poll(multi_, nullptr, 0, 100, nullptr);
  }
}

}  // namespace

void session::exchangeInOrder(std::size_t count, window w, const std::function<request(std::size_t)>& requestAt,
                              const std::function<next(std::size_t, answer&&)>& answered) {
  std::string why;
  const curlLib* lib = ready(why);
  multiHandle multi(lib ? lib->multi_init() : nullptr);
  if (!lib || !multi) {
    // Without libcurl every answer is the same failure.
    for (std::size_t k = 0; k < count; ++k)
      if (answered(k, failedBefore(why.empty() ? "curl_multi_init failed" : why)) == next::stop) return;
    return;
  }
  w.narrow = std::max<std::size_t>(w.narrow, 1);
  w.wide = std::max(w.wide, w.narrow);
  // At most narrow connections to a host: one for all where the server
  // multiplexes (HTTP/2), else one per read in flight. libcurl sizes its
  // cache of idle connections by the transfers running at the moment, so a
  // window waiting on one slow read would close the others' connections and
  // open them again.
  (void)lib->multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(w.narrow));
  (void)lib->multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(w.narrow));
  const exchangeSetup setup{caFile_, connectTo_, state_->share.get()};
  batch(*lib, multi.get(), setup, timeout_, state_->multiplexes, w).run(count, requestAt, answered);
}

}  // namespace http

}  // namespace twilio
