#include "harness.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "secrets.h"

extern char** environ;

namespace twilio {

namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

processRun runPlugin(const std::string& input, stdoutReader reader) {
  int in[2], out[2], err[2];
  if (::pipe(in) || ::pipe(out) || ::pipe(err)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  // The plug-in starts as a host would start it: with SIGPIPE at its default,
  // whatever this test process does with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>(PLUGIN_BINARY), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, PLUGIN_BINARY, &actions, &attributes, argv, environ)) throw std::runtime_error("spawn");
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);

  processRun r;
  std::size_t written = 0;
  int fds[3] = {in[1], out[0], err[0]};
  // The plug-in reads all of its input before it writes a line, so once this
  // end is closed before the input is written, nobody reads what it writes.
  if (reader == stdoutReader::gone) closeFd(fds[1]);
  if (input.empty()) closeFd(fds[0]);
  while (fds[1] >= 0 || fds[2] >= 0) {
    pollfd p[3] = {{fds[0], POLLOUT, 0}, {fds[1], POLLIN, 0}, {fds[2], POLLIN, 0}};
    if (::poll(p, 3, 20000) <= 0) break;
    if (fds[0] >= 0 && (p[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(fds[0], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == input.size()) closeFd(fds[0]);
    }
    for (int k = 1; k < 3; ++k) {
      if (fds[k] < 0 || !(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[k], buf, sizeof buf);
      if (n <= 0)
        closeFd(fds[k]);
      else
        (k == 1 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
    }
  }
  closeFd(fds[0]);
  closeFd(fds[1]);
  closeFd(fds[2]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  for (std::size_t start = 0; start < r.out.size();) {
    const auto nl = r.out.find('\n', start);
    const auto end = nl == std::string::npos ? r.out.size() : nl + 1;
    r.lines.push_back(r.out.substr(start, end - start));
    start = end;
  }
  expectNoSecret(r.out, "stdout");
  expectNoSecret(r.err, "stderr");
  // The schema test gathers every line the plug-in wrote into this file.
  if (const char* gather = std::getenv("TWILIO_PROCESS_LINES")) std::ofstream(gather, std::ios::app) << r.out;
  return r;
}

}  // namespace twilio
