// The emitters: the only way anything is written to standard output. Each
// line is one JSON object with its members in byte order of their names,
// ended by a line feed, and written in one write at the moment it is emitted.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "json/writer.h"

class output {
 public:
  // Writes the bytes of one line; false when the write failed.
  using sink = std::function<bool(std::string_view)>;

  explicit output(sink s) : sink_(std::move(s)) {}

  void progress(std::string_view status);
  // The failing result line.
  void fail(std::string_view error);
  // The successful result line.
  void succeed(std::string_view text, bool quiet);
  // Sets the payload's "dryRun" to false, then writes the event.
  void publish(std::string_view type, json::object payload);
  // doc is the document already encoded as JSON.
  void sitePut(std::string_view collection, std::string_view id, std::string_view doc);
  void siteDelete(std::string_view collection, std::string_view id);

  // A write failed (the host stopped reading): nothing more is written.
  bool broken() const { return broken_; }

 private:
  void emit(std::string line);

  sink sink_;
  bool broken_ = false;
};
