#include <unistd.h>

#include <csignal>

#include "protocol/run.h"
#include "protocol/stdio.h"

int main() {
  using namespace twilio;
  // A host that stops reading gets exit status 1, not a killed process.
  std::signal(SIGPIPE, SIG_IGN);
  const auto input = inputBuffer::readAll(STDIN_FILENO);
  if (!input) return run(input.error(), writeStdout, systemNow);
  return run(input->bytes(), writeStdout, systemNow);
}
