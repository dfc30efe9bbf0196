#include "json/document.h"

#include "json/writer.h"

namespace json {

namespace {

// The members of an object text between its braces; empty for "{}" and null.
std::string_view inner(std::string_view objectText) {
  if (objectText.empty() || objectText.front() != '{') return {};
  cursor c(objectText);
  c.beginObject();
  const std::size_t start = c.mark();
  std::string_view body = objectText.substr(start, objectText.size() - 1 - start);
  while (!body.empty() && (body.back() == ' ' || body.back() == '\t' || body.back() == '\n' || body.back() == '\r'))
    body.remove_suffix(1);
  return body;
}

// One object of the members of both, the later ones winning, written once
// as data: numbers keep their text, so that nothing is lost.
document concatenated(std::string_view first, std::string_view second) {
  std::string joined = "{";
  joined += first;
  if (!first.empty() && !second.empty()) joined += ',';
  joined += second;
  joined += '}';
  std::string out;
  if (!writeData(out, joined)) return document::owned(std::move(joined));
  return document::owned(std::move(out)).asData();
}

}  // namespace

document document::owned(std::string text) {
  auto held = std::make_shared<const std::string>(std::move(text));
  const std::string_view view = *held;
  return document(std::move(held), view);
}

document document::built(std::string text) {
  document d = owned(std::move(text));
  d.verbatim_ = true;
  return d;
}

std::string document::str(std::string_view key) const {
  std::string out;
  readString(member(key), out);
  return out;
}

document document::with(const std::vector<std::pair<std::string, std::string>>& members) const {
  std::string added;
  for (const auto& [name, encoded] : members) {
    if (!added.empty()) added += ',';
    writeString(added, name);
    added += ':';
    added += encoded;
  }
  return concatenated(inner(text_), added);
}

std::optional<std::string> document::plain() const {
  if (verbatim_) return std::string(text_);
  std::string out;
  if (!writePlain(out, text_)) return std::nullopt;
  return out;
}

document document::asData() && {
  dataForm_ = true;
  return std::move(*this);
}

std::optional<std::string> document::data() const {
  if (verbatim_ || dataForm_) return std::string(text_);
  std::string out;
  if (!writeData(out, text_)) return std::nullopt;
  return out;
}

}  // namespace json
