#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "tool_platform.h"

std::int64_t regular_file_bytes(std::FILE* file) {
  struct _stat64 st;
  if (_fstat64(_fileno(file), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

// A read with its offset in an OVERLAPPED on a handle opened for
// synchronous reads waits for its data; the system takes such reads of one
// handle one at a time, so threads may share it.
std::int64_t read_file_at(std::FILE* file, std::int64_t offset, void* buffer, std::size_t bytes) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE) return -1;
  auto* at = static_cast<unsigned char*>(buffer);
  std::size_t got = 0;
  while (got < bytes) {
    const std::size_t left = bytes - got;
    const DWORD ask = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    const auto where = static_cast<std::uint64_t>(offset) + got;
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
    place.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD read = 0;
    if (!ReadFile(handle, at + got, ask, &read, &place)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (read == 0) break;
    got += read;
  }
  return static_cast<std::int64_t>(got);
}

// A console, not just any character device: _isatty is true of NUL too.
bool stderr_is_terminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void write_stderr_now(const char* bytes, std::size_t size) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes, static_cast<DWORD>(size), &written, nullptr);
}
