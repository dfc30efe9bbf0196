// An open document: an object of keys to any JSON values (a recipient's
// consent record, the setup document), held as JSON text and written back as
// plain data, with every member it had.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.h"

namespace json {

class document {
 public:
  // The null document.
  document() = default;
  // A document over text that outlives it (the request).
  static document borrowed(std::string_view text) { return document(nullptr, text); }
  static document owned(std::string text);
  // A document built by code, written back exactly as it is (its records in
  // their declared order).
  static document built(std::string text);

  raw text() const { return raw{text_}; }
  // The value of a top-level member, or an absent raw.
  raw member(std::string_view key) const { return json::member(raw{text_}, key); }
  // The text of a top-level member that is a JSON string, else empty.
  std::string str(std::string_view key) const;

  // This document with each member set to a value already encoded as JSON,
  // its numbers as they were read.
  document with(const std::vector<std::pair<std::string, std::string>>& members) const;

  // The document as plain data ("null" for the null document); nothing when
  // a number does not fit a float64.
  std::optional<std::string> plain() const;
  // As plain, with every number as it was read.
  std::optional<std::string> data() const;
  // This document, whose text is already written as data: data() gives it
  // as it stands.
  document asData() &&;

 private:
  document(std::shared_ptr<const std::string> owned, std::string_view text) : owned_(std::move(owned)), text_(text) {}

  std::shared_ptr<const std::string> owned_;
  std::string_view text_ = "null";
  bool verbatim_ = false;
  bool dataForm_ = false;
};

}  // namespace json
