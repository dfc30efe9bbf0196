/*
 * Extracts the two things a run needs from the decoded request: the instruction text of a work
 * item and the Twilio credentials. Both work on raw JSON slices and decode them only here; content
 * that does not decode gives an empty result, not an error.
 */
#include "protocol/request.h"

#include "text/text.h"

namespace twilio {

namespace {

struct instructionOnly {
  std::string instruction;
};

}  // namespace

template <>
struct json::Record<instructionOnly> {
  static constexpr auto fields = std::tuple{field("instruction", &instructionOnly::instruction)};
};

std::string instructionText(std::optional<std::string> instruction, json::raw payload) {
  // A present instruction wins even when empty, and the payload is then never decoded.
  if (instruction) return std::move(*instruction);
  if (!payload.isObject()) return {};
  instructionOnly inner;
  if (!json::decode(payload.text(), inner)) return {};
  return inner.instruction;
}

credentials readConnection(const json::rawMap& connections) {
  const json::raw slot = connections.find("twilio");
  // Absent and undecodable slots both leave `bound` false; a decoded slot sets it, even if every
  // credential stays empty.
  if (slot.absent()) return {};
  // A null in the slot reads as a record with nothing in it: bound, empty.
  apiKeyConnection conn;
  if (!json::decode(slot.text(), conn)) return {};
  credentials c;
  c.bound = true;
  if (conn.fields) {
    const auto field = [&](const char* key) {
      const auto it = conn.fields->find(key);
      return it == conn.fields->end() ? std::string() : std::string(text::trim(it->second));
    };
    c.accountSid = field("accountSid");
    c.apiKeySid = field("apiKeySid");
    c.apiKeySecret = field("apiKeySecret");
  }
  return c;
}

}  // namespace twilio
