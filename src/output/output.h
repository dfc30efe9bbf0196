// The emitters: the only way anything is written to standard output. Each
// line is one JSON object with its members in byte order of their names,
// ended by a line feed, and written in one write at the moment it is emitted.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "json/writer.h"

namespace twilio {

// A result line being built: its text escaped as each piece is added, behind room
// kept for the line's head: the line is then written without a copy of the
// text, which may be far larger than the request. It grows by realloc,
// which moves a large block by remapping its pages instead of copying it.
class resultLine {
 public:
  resultLine();
  // A piece of whole UTF-8 text (invalid bytes are written as U+FFFD).
  void append(std::string_view piece);

 private:
  friend class output;
  void put(std::string_view bytes);

  struct freer {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, freer> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::string scratch_;
};

// The team site that holds the plug-in's state, the only one it writes to.
inline constexpr std::string_view siteName = "twilio";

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
  // The same two lines with a text built piece by piece.
  void fail(resultLine text);
  void succeed(resultLine text, bool quiet);
  // Sets the payload's "dryRun" to false, then writes the event.
  void publish(std::string_view type, json::object payload);
  // doc is the document already encoded as JSON.
  void sitePut(std::string_view collection, std::string_view id, std::string_view doc);
  void siteDelete(std::string_view collection, std::string_view id);

  // A write failed (the host stopped reading): nothing more is written.
  bool broken() const { return broken_; }

 private:
  void emit(std::string line);
  void emit(resultLine& text, std::string_view head, std::string_view tail);

  sink sink_;
  bool broken_ = false;
};

}  // namespace twilio
