// The floor of a large-state run: RapidJSON parses standard input into a DOM
// and writes it back out, in one process.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <string>

int main() {
  std::string in;
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(STDIN_FILENO, buf, sizeof buf)) > 0;) in.append(buf, static_cast<std::size_t>(n));
  rapidjson::Document d;
  if (d.Parse(in.data(), in.size()).HasParseError()) return 1;
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  d.Accept(w);
  out.Put('\n');
  return ::write(STDOUT_FILENO, out.GetString(), out.GetSize()) == static_cast<ssize_t>(out.GetSize()) ? 0 : 1;
}
