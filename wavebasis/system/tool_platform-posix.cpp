/*
 * Answers size, positioned-read and terminal questions through the POSIX descriptors beneath C
 * streams.
 */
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
  // pread may deliver less than asked, so reading resumes at offset + got: 10 bytes asked with 7
  // left returns 7. An error discards the partial count.
  while (got < bytes) {
    const ssize_t r = pread(fd, at + got, bytes - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;  // the end of the file
    got += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(got);
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }
