// The checks an MMS's media pass before Twilio is asked to fetch them: the
// member's hosts, one HEAD request per address, Twilio's types and sizes.
#pragma once

#include <string>
#include <vector>

#include "context/context.h"
#include "result/expected.h"

namespace twilio {

// Nothing when every address passes, else a refusal (never another error).
outcome checkMedia(plugin& p, const std::vector<std::string>& media);

}  // namespace twilio
