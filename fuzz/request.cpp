// The request reader: any bytes either read as a request or fail with a
// reason; what reads is walked the way a run walks it.
#include "protocol/request.h"

#include "common.h"
#include "settings/settings.h"
#include "store/store.h"

using namespace twilio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::bytes(data, size);
  request req;
  const auto read = json::decode(text, req);
  if (!read) {
    fuzz::require(!read.error().message().empty(), "a failed read gives a reason");
    return 0;
  }
  std::size_t walked = 0;
  req.work.forEach([&walked](const workItem& item) {
    (void)instructionText(item.instruction, item.payload);
    return ++walked > 0;
  });
  fuzz::require(walked == req.work.size(), "every item counted is walked");
  (void)readConnection(req.connections);
  (void)parseSettings(req.config);
  (void)loadStore(std::move(req.sites));
  return 0;
}
