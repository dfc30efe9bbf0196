// The local fake of Twilio for the bench: serves the message records of
// gen.py's SIDs and an empty message list, prints "PORT CAFILE" on one line,
// then answers "stats" lines on standard input with "CONNECTIONS REQUESTS"
// until standard input closes.
//
//   fake_server ACCOUNT COUNT
#include <cstdio>
#include <iostream>
#include <string>

#include "fake/fake_twilio.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ACCOUNT COUNT\n", argv[0]);
    return 2;
  }
  const std::string root = std::string("/2010-04-01/Accounts/") + argv[1];
  const int count = std::stoi(argv[2]);
  fake::twilio tw;
  for (int n = 0; n < count; ++n) {
    char sid[35];
    std::snprintf(sid, sizeof sid, "SM%032x", n);
    tw.otherwise("GET", root + "/Messages/" + sid + ".json",
                 fake::json(200, std::string(R"({"sid":")") + sid +
                                     R"(","direction":"outbound-api","from":"+18445551234","to":"+14155550100",)"
                                     R"("body":"Hello from the team","status":"delivered","num_segments":"1",)"
                                     R"("num_media":"0","price":"-0.00790","price_unit":"USD","error_code":null,)"
                                     R"("error_message":null,"date_created":"Mon, 14 Dec 2026 10:00:00 +0000",)"
                                     R"("date_updated":"Mon, 14 Dec 2026 10:00:05 +0000",)"
                                     R"("date_sent":"Mon, 14 Dec 2026 10:00:01 +0000"})"));
  }
  tw.otherwise("GET", root + "/Messages.json", fake::json(200, R"({"messages":[],"next_page_uri":null})"));

  std::cout << tw.port() << ' ' << tw.where().caFile << std::endl;
  for (std::string line; std::getline(std::cin, line);)
    if (line == "stats") std::cout << tw.connections() << ' ' << tw.requests().size() << std::endl;
  return 0;
}
