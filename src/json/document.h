// An open document: an object of keys to any JSON values (a recipient's
// consent record), held as checked JSON text and written back as plain data,
// with every member it had.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.h"

namespace twilio {

namespace json {

class document {
 public:
  // The null document.
  document() = default;
  // A document over a value that the reader checked and that outlives it
  // (a slice of the request).
  static document borrowed(raw value) { return document(nullptr, value); }
  // A document over its own text; the null document when the text is not
  // one JSON value.
  static document owned(std::string text);

  raw text() const { return value_; }
  // The value of a top-level member, or an absent raw.
  raw member(std::string_view key) const { return json::member(value_, key); }
  // The text of a top-level member that is a JSON string, else empty.
  std::string str(std::string_view key) const;

  // This document with each member set to a value already encoded as JSON,
  // its numbers as they were read.
  document with(const std::vector<std::pair<std::string, std::string>>& members) const;

  // The document as plain data ("null" for the null document), with every
  // number as it was read; nothing when a number does not fit a float64.
  std::optional<std::string> data() const;

 private:
  document(std::shared_ptr<const std::string> owned, raw value) : owned_(std::move(owned)), value_(value) {}

  std::shared_ptr<const std::string> owned_;
  raw value_;                   // absent for the null document
  bool writtenAsData_ = false;  // the text is already what data() gives
};

}  // namespace json

}  // namespace twilio
