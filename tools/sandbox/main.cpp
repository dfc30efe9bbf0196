// twilio-sandbox: the plug-in's core (`run`) against a local HTTPS fake of
// Twilio with a small seeded account (account.h). Only the Twilio addresses
// and the trusted certificate differ from the shipped plug-in; the lines are
// printed exactly as the plug-in writes them, and the exit status is its.
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "account.h"
#include "fake/fake_twilio.h"
#include "protocol/run.h"
#include "protocol/stdio.h"
#include "sites.h"
#include "text/text.h"

using namespace twilio;

namespace {

constexpr std::string_view usage =
    "usage: twilio-sandbox [--now TIME] [--state FILE] [--key standard|main] [--registration STATE] [--calls]\n"
    "                      [REQUEST]\n"
    "\n"
    "Runs the plug-in on REQUEST (a file, or standard input when absent or \"-\")\n"
    "against a local fake of Twilio with a seeded account, and prints its lines.\n"
    "\n"
    "  --now TIME    fix the clock, in RFC 3339 (2026-12-19T00:00:00Z); default:\n"
    "                the system clock\n"
    "  --state FILE  chain runs: when FILE exists, its site collections are the\n"
    "                request's `sites`; the run's site.put and site.delete lines\n"
    "                are then carried out on them and FILE is written back\n"
    "  --key TYPE    the API key's type: standard (the default, as most keys\n"
    "                are; it may not read the account record) or main\n"
    "  --registration STATE\n"
    "                how Twilio answers the registration reads: approved (the\n"
    "                default), campaign-suspended, campaign-failed (with its\n"
    "                reasons), rejected-editable, rejected-expired (its time to\n"
    "                edit over), rejected-final (not editable) or rejected-older\n"
    "                (only the older single reason)\n"
    "  --calls       after the run, list the requests the fake received on\n"
    "                standard error\n"
    "\n"
    "The text {sandbox} in the request stands for the fake's host and port, so\n"
    "that https://{sandbox}/media/logo.png is the media host's image.\n"
    "The account has two numbers, +18445550100 (toll-free) and +12065550100, both\n"
    "in the pool of the Messaging Service MGa5a4d000000000000000000000000001.\n"
    "The connection values are made up: accountSid ACsandbox0000000000000000000000001,\n"
    "apiKeySid SKsandbox0000000000000000000000002, apiKeySecret\n"
    "sandbox-secret-not-a-real-key.\n";

// The sandbox's own failures: a message on standard error and exit status 2,
// apart from the plug-in's 0 and 1.
[[noreturn]] void stop(const std::string& why) {
  std::cerr << "twilio-sandbox: " << why << "\n";
  std::exit(2);
}

std::string readWhole(std::istream& in) {
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) stop("cannot read " + path);
  return readWhole(in);
}

// Written whole into a new file of its own, then renamed over the path: a
// failed write leaves the earlier copy, and a link planted where the copy is
// written cannot send the bytes elsewhere (mkstemp creates its file with
// O_EXCL; the rename replaces a link at the path rather than following it).
bool writeFile(const std::string& path, const std::string& bytes) {
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  bool written = true;
  for (std::size_t at = 0; written && at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) at += static_cast<std::size_t>(n);
  }
  written = ::close(fd) == 0 && written;
  if (written) written = ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!written) ::unlink(temporary.c_str());
  return written;
}

// The fake's CA lives in a temporary directory that a normal exit removes;
// an interrupted run removes it too.
char caFileToRemove[4096];
char caDirToRemove[4096];

