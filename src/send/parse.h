// The layout of an "sms" or "mms" instruction: the command line, To: and
// Media: header lines, a blank line, then the body.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result/expected.h"

namespace twilio {

enum class textKind { sms, mms };
// "SMS" or "MMS", as the answers name the kind.
std::string_view name(textKind k);

struct sendParts {
  textKind kind = textKind::sms;
  std::string recipient;  // the To: value, trimmed, not yet checked
  std::vector<std::string> media;
  // A slice of the instruction, so that a long body is not copied; of
  // `unified` when the instruction's CRLF line ends had to be made LF.
  std::string_view body;
  std::shared_ptr<const std::string> unified;
};

// word is the lower-cased command word, text the whole instruction, which
// must outlive the parts.
expected<sendParts> parseSend(std::string_view word, std::string_view text);

}  // namespace twilio
