#include "fake/fake_twilio.h"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "json/writer.h"
#include "text/text.h"

namespace twilio {

namespace fake {
namespace {

// ---- the run's certificates ---------------------------------------------------

struct keyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct certDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
struct fileDeleter {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using keyPtr = std::unique_ptr<EVP_PKEY, keyDeleter>;
using certPtr = std::unique_ptr<X509, certDeleter>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("fake Twilio: ") + what);
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "certificate extension");
  const int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  check(added == 1, "certificate extension");
}

// A certificate for key, signed by issuer (itself when issuer is null).
certPtr makeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial,
                 const std::vector<std::pair<int, const char*>>& extensions) {
  certPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  X509* c = cert.get();
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 7 * 24 * 3600);
  check(X509_set_pubkey(c, key) == 1, "X509_set_pubkey");
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  check(X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name) == 1, "X509_set_issuer_name");
  for (const auto& [nid, value] : extensions) addExtension(c, issuer ? issuer : c, nid, value);
  check(X509_sign(c, issuerKey, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

// One CA and one server certificate for 127.0.0.1 and localhost per test
// run; the CA is written to a temporary directory that goes with the run.
class credentials {
 public:
  credentials() {
    caKey_.reset(EVP_EC_gen("P-256"));
    serverKey_.reset(EVP_EC_gen("P-256"));
    check(caKey_ && serverKey_, "EVP_EC_gen");
    ca_ = makeCert(caKey_.get(), "fake Twilio test CA", nullptr, caKey_.get(), 1,
                   {{NID_basic_constraints, "critical,CA:TRUE"},
                    {NID_key_usage, "critical,keyCertSign,cRLSign"},
                    {NID_subject_key_identifier, "hash"}});
    server_ = makeCert(serverKey_.get(), "127.0.0.1", ca_.get(), caKey_.get(), 2,
                       {{NID_basic_constraints, "critical,CA:FALSE"},
                        {NID_key_usage, "critical,digitalSignature"},
                        {NID_ext_key_usage, "serverAuth"},
                        {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                        {NID_authority_key_identifier, "keyid:always"}});
    std::string dir = (std::filesystem::temp_directory_path() / "fake-twilio-XXXXXX").string();
    check(mkdtemp(dir.data()) != nullptr, "mkdtemp");
    dir_ = dir;
    caFile_ = (dir_ / "ca.pem").string();
    std::unique_ptr<std::FILE, fileDeleter> f(std::fopen(caFile_.c_str(), "w"));
    check(f && PEM_write_X509(f.get(), ca_.get()) == 1, "writing the CA");
  }
  ~credentials() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  credentials(const credentials&) = delete;
  credentials& operator=(const credentials&) = delete;

  X509* serverCert() const { return server_.get(); }
  EVP_PKEY* serverKey() const { return serverKey_.get(); }
  const std::string& caFile() const { return caFile_; }
  const std::filesystem::path& dir() const { return dir_; }

  // A certificate for another host name, made when first asked for, so that
  // the fake can stand in for any host.
  X509* certFor(const std::string& host) const {
    std::lock_guard lock(mutex_);
    auto& made = others_[host];
    if (!made) {
      const std::string names = "DNS:" + host;
      made = makeCert(serverKey_.get(), host.c_str(), ca_.get(), caKey_.get(), 3 + static_cast<long>(others_.size()),
                      {{NID_basic_constraints, "critical,CA:FALSE"},
                       {NID_key_usage, "critical,digitalSignature"},
                       {NID_ext_key_usage, "serverAuth"},
                       {NID_subject_alt_name, names.c_str()},
                       {NID_authority_key_identifier, "keyid:always"}});
    }
    return made.get();
  }

 private:
  keyPtr caKey_, serverKey_;
  certPtr ca_, server_;
  std::filesystem::path dir_;
  std::string caFile_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, certPtr> others_;
};

const credentials& runCredentials() {
  static const credentials made;
  return made;
}

// ---- reading requests -----------------------------------------------------------

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string formUnescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

pairs parseForm(std::string_view s) {
  pairs out;
  while (!s.empty()) {
    const auto amp = s.find('&');
    const std::string_view piece = s.substr(0, amp);
    s = amp == std::string_view::npos ? std::string_view() : s.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    out.emplace_back(formUnescape(piece.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : formUnescape(piece.substr(eq + 1)));
  }
  return out;
}

void readBasicAuth(std::string_view header, request& r) {
  constexpr std::string_view scheme = "Basic ";
  if (header.substr(0, scheme.size()) != scheme) return;
  const std::string_view coded = header.substr(scheme.size());
  std::string plain(coded.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(plain.data()),
                                reinterpret_cast<const unsigned char*>(coded.data()), static_cast<int>(coded.size()));
  if (n < 0) return;
  // EVP_DecodeBlock counts the bytes that padding stands for.
  const auto padding = coded.size() - std::min(coded.size(), coded.find_last_not_of('=') + 1);
  plain.resize(static_cast<std::size_t>(n) - padding);
  const auto colon = plain.find(':');
  r.user = plain.substr(0, colon);
  if (colon != std::string::npos) r.password = plain.substr(colon + 1);
}

request record(const httplib::Request& in) {
  request r;
  r.method = in.method;
  const auto mark = in.target.find('?');
  r.path = in.target.substr(0, mark);
  if (mark != std::string::npos) r.query = in.target.substr(mark + 1);
  r.params = parseForm(r.query);
  r.body = in.body;
  for (const auto& [name, value] : in.headers) r.headers.emplace_back(name, value);
  if (r.header("Content-Type").starts_with("application/x-www-form-urlencoded")) r.form = parseForm(r.body);
  if (in.has_header("Authorization")) {
    r.authenticated = true;
    readBasicAuth(in.get_header_value("Authorization"), r);
  }
  return r;
}

void respond(const answer& a, httplib::Response& res) {
  res.status = a.status;
  for (const auto& [name, value] : a.headers) res.set_header(name, value);
  if (a.chunked) {
    auto body = std::make_shared<std::string>(a.body);
    res.set_chunked_content_provider(a.contentType, [body](size_t offset, httplib::DataSink& sink) {
      if (offset < body->size())
        sink.write(body->data() + offset, body->size() - offset);
      else
        sink.done();
      return true;
    });
  } else if (!a.body.empty() || !a.contentType.empty()) {
    res.set_content(a.body, a.contentType.c_str());
  }
}

// The body announced whole and cut after a.resetAfter bytes; a zero linger
// turns the close that follows into a reset.
void cutShort(const answer& a, int fd, httplib::Response& res) {
  res.status = a.status;
  for (const auto& [name, value] : a.headers) res.set_header(name, value);
  auto body = std::make_shared<std::string>(a.body);
  const std::size_t cut = std::min(a.resetAfter, a.body.size());
  res.set_content_provider(body->size(), a.contentType,
                           [body, cut, fd](size_t offset, size_t, httplib::DataSink& sink) {
                             if (offset < cut) return sink.write(body->data() + offset, cut - offset);
                             const linger abrupt{1, 0};
                             ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
                             return false;
                           });
}

using route = std::pair<std::string, std::string>;

}  // namespace

// ---- answers ------------------------------------------------------------------------

answer json(int status, std::string body) {
  answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

answer twilioError(int status, long long code, std::string_view message) {
  std::string body = "{\"code\":" + std::to_string(code) + ",\"message\":";
  json::writeString(body, message);
  body += ",\"more_info\":\"https://www.twilio.com/docs/errors/" + std::to_string(code) +
          "\",\"status\":" + std::to_string(status) + "}";
  return json(status, std::move(body));
}

answer dropped() {
  answer a;
  a.drop = true;
  return a;
}

std::string request::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (text::equalFold(n, name)) return v;
  return {};
}

std::vector<std::string> request::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto* list : {&params, &form})
    for (const auto& [n, v] : *list)
      if (n == name) out.push_back(v);
  return out;
}

// ---- the server ---------------------------------------------------------------------

struct twilio::state {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::map<route, std::deque<answer>> queued;
  std::map<route, answer> defaults;
  std::function<std::optional<answer>(const request&)> responder;
  std::vector<request> seen;
  int handshakes = 0;

  static int connectionMark() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
  }

  // Any host name but the fake's own gets a certificate made for it.
  static int onServerName(SSL* ssl, int*, void*) {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    if (!name || std::string_view(name) == "localhost") return SSL_TLSEXT_ERR_OK;
    const credentials& made = runCredentials();
    if (SSL_use_certificate(ssl, made.certFor(name)) != 1 || SSL_use_PrivateKey(ssl, made.serverKey()) != 1)
      return SSL_TLSEXT_ERR_ALERT_FATAL;
    return SSL_TLSEXT_ERR_OK;
  }

  // TLS 1.3 reports more than one finished handshake per connection, so
  // each connection is marked when first counted.
  static void onTlsEvent(const SSL* ssl, int where, int) {
    if (!(where & SSL_CB_HANDSHAKE_DONE) || SSL_get_ex_data(ssl, connectionMark())) return;
    SSL_set_ex_data(const_cast<SSL*>(ssl), connectionMark(), reinterpret_cast<void*>(1));
    auto* self = static_cast<state*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    std::lock_guard lock(self->mutex);
    ++self->handshakes;
  }

  answer next(const request& r) {
    std::lock_guard lock(mutex);
    seen.push_back(r);
    const route key{r.method, r.path};
    if (auto q = queued.find(key); q != queued.end() && !q->second.empty()) {
      answer a = std::move(q->second.front());
      q->second.pop_front();
      return a;
    }
    if (auto d = defaults.find(key); d != defaults.end()) return d->second;
    if (responder)
      if (auto a = responder(r)) return std::move(*a);
    return twilioError(404, 20404, "The requested resource " + r.path + " was not found");
  }

  static int requestsMark() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
  }

  void handle(const httplib::Request& in, httplib::Response& res) {
    request r = record(in);
    // Only this connection's thread touches its count.
    const auto earlier = reinterpret_cast<std::intptr_t>(SSL_get_ex_data(in.ssl, requestsMark()));
    SSL_set_ex_data(const_cast<SSL*>(in.ssl), requestsMark(), reinterpret_cast<void*>(earlier + 1));
    r.earlier = static_cast<int>(earlier);
    const answer a = next(r);
    if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
    if (a.drop) {
      // The answer that the server then writes goes nowhere.
      ::shutdown(SSL_get_fd(in.ssl), SHUT_RDWR);
      return;
    }
    if (a.resetAfter != std::string::npos) {
      cutShort(a, SSL_get_fd(in.ssl), res);
      return;
    }
    respond(a, res);
  }
};

