#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>

#include "protocol.h"

namespace {

// Documents may nest up to the reader's limit; copying and freeing them
// recurses, so the run gets a stack that is deep enough for that.
constexpr std::size_t kStackBytes = std::size_t{256} << 20;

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

int runOnce() { return run(std::cin, writeStdout, [] { return std::chrono::system_clock::now(); }); }

void* runThread(void* status) {
  *static_cast<int*>(status) = runOnce();
  return nullptr;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  // One thread does the work: it keeps to the main heap rather than growing
  // an arena of its own page by page.
  mallopt(M_ARENA_MAX, 1);
  int status = 1;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kStackBytes) == 0 &&
      pthread_create(&thread, &attr, runThread, &status) == 0) {
    pthread_join(thread, nullptr);
    return status;
  }
  return runOnce();
}
