// Two hooks of the poll cycle for new inbound texts: the automatic reply and
// the owners' keyword commands.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "context/context.h"
#include "records/records.h"
#include "result/expected.h"

namespace twilio {

struct replies {
  std::set<std::string> answered;  // the SIDs of the texts answered
  // Twilio's 429 after its tries, or no answer to a create: the texts after
  // it were not tried, so that a cycle does not wait on each of them.
  std::optional<Error> stoppedBy;
};

// Answers the texts through the delivery pipeline, at most once per sender
// in the window. Never fails: a failed reply is counted under its reason.
replies autoReply(plugin& p, const std::vector<message>& texts, timePoint now);
// The owner keyword the text consists of, or empty.
std::string ownerCommand(const plugin& p, const message& m);

}  // namespace twilio
