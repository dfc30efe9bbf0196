// "account", "number" and "registration": what the Twilio account behind the
// plug-in is, which number sends, and how far it is registered.
#pragma once

#include <string>

#include "context/context.h"
#include "records/records.h"
#include "result/expected.h"

namespace twilio {

expected<std::string> accountCommand(plugin& p);
expected<std::string> numberCommand(plugin& p);
expected<std::string> registration(plugin& p);

}  // namespace twilio
