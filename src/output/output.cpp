#include "output/output.h"

namespace {

constexpr std::string_view site = "twilio";

}  // namespace

void output::emit(std::string line) {
  if (broken_) return;
  line += '\n';
  if (!sink_(line)) broken_ = true;
}

void output::progress(std::string_view status) {
  emit(json::object().set("status", status).set("t", "progress").encode());
}

void output::fail(std::string_view error) {
  emit(json::object().set("error", error).set("ok", false).set("t", "result").encode());
}

void output::succeed(std::string_view text, bool quiet) {
  emit(json::object().set("ok", true).set("output", text).set("quiet", quiet).set("t", "result").encode());
}

void output::publish(std::string_view type, json::object payload) {
  payload.set("dryRun", false);
  json::object line;
  line.setEncoded("payload", payload.encode());
  emit(line.set("t", "publish").set("type", type).encode());
}

void output::sitePut(std::string_view collection, std::string_view id, std::string_view doc) {
  json::object line;
  line.set("collection", collection).setEncoded("doc", std::string(doc)).set("id", id);
  emit(line.set("site", site).set("t", "site.put").encode());
}

void output::siteDelete(std::string_view collection, std::string_view id) {
  emit(json::object().set("collection", collection).set("id", id).set("site", site).set("t", "site.delete").encode());
}
