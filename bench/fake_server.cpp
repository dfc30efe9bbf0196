// The local fake of Twilio for the bench: serves the message records of
// gen.py's SIDs, an empty message list, the account, its one SMS-capable
// toll-free number with an approved verification, and takes new messages;
// prints "PORT CAFILE" on one line, then answers until standard input
// closes: "stats" with "CONNECTIONS REQUESTS", "log N" with one JSON line
// per request from the Nth on ({"method","path","query","body"}) and an
// empty line, so that curl can replay what a run asked, and "identity" with
// "KEYFILE CERTFILE", the server's own, for an HTTP/2 front before it.
//
//   fake_server ACCOUNT COUNT
#include <cstdio>
#include <iostream>
#include <string>

#include "fake/fake_twilio.h"
#include "json/writer.h"

using namespace twilio;

namespace {

constexpr const char* ownNumber = "+18445551234";  // gen.py's OWN
constexpr const char* numberSid = "PN0123456789abcdef0123456789abcdef";

std::string record(const std::string& sid, const char* status) {
  return std::string(R"({"sid":")") + sid +
         R"(","direction":"outbound-api","from":"+18445551234","to":"+14155550100",)"
         R"("body":"Hello from the team","status":")" +
         status +
         R"(","num_segments":"1",)"
         R"("num_media":"0","price":"-0.00790","price_unit":"USD","error_code":null,)"
         R"("error_message":null,"date_created":"Mon, 14 Dec 2026 10:00:00 +0000",)"
         R"("date_updated":"Mon, 14 Dec 2026 10:00:05 +0000",)"
         R"("date_sent":"Mon, 14 Dec 2026 10:00:01 +0000"})";
}

}  // namespace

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
    tw.otherwise("GET", root + "/Messages/" + sid + ".json", fake::json(200, record(sid, "delivered")));
  }
  tw.otherwise("GET", root + "/Messages.json", fake::json(200, R"({"messages":[],"next_page_uri":null})"));
  // Every new message gets the same SID: the bench sends the same text over
  // and over, and no run reads it back.
  tw.otherwise("POST", root + "/Messages.json", fake::json(201, record("SM" + std::string(32, 'f'), "queued")));
  tw.otherwise("GET", root + ".json",
               fake::json(200, std::string(R"({"sid":")") + argv[1] +
                                   R"(","friendly_name":"Bench","type":"Full","status":"active"})"));
  tw.otherwise("GET", root + "/IncomingPhoneNumbers.json",
               fake::json(200, std::string(R"({"incoming_phone_numbers":[{"sid":")") + numberSid +
                                   R"(","phone_number":")" + ownNumber +
                                   R"(","friendly_name":"(844) 555-1234","sms_url":"",)"
                                   R"("capabilities":{"sms":true,"mms":true,"voice":true}}]})"));
  tw.otherwise("GET", "/v1/Tollfree/Verifications",
               fake::json(200, std::string(R"({"verifications":[{"sid":"HH0123456789abcdef0123456789abcdef",)"
                                           R"("status":"TWILIO_APPROVED","date_created":"2026-11-01T10:00:00Z",)"
                                           R"("rejection_reason":null,"tollfree_phone_number_sid":")") +
                                   numberSid + R"("}]})"));

  std::cout << tw.port() << ' ' << tw.where().caFile << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "identity") {
      const auto [key, cert] = fake::twilio::identityFiles();
      std::cout << key << ' ' << cert << std::endl;
    }
    if (line == "stats") std::cout << tw.connections() << ' ' << tw.requests().size() << std::endl;
    if (line.starts_with("log ")) {
      const auto seen = tw.requests();
      std::string out;
      for (std::size_t k = std::stoul(line.substr(4)); k < seen.size(); ++k) {
        const auto& r = seen[k];
        out += "{\"method\":";
        json::writeString(out, r.method);
        out += ",\"path\":";
        json::writeString(out, r.path);
        out += ",\"query\":";
        json::writeString(out, r.query);
        out += ",\"body\":";
        json::writeString(out, r.body);
        out += "}\n";
      }
      std::cout << out << std::endl;
    }
  }
  return 0;
}
