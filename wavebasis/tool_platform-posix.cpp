/*
 * Answers the tool's questions about its streams with POSIX calls on the descriptors beneath them,
 * keeping no state between calls.
 */
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tool_platform.h"

std::int64_t regular_file_bytes(std::FILE* file) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::int64_t read_file_at(std::FILE* file, std::int64_t offset, void* buffer, std::size_t bytes) {
  const int fd = fileno(file);
  auto* at = static_cast<unsigned char*>(buffer);
  std::size_t got = 0;
  while (got < bytes) {
    // pread leaves the descriptor's shared offset alone, so threads do not disturb each other. A
    // short read resumes where it stopped: with 100 of 300 bytes got from offset 4, the next asks
    // for 200 at 104.
    const ssize_t r = pread(fd, at + got, bytes - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;  // the end of the file
    got += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(got);
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

int terminal_columns() {
  winsize size{};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void write_stderr_now(const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(STDERR_FILENO, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    // An error drops the rest, so a signal handler calling this still goes on to end the process.
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}
