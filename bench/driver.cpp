// The plug-in's core run against other Twilio addresses, for scenarios at the
// local fake: the shipped binary has no way to be pointed elsewhere. The
// Messaging base is the REST base unless given, as Twilio's is another host.
//
//   bench_driver https://127.0.0.1:PORT /tmp/.../ca.pem [https://localhost:PORT] < request.json
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "protocol/run.h"
#include "protocol/stdio.h"

using namespace twilio;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s BASE CAFILE [MESSAGING_BASE] < request\n", argv[0]);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  endpoints where = twilioEndpoints();
  where.rest = argv[1];
  where.messaging = argc == 4 ? argv[3] : argv[1];
  where.caFile = argv[2];
  const auto input = inputBuffer::readAll(STDIN_FILENO);
  if (!input) return run(input.error(), writeStdout, systemNow, where);
  return run(input->bytes(), writeStdout, systemNow, where);
}
