// Runs a command with standard input from a file and prints its peak memory
// (max RSS) in KiB. Linux counts the memory a child had before exec in its
// max RSS, so the child is forked from this small process, not from Python.
//
//   peak INPUT COMMAND [ARGS...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s INPUT COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open(argv[1], O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0) _exit(127);
    ::execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) < 0) return 1;
  std::printf("%ld\n", usage.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 127 ? 1 : 0;
}
