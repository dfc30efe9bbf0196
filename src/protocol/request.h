// The request on standard input, read straight into these records in one
// pass. Values the plug-in keeps raw (payloads, settings, connections, site
// documents) stay slices of the request's bytes until a command decodes them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "json/reader.h"
#include "store/documents.h"

namespace twilio {

struct workItem {
  std::optional<std::string> instruction;
  json::raw payload;
};

struct request {
  // Checked and counted as the request is read, decoded again item by item
  // as the run reaches each.
  json::lazyList<workItem> work;
  json::rawMap config;
  std::vector<siteRead> sites;
  json::rawMap connections;
};

// The value of the slot `twilio`.
struct apiKeyConnection {
  std::string kind;
  std::string preset;
  std::optional<std::map<std::string, std::string>> fields;
};

template <>
struct json::Record<workItem> {
  static constexpr auto fields =
      std::tuple{field("instruction", &workItem::instruction), field("payload", &workItem::payload)};
};
template <>
struct json::Record<request> {
  static constexpr auto fields =
      std::tuple{field("work", &request::work), field("config", &request::config), field("sites", &request::sites),
                 field("connections", &request::connections)};
};
template <>
struct json::Record<apiKeyConnection> {
  static constexpr auto fields =
      std::tuple{field("kind", &apiKeyConnection::kind), field("preset", &apiKeyConnection::preset),
                 field("fields", &apiKeyConnection::fields)};
};

// The instruction text of a work item: its instruction when present, else
// the payload object's member "instruction", else empty.
std::string instructionText(std::optional<std::string> instruction, json::raw payload);

credentials readConnection(const json::rawMap& connections);

}  // namespace twilio
