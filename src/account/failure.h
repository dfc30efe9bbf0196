// The sentence for a text that failed: refused by Twilio when handed over, or
// reported failed or undelivered later.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "account/questions.h"
#include "context/context.h"
#include "result/expected.h"

namespace twilio {

// A text that did not arrive, as its sentence names it.
struct failedText {
  std::string_view subject;  // the message SID, or "to " and the recipient for a refused send
  std::string_view recipient;
  std::string_view sender;
  std::string_view status;
  std::int64_t code = 0;
  std::string_view message;  // Twilio's, possibly empty

  // A message Twilio reported failed or undelivered, or a log entry that says so.
  static failedText of(const struct message& m);
  static failedText of(const messageDoc& m);
};

std::string failureSentence(const plugin& p, const failedText& t);

// The error to give back for a failed sendMessage; records the opt-out that
// Twilio's error 21610 reveals.
Error sendFailure(plugin& p, const Error& failed, std::string_view recipient, const sender& from);

}  // namespace twilio
