/*
 * Moves bytes between the process and its file descriptors with plain system calls. Reading fills
 * one growing buffer until end of file, and writing repeats until every byte is out; both retry
 * calls that a signal interrupted.
 */
#include "protocol/stdio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace twilio {

// The block comes from `malloc` and `realloc`, so `delete` would be wrong for it.
void inputBuffer::freer::operator()(char* p) const { std::free(p); }

expected<inputBuffer, inputError> inputBuffer::readAll(int fd) {
  // A file's size is known; a pipe's grows by realloc, which moves large
  // blocks by remapping pages rather than holding two copies.
  std::size_t capacity = std::size_t{1} << 16;
  struct stat st {};
  // The spare byte leaves room for the final read that reports the end: a 100-byte file gets
  // capacity 101 and never doubles.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    capacity = static_cast<std::size_t>(st.st_size) + 1;
  inputBuffer in;
  in.data_.reset(static_cast<char*>(std::malloc(capacity)));
  if (!in.data_) return inputError{"out of memory"};
  for (;;) {
    // Growing must come before the read, because a read of zero bytes returns 0 and would pass for
    // the end of input.
    if (in.size_ == capacity) {
      capacity *= 2;
      char* grown = static_cast<char*>(std::realloc(in.data_.get(), capacity));
      if (!grown) return inputError{"out of memory"};
      (void)in.data_.release();
      // `realloc` has already disposed of the old block, hence the release first; a plain reset
      // would free it twice.
      in.data_.reset(grown);
    }
    const ssize_t n = ::read(fd, in.data_.get() + in.size_, capacity - in.size_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return inputError{std::strerror(errno)};
    if (n == 0) return in;
    in.size_ += static_cast<std::size_t>(n);
  }
}

bool writeStdout(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying without progress could loop forever.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace twilio