extern "C" void removeCaAndStop(int signal) {
  ::unlink(caFileToRemove);
  ::rmdir(caDirToRemove);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void removeCaWhenInterrupted(const std::string& caFile, const std::string& caDir) {
  if (caFile.size() >= sizeof caFileToRemove || caDir.size() >= sizeof caDirToRemove) return;
  std::snprintf(caFileToRemove, sizeof caFileToRemove, "%s", caFile.c_str());
  std::snprintf(caDirToRemove, sizeof caDirToRemove, "%s", caDir.c_str());
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(s, removeCaAndStop);
}

struct options {
  std::optional<timePoint> now;
  std::string state;
  bool calls = false;
  sandbox::keyType key = sandbox::keyType::standard;
  sandbox::registrationShape registration = sandbox::registrationShape::approved;
  std::string request = "-";
};

options parse(int argc, char** argv) {
  options o;
  bool named = false;
  for (int k = 1; k < argc; ++k) {
    const std::string_view a = argv[k];
    const auto value = [&]() -> std::string {
      if (k + 1 >= argc) stop(fmt::format("{} needs a value\n\n{}", a, usage));
      return argv[++k];
    };
    if (a == "--help" || a == "-h") {
      std::cout << usage;
      std::exit(0);
    } else if (a == "--now") {
      const std::string text = value();
      o.now = parseRfc3339(text);
      if (!o.now) stop("--now takes an RFC 3339 time such as 2026-12-19T00:00:00Z, not " + text);
    } else if (a == "--state") {
      o.state = value();
    } else if (a == "--key") {
      const std::string type = value();
      if (type == "standard")
        o.key = sandbox::keyType::standard;
      else if (type == "main")
        o.key = sandbox::keyType::main;
      else
        stop("--key takes standard or main, not " + type);
    } else if (a == "--registration") {
      const std::string state = value();
      const auto shape = sandbox::registrationNamed(state);
      if (!shape) stop(fmt::format("--registration takes {}, not {}", sandbox::registrationWords, state));
      o.registration = *shape;
    } else if (a == "--calls") {
      o.calls = true;
    } else if (a.starts_with("--") || named) {
      stop(fmt::format("unexpected {}\n\n{}", a, usage));
    } else {
      o.request = std::string(a);
      named = true;
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const options o = parse(argc, argv);
  std::string request = o.request == "-" ? readWhole(std::cin) : readFile(o.request);
  const timePoint start = o.now ? *o.now : systemNow();
  const clockFn now = o.now ? clockFn([t = *o.now] { return t; }) : clockFn(systemNow);

  // The stored copy, when there is one, is what the host would read now.
  sandbox::sites stored = sandbox::sites::ofRequest(request);
  if (!o.state.empty() && std::filesystem::exists(o.state)) {
    const std::string text = readFile(o.state);
    auto read = sandbox::sites::read(text);
    if (!read) stop(o.state + " is not a JSON list of site reads");
    stored = std::move(*read);
    if (auto replaced = sandbox::withSites(request, stored.encode())) request = std::move(*replaced);
  }

  // The account outlives the fake that calls it.
  sandbox::account seeded(start, stored.messages(), o.key, o.registration);
  std::optional<fake::twilio> started;
  try {
    started.emplace();
  } catch (const std::exception& e) {
    stop(e.what());
  }
  fake::twilio& tw = *started;
  // Every address, media hosts of any name included, is answered here.
  const endpoints where = tw.everywhere();
  removeCaWhenInterrupted(where.caFile, fake::twilio::caDirectory());
  tw.fallback([&seeded](const fake::request& r) { return seeded.answer(r); });
  request = text::replaceAll(request, "{sandbox}", fmt::format("127.0.0.1:{}", tw.port()));

  std::vector<std::string> lines;
  const int status = run(
      std::string_view(request),
      [&](std::string_view line) {
        lines.emplace_back(line);
        return writeStdout(line);
      },
      now, where);

  if (o.calls)
    for (const auto& r : tw.requests())
      std::cerr << r.method << " " << r.path << (r.query.empty() ? "" : "?" + r.query) << "\n";
  if (!o.state.empty()) {
    for (const auto& line : lines) stored.apply(line, now());
    if (!writeFile(o.state, stored.encode())) {
      // Returned, not exited: the fake's thread must be stopped first.
      std::cerr << "twilio-sandbox: cannot write " << o.state << "\n";
      return 2;
    }
  }
  return status;
}