twilio::twilio() : state_(std::make_unique<state>()) {
  // A dropped connection must not end the test process when the server
  // writes to it.
  std::signal(SIGPIPE, SIG_IGN);
  const credentials& made = runCredentials();
  state_->server = std::make_unique<httplib::SSLServer>(made.serverCert(), made.serverKey());
  check(state_->server->is_valid(), "SSL server");
  SSL_CTX* ctx = state_->server->ssl_context();
  SSL_CTX_set_app_data(ctx, state_.get());
  SSL_CTX_set_info_callback(ctx, &state::onTlsEvent);
  // OpenSSL's macro for this casts in the old style.
  SSL_CTX_callback_ctrl(ctx, SSL_CTRL_SET_TLSEXT_SERVERNAME_CB, reinterpret_cast<void (*)()>(&state::onServerName));

  auto handler = [s = state_.get()](const httplib::Request& in, httplib::Response& res) { s->handle(in, res); };
  state_->server->Get(".*", handler);
  // A POST reads its own body: the library refuses form bodies over 8 KiB
  // with 413 before any handler sees them, and a text can be longer.
  state_->server->Post(
      ".*", [s = state_.get()](const httplib::Request& in, httplib::Response& res, const httplib::ContentReader& read) {
        httplib::Request whole = in;
        read([&whole](const char* data, size_t n) {
          whole.body.append(data, n);
          return true;
        });
        s->handle(whole, res);
      });
  // Reads in parallel each hold a connection, and so does a kept-alive one
  // between calls: a thread for each, so that none waits for another to end.
  state_->server->new_task_queue = [] { return new httplib::ThreadPool(64); };
  // Without it every answer waits for a delayed acknowledgement.
  state_->server->set_tcp_nodelay(true);
  state_->server->set_keep_alive_max_count(1'000'000);
  state_->server->set_keep_alive_timeout(2);
  state_->port = state_->server->bind_to_any_port("127.0.0.1");
  check(state_->port > 0, "binding 127.0.0.1");
  state_->thread = std::thread([s = state_.get()] { s->server->listen_after_bind(); });
  // stop() only reaches a server that has begun to listen.
  while (!state_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

twilio::~twilio() {
  state_->server->stop();
  state_->thread.join();
}

endpoints twilio::where() const {
  endpoints e = twilioEndpoints();
  e.rest = base();
  e.messaging = base();
  e.caFile = runCredentials().caFile();
  // The fake stands in for media hosts on loopback; every other address is
  // held to the shipped policy.
  e.mayReach = [shipped = e.mayReach, self = *ipLiteral("127.0.0.1"), port = state_->port](
                   const ipAddress& a, std::uint16_t p) { return (a == self && p == port) || shipped(a, p); };
  return e;
}

endpoints twilio::everywhere() const {
  endpoints e = where();
  e.connectTo = "127.0.0.1:" + std::to_string(state_->port);
  return e;
}

std::string twilio::caDirectory() { return runCredentials().dir().string(); }

std::string twilio::base() const { return "https://127.0.0.1:" + std::to_string(state_->port); }
int twilio::port() const { return state_->port; }

void twilio::on(std::string method, std::string path, answer a) {
  std::lock_guard lock(state_->mutex);
  state_->queued[{std::move(method), std::move(path)}].push_back(std::move(a));
}

void twilio::otherwise(std::string method, std::string path, answer a) {
  std::lock_guard lock(state_->mutex);
  state_->defaults[{std::move(method), std::move(path)}] = std::move(a);
}

void twilio::fallback(std::function<std::optional<answer>(const request&)> responder) {
  std::lock_guard lock(state_->mutex);
  state_->responder = std::move(responder);
}

std::vector<request> twilio::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

std::vector<request> twilio::requests(std::string_view method, std::string_view path) const {
  std::vector<request> out;
  std::lock_guard lock(state_->mutex);
  for (const auto& r : state_->seen)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

int twilio::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->handshakes;
}

std::pair<std::string, std::string> twilio::identityFiles() {
  static const std::pair<std::string, std::string> files = [] {
    const credentials& made = runCredentials();
    const std::string key = (made.dir() / "server-key.pem").string();
    const std::string cert = (made.dir() / "server-cert.pem").string();
    std::unique_ptr<std::FILE, fileDeleter> k(std::fopen(key.c_str(), "w"));
    check(k && PEM_write_PrivateKey(k.get(), made.serverKey(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing the server key");
    std::unique_ptr<std::FILE, fileDeleter> c(std::fopen(cert.c_str(), "w"));
    check(c && PEM_write_X509(c.get(), made.serverCert()) == 1, "writing the server certificate");
    return std::pair{key, cert};
  }();
  return files;
}

// ---- the HTTP/2 front -------------------------------------------------------------

namespace {

// A port of 127.0.0.1 that was free a moment ago.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

http2Front::http2Front(const twilio& behind) : fakeWhere_(behind.where()) {
  const auto [key, cert] = twilio::identityFiles();
  const int port = freePort();
  const std::string front = "--frontend=127.0.0.1," + std::to_string(port);
  const std::string back = "--backend=127.0.0.1," + std::to_string(behind.port()) + ";;tls";
  // Its own settings only, none of the system's file; one process, so that
  // ending it ends every part of it.
  std::vector<std::string> args{"nghttpx", "--conf=/dev/null", "--single-process", front, back, "--insecure",
                                "--workers=1",
                                // as many requests at once to the fake as come in
                                "--backend-connections-per-host=128", "--no-ocsp", "--log-level=FATAL",
                                "--errorlog-file=/dev/null", "--accesslog-file=/dev/null", key, cert};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Its notes before the log files open go to standard error, which a test's output must not carry.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "nghttpx", &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return;
  pid_ = pid;
  for (int waited = 0; waited < 500; ++waited) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    if (accepts(port)) {
      port_ = port;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

http2Front::~http2Front() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

endpoints http2Front::where() const {
  endpoints e = fakeWhere_;
  e.rest = "https://127.0.0.1:" + std::to_string(port_);
  e.messaging = e.rest;
  return e;
}

}  // namespace fake

}  // namespace twilio
