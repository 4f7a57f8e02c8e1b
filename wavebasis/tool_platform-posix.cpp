#include <sys/stat.h>
#include <unistd.h>

#include "tool_platform.h"

std::int64_t regular_file_bytes(std::FILE* file) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }
