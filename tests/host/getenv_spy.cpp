// Preloaded into the plug-in by environment_test.py: appends one line for
// every variable asked for to the file that GETENV_SPY_LOG names: the file
// name of the object that asked, a tab, the variable's name, and "=" when it
// was set. The test then holds each library to its own variables, and the
// plug-in's own code to none.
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

// The base name of the object that holds the code at an address.
const char* objectOf(const void* address) {
  Dl_info info{};
  if (!::dladdr(address, &info) || !info.dli_fname) return "?";
  const char* slash = std::strrchr(info.dli_fname, '/');
  return slash ? slash + 1 : info.dli_fname;
}

void append(char* line, std::size_t& end, const char* text, std::size_t limit) {
  const std::size_t n = std::strlen(text) < limit ? std::strlen(text) : limit;
  std::memcpy(line + end, text, n);
  end += n;
}

char* noted(const void* caller, const char* name, char* value) {
  const int fd = logFile();
  if (fd >= 0 && name) {
    char line[512];
    std::size_t end = 0;
    append(line, end, objectOf(caller), 200);
    line[end++] = '\t';
    append(line, end, name, 200);
    if (value) line[end++] = '=';
    line[end++] = '\n';
    (void)!::write(fd, line, end);
  }
  return value;
}

}  // namespace

extern "C" char* getenv(const char* name) {
  static const lookup real = next("getenv");
  return noted(__builtin_return_address(0), name, real(name));
}

extern "C" char* secure_getenv(const char* name) {
  static const lookup real = next("secure_getenv");
  return noted(__builtin_return_address(0), name, real(name));
}
