#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>

#include "protocol.h"

namespace {

// One write call per line, so a progress line reaches the host before the
// work that follows it; the loop only finishes a partial write.
void writeStdout(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  return run(std::cin, writeStdout, [] { return std::chrono::system_clock::now(); });
}
