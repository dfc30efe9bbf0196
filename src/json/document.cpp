#include "json/document.h"

#include "json/writer.h"

namespace twilio {

namespace json {

namespace {

// The members of an object text between its braces; empty for "{}" and null.
std::string_view inner(raw object) {
  const std::string_view text = object.text();
  if (!object.isObject()) return {};
  cursor c(text);
  c.beginObject();
  const std::size_t start = c.mark();
  std::string_view body = text.substr(start, text.size() - 1 - start);
  while (!body.empty() && (body.back() == ' ' || body.back() == '\t' || body.back() == '\n' || body.back() == '\r'))
    body.remove_suffix(1);
  return body;
}

}  // namespace

document document::owned(std::string text) {
  auto held = std::make_shared<const std::string>(std::move(text));
  const auto value = check(*held);
  if (!value) return document();
  return document(std::move(held), *value);
}

std::string document::str(std::string_view key) const {
  std::string out;
  readString(member(key), out);
  return out;
}

document document::with(const std::vector<std::pair<std::string, std::string>>& members) const {
  // One object of the members of both, the later ones winning, written once
  // as data: numbers keep their text, so that nothing is lost.
  std::string joined = "{";
  joined += inner(value_);
  for (const auto& [name, encoded] : members) {
    if (joined.size() > 1) joined += ',';
    writeString(joined, name);
    joined += ':';
    joined += encoded;
  }
  joined += '}';
  document changed = owned(joined);
  std::string out;
  if (!changed.value_.absent() && writeData(out, changed.value_)) {
    changed = owned(std::move(out));
    changed.writtenAsData_ = true;
  }
  return changed;
}

std::optional<std::string> document::data() const {
  if (value_.absent()) return std::string("null");
  if (writtenAsData_) return std::string(value_.text());
  std::string out;
  if (!writeData(out, value_)) return std::nullopt;
  return out;
}

}  // namespace json

}  // namespace twilio
