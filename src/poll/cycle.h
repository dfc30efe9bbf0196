// "poll", run by the host on a schedule: delivery reports, inbound texts,
// opt-out and opt-in keywords, owner commands, auto-replies and events.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "records/records.h"
#include "result/expected.h"

namespace twilio {

expected<reply> poll(plugin& p);

}  // namespace twilio
