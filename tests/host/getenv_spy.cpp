// Preloaded into the plug-in by environment_test.py: appends the name of
// every variable a library asks for to the file that GETENV_SPY_LOG names,
// with "=" when it was set, so that the test sees what a run really reads.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

using lookup = char* (*)(const char*);

lookup next(const char* name) { return reinterpret_cast<lookup>(::dlsym(RTLD_NEXT, name)); }

int logFile() {
  static const int fd = [] {
    const char* path = next("getenv")("GETENV_SPY_LOG");
    return path ? ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
  }();
  return fd;
}

char* noted(const char* name, char* value) {
  const int fd = logFile();
  if (fd >= 0 && name) {
    char line[256];
    const std::size_t n = std::strlen(name) < 200 ? std::strlen(name) : 200;
    std::memcpy(line, name, n);
    std::size_t end = n;
    if (value) line[end++] = '=';
    line[end++] = '\n';
    (void)!::write(fd, line, end);
  }
  return value;
}

}  // namespace

extern "C" char* getenv(const char* name) {
  static const lookup real = next("getenv");
  return noted(name, real(name));
}

extern "C" char* secure_getenv(const char* name) {
  static const lookup real = next("secure_getenv");
  return noted(name, real(name));
}
