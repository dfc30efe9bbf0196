// "poll", run by the host on a schedule: delivery reports, inbound texts,
// opt-out and opt-in keywords, owner commands, auto-replies and events.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "context/context.h"
#include "json/writer.h"
#include "result/expected.h"

namespace twilio {

expected<reply> poll(plugin& p);

// An event item: a JSON object, already encoded.
using eventItem = std::string;
struct fitted {
  std::vector<eventItem> kept;
  std::size_t leftOut = 0;
};
// The longest leading part of the items whose payload encodes to at most
// 3500 bytes.
fitted fit(const std::vector<eventItem>& items, const std::function<json::object(const std::vector<eventItem>&)>& build);

json::object inboundItem(const message& m);

}  // namespace twilio
