// "status" and "list": message status and history read from Twilio.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "records/records.h"
#include "result/expected.h"

namespace twilio {

// "status <sid>". (`status` in the command table.)
expected<std::string> statusCommand(plugin& p, const std::vector<std::string>& args);
// "list [out|in|all] [with:<number>] [since:<YYYY-MM-DD|Nd>] [max:<n>]".
expected<std::string> list(plugin& p, const std::vector<std::string>& args);

}  // namespace twilio
