// The floor of a run that calls nobody: read standard input whole, write one
// result line, exit.
#include <unistd.h>

#include <string>

int main() {
  std::string in;
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(STDIN_FILENO, buf, sizeof buf)) > 0;) in.append(buf, static_cast<std::size_t>(n));
  static constexpr char line[] = "{\"ok\":true,\"output\":\"\",\"quiet\":false,\"t\":\"result\"}\n";
  return ::write(STDOUT_FILENO, line, sizeof line - 1) == sizeof line - 1 ? 0 : 1;
}
