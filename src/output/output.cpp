/*
 * Builds each line in full and hands it to the sink in one call, line feed included. Short lines
 * are encoded from a json::object. A long result text is gathered in a resultLine, whose buffer
 * starts with blank room; the head is copied there last, once the outcome is known. After the sink
 * first returns false, broken_ stops both forms of emit from calling it again.
 */
#include "output/output.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace twilio {

namespace {

// The longer head of a result line; the text goes in after room for it.
constexpr std::string_view succeeded = R"({"ok":true,"output":")";
constexpr std::string_view failed = R"({"error":")";
// An answer is escaped into the scratch this much at a time, cut where a
// character begins, so that a long one is not escaped whole beside itself.
constexpr std::size_t escapedAtOnce = std::size_t{64} * 1024;

}  // namespace

resultLine::resultLine() { put(std::string(succeeded.size(), ' ')); }

void resultLine::put(std::string_view bytes) {
  if (size_ + bytes.size() > capacity_) {
    // At least doubling keeps the number of moves small when a text comes in many pieces; the
    // first call already reserves 4096 bytes.
    const std::size_t grown = std::max(size_ + bytes.size(), 2 * capacity_ + 4096);
    // A successful realloc has already dealt with the old block, so data_ must let go of it
    // without freeing it. When realloc fails, data_ still owns the old block and the contents are
    // unchanged.
    char* moved = static_cast<char*>(std::realloc(data_.get(), grown));
    if (!moved) throw std::bad_alloc();
    (void)data_.release();
    data_.reset(moved);
    capacity_ = grown;
  }
  std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void resultLine::append(std::string_view piece) {
  while (!piece.empty()) {
    std::size_t n = std::min(piece.size(), escapedAtOnce);
    // A continuation byte stays with the character it belongs to.
    while (n < piece.size() && n > 0 && (static_cast<unsigned char>(piece[n]) & 0xc0) == 0x80) --n;
    // n reaches 0 when continuation bytes fill the whole stretch. They belong to no character, so
    // the cut may fall anywhere, and without a length above 0 the loop would never end.
    if (n == 0) n = std::min(piece.size(), escapedAtOnce);
    scratch_.clear();
    json::writeStringContent(scratch_, piece.substr(0, n));
    put(scratch_);
    piece.remove_prefix(n);
  }
}

void output::emit(std::string line) {
  if (broken_) return;
  line += '\n';
  if (!sink_(line)) broken_ = true;
}

void output::emit(resultLine& text, std::string_view head, std::string_view tail) {
  if (broken_) return;
  text.put(tail);
  text.put("\n");
  // The head is set flush against the text, at the end of the room. The failing head is 10 bytes
  // and the room 21, so that line starts 11 bytes into the buffer, and the length passed to the
  // sink is shorter by the same 11.
  char* line = text.data_.get() + succeeded.size() - head.size();
  std::memcpy(line, head.data(), head.size());
  if (!sink_(std::string_view(line, text.size_ - (succeeded.size() - head.size())))) broken_ = true;
}

void output::fail(resultLine text) { emit(text, failed, R"(","ok":false,"t":"result"})"); }

void output::succeed(resultLine text, bool quiet) {
  emit(text, succeeded, quiet ? R"(","quiet":true,"t":"result"})" : R"(","quiet":false,"t":"result"})");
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
  // The payload is already JSON; set would write it as a quoted string.
  line.setEncoded("payload", payload.encode());
  emit(line.set("t", "publish").set("type", type).encode());
}

void output::sitePut(std::string_view collection, std::string_view id, std::string_view doc) {
  json::object line;
  // doc is placed in the line unchanged, so it must be one JSON value without line feeds for the
  // line to stay one object.
  line.set("collection", collection).setEncoded("doc", std::string(doc)).set("id", id);
  emit(line.set("site", siteName).set("t", "site.put").encode());
}

void output::siteDelete(std::string_view collection, std::string_view id) {
  emit(json::object()
           .set("collection", collection)
           .set("id", id)
           .set("site", siteName)
           .set("t", "site.delete")
           .encode());
}

}  // namespace twilio
