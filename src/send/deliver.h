// The one road by which a text leaves the plug-in: the guards, the compliance
// prefix and footer, and the send or the dry run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "result/expected.h"
#include "send/parse.h"
#include "store/store.h"

namespace twilio {

// The "sms" and "mms" commands: word is "sms" or "mms", text the instruction.
expected<std::string> send(plugin& p, std::string_view word, std::string_view text);

// One text on its way out.
struct outgoing {
  std::string inReplyTo;  // the inbound text an auto-reply answers; empty for a command
  textKind kind = textKind::sms;
  std::string recipient;  // as the member or Twilio wrote it; normalised on the way
  std::vector<std::string> media;
  std::string_view body;  // valid while the text is delivered
  // An auto-reply's sender and the cycle's time: held by the host with the
  // text's count before the create leaves, so that a run cut short does not
  // answer the same sender again.
  std::optional<store::answeredMark> answering;
};

// The answer for the member, or why the text did not leave.
expected<std::string> deliver(plugin& p, const outgoing& text);

struct compliantText {
  std::string text;
  bool footerAdded = false;
};
// The text to send: the business-name prefix and the opt-out footer as the
// settings ask.
compliantText compliant(const plugin& p, std::string_view body, std::string_view recipient);
// Whether the body already begins with the business name of the prefix.
bool startsWithName(std::string_view body, std::string_view prefix);
// Empty when the text sent is the body, else "\nAs sent: " and the text.
std::string asSent(std::string_view body, std::string_view sent);

}  // namespace twilio
