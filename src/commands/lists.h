// "allowlist", "recipients" and "optout": the guards that decide who may be
// texted, answered from the settings and the site, without calling Twilio.
#pragma once

#include <string>
#include <vector>

#include "context/context.h"
#include "result/expected.h"

namespace twilio {

expected<std::string> allowlist(plugin& p);
expected<std::string> recipients(plugin& p, const std::vector<std::string>& args);
expected<std::string> optout(plugin& p, const std::vector<std::string>& args);

}  // namespace twilio
