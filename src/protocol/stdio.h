// The process's standard streams: the request read whole into one buffer that
// grows in place, so that a large request is held once; lines written as they
// come.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "result/expected.h"

namespace twilio {

// Why standard input could not be read.
struct inputError {
  std::string reason;
};

class inputBuffer {
 public:
  std::string_view bytes() const { return {data_.get(), size_}; }

  // Reads the descriptor to its end; the reason when reading failed.
  static expected<inputBuffer, inputError> readAll(int fd);

 private:
  struct freer {
    void operator()(char* p) const;
  };
  std::unique_ptr<char, freer> data_;
  std::size_t size_ = 0;
};

// Writes the bytes to standard output with one write call where it can, so
// that a progress line reaches the host before the work that follows it;
// false when the host stopped reading.
bool writeStdout(std::string_view bytes);

}  // namespace twilio
