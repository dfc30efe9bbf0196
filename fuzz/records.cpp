// Twilio's answers read into the records, and the readings of a message.
#include "records/records.h"

#include "common.h"
#include "json/reader.h"

using namespace twilio;

namespace {

template <class T>
bool readAs(std::string_view text) {
  T record{};
  return static_cast<bool>(json::decode(text, record));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::bytes(data, size);
  (void)readAs<number>(text);
  (void)readAs<account>(text);
  (void)readAs<balance>(text);
  (void)readAs<campaign>(text);
  (void)readAs<tollFreeVerification>(text);
  (void)isoTime(text);
  messagePage page;
  if (json::decode(text, page)) {
    for (const message& m : page.Messages) {
      (void)m.date();
      (void)m.media();
      (void)m.code();
      (void)m.out();
    }
  }
  message m;
  if (!json::decode(text, m)) return 0;
  const std::string date = m.date();
  (void)m.media();
  (void)m.code();
  (void)m.out();
  (void)date;
  // Years beyond 0000-9999 in UTC are written in a form that does not read.
  if (const auto t = twilioTime(m.DateCreated)) {
    const auto back = twilioTime(isoTime(m.DateCreated));
    fuzz::require(!back || back->seconds == t->seconds, "isoTime keeps the instant");
  }
  return 0;
}
