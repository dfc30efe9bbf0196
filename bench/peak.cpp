// Runs a command with standard input from a file and prints its peak memory
// (max RSS) in KiB and the bytes it wrote to standard output. Linux counts
// the memory a child had before exec in its max RSS, so the child is forked
// from this small process, not from Python; its output is counted through a
// pipe and dropped.
//
//   peak INPUT COMMAND [ARGS...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s INPUT COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  int out[2];
  if (::pipe(out) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open(argv[1], O_RDONLY);
    if (in < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0) _exit(127);
    ::close(out[0]);
    ::close(out[1]);
    ::execv(argv[2], argv + 2);
    _exit(127);
  }
  ::close(out[1]);
  long long written = 0;
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;)
    if (n > 0)
      written += n;
    else if (errno != EINTR)
      break;
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) < 0) return 1;
  std::printf("%ld %lld\n", usage.ru_maxrss, written);
  return WIFEXITED(status) && WEXITSTATUS(status) == 127 ? 1 : 0;
}
