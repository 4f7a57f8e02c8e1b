#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "tool_platform.h"

std::int64_t regular_file_bytes(std::FILE* file) {
  struct _stat64 st;
  if (_fstat64(_fileno(file), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

// A console, not just any character device: _isatty is true of NUL too.
bool stderr_is_terminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
