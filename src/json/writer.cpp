/*
 * Keeps the members of a built object sorted by name as they are set, each value already encoded,
 * so that writing is one pass that escapes only the names.
 */
#include "json/writer.h"

#include <algorithm>

namespace twilio {

namespace json {

// ---- built objects -------------------------------------------------------------------

object& object::setEncoded(std::string_view name, std::string encoded) {
  // The search finds either the member of that name or the place where it belongs, so no later
  // sort is needed.
  auto it = std::lower_bound(members_.begin(), members_.end(), name,
                             [](const auto& m, std::string_view n) { return m.first < n; });
  if (it != members_.end() && it->first == name)
    it->second = std::move(encoded);
  else
    members_.insert(it, {std::string(name), std::move(encoded)});
  return *this;
}

void object::writeTo(std::string& out) const {
  out += '{';
  for (std::size_t k = 0; k < members_.size(); ++k) {
    if (k) out += ',';
    writeString(out, members_[k].first);
    out += ':';
    out += members_[k].second;
  }
  out += '}';
}

}  // namespace json

}  // namespace twilio
