// The request reader: any bytes either read as a request or fail with a
// reason; what reads is walked the way a run walks it.
#include "common.h"
#include "protocol/request.h"
#include "settings/settings.h"
#include "store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::bytes(data, size);
  request req;
  const auto read = json::decode(text, req);
  if (!read) {
    fuzz::require(!read.error().message().empty(), "a failed read gives a reason");
    return 0;
  }
  for (const workItem& item : req.work) (void)instructionText(item.instruction, item.payload);
  (void)readConnection(req.connections);
  (void)parseSettings(req.config);
  (void)loadStore(std::move(req.sites));
  return 0;
}
