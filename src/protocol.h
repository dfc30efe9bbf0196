// The process's whole conversation with the host: the request read from
// stdin, the per-run context, the emitters through which every unit writes
// its lines, and `run`.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client.h"
#include "json.h"
#include "result.h"
#include "settings.h"
#include "store.h"
#include "text.h"

struct workItem {
  std::optional<std::string> instruction;
  json::Value payload;
};

struct siteDoc {
  std::string id;
  json::Value doc;
  std::string updatedAt;
  std::string updatedBy;
};

struct siteRead {
  std::string site;
  std::string collection;
  std::vector<siteDoc> documents;
  std::int64_t total = 0;
  std::optional<std::string> cut;
  std::optional<std::string> missing;
};

struct request {
  std::vector<workItem> work;
  json::Map config;
  std::vector<siteRead> sites;
  json::Map connections;
};

struct apiKeyConnection {
  std::string kind;
  std::string preset;
  std::optional<std::map<std::string, std::string>> fields;
};

template <> struct json::Record<workItem> {
  static constexpr auto fields =
      std::tuple{field("instruction", &workItem::instruction), field("payload", &workItem::payload)};
};
template <> struct json::Record<siteDoc> {
  static constexpr auto fields = std::tuple{field("id", &siteDoc::id), field("doc", &siteDoc::doc),
                                            field("updatedAt", &siteDoc::updatedAt),
                                            field("updatedBy", &siteDoc::updatedBy)};
};
template <> struct json::Record<siteRead> {
  static constexpr auto fields = std::tuple{
      field("site", &siteRead::site), field("collection", &siteRead::collection),
      field("documents", &siteRead::documents), field("total", &siteRead::total), field("cut", &siteRead::cut),
      field("missing", &siteRead::missing)};
};
template <> struct json::Record<request> {
  static constexpr auto fields =
      std::tuple{field("work", &request::work), field("config", &request::config), field("sites", &request::sites),
                 field("connections", &request::connections)};
};
template <> struct json::Record<apiKeyConnection> {
  static constexpr auto fields = std::tuple{field("kind", &apiKeyConnection::kind),
                                            field("preset", &apiKeyConnection::preset),
                                            field("fields", &apiKeyConnection::fields)};
};

struct credentials {
  bool bound = false;
  std::string accountSid;
  std::string apiKeySid;
  std::string apiKeySecret;
};

using byteSink = std::function<void(std::string_view)>;
using clockFn = std::function<timePoint()>;

// The per-run context every command receives. It owns what it refers to for
// the length of the run.
struct plugin {
  byteSink out;
  ::settings settings;
  credentials creds;
  ::store store;
  ::client client;
  clockFn now;
  std::vector<number> cachedNumbers;
  bool numbersCached = false;
  std::optional<account> cachedAccount;

  // Writes one line: an encoded object and a line feed, in one write. The
  // emitters below are built on it.
  void emit(std::string encodedObject);
  void progress(std::string_view status);
  void fail(std::string_view error);
  void publish(std::string_view type, json::Value payload);
  void sitePut(std::string_view collection, std::string_view id, const json::Value& doc);
  void sitePut(std::string_view collection, std::string_view id, std::string_view encodedDoc);
  void siteDelete(std::string_view collection, std::string_view id);
};

// The instruction text of a work item: its instruction when present, else
// the payload object's member "instruction", else empty.
std::string instructionText(const std::optional<std::string>& instruction, const json::Value& payload);

credentials readConnection(const json::Map& connections);

// Runs one request and returns the exit status, 0 or 1.
int run(std::istream& in, const byteSink& out, const clockFn& now, const endpoints& where = twilioEndpoints());
