// The setup check: every step of making the plug-in work, in order, each
// done, next for a person, or waiting; stored as the state document "setup".
#pragma once

#include <string>
#include <vector>

#include "context/context.h"
#include "result/expected.h"
#include "store/documents.h"

namespace twilio {

// Walks every step and stores the result as the setup document. Never fails.
std::vector<step> setupSteps(plugin& p);
// The "check" command.
expected<std::string> check(plugin& p);

}  // namespace twilio
