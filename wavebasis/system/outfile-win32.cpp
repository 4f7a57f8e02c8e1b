#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <utility>

#include "outfile.h"

namespace {
OutputTestHooks output_test_hooks;
}  // namespace

OutputTestHooks set_output_test_hooks(const OutputTestHooks& hooks) { return std::exchange(output_test_hooks, hooks); }

namespace {

// The bytes of the file: CR LF line ends, as a text-mode writer gives them.
std::string WithCrLf(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

// A new temporary file beside `target`, open for writing, or -1.
int TempBeside(const std::string& target, std::string& temp) {
  // A handful of tries: _mktemp_s names are predictable, and _O_EXCL makes a
  // name that another process took in between fail rather than be shared.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string pattern = target + ".XXXXXX";
    if (_mktemp_s(pattern.data(), pattern.size() + 1) != 0) return -1;
    int fd = -1;
    if (_sopen_s(&fd, pattern.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _SH_DENYWR,
                 _S_IREAD | _S_IWRITE) != 0)
      continue;
    temp = pattern;
    return fd;
  }
  return -1;
}

// Writes `size` bytes at `offset`. False when they did not all go.
bool WriteAt(HANDLE h, const char* bytes, std::size_t size, ULONGLONG offset) {
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!WriteFile(h, bytes, chunk, &done, &at) || done == 0) return false;
    bytes += done;
    size -= done;
    offset += done;
  }
  return true;
}

bool SetLength(HANDLE h, ULONGLONG length) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(length);
  return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

// Rewrites the open file `h` with `bytes`. A longer text first grows the
// file, which takes the room (NTFS allocates what a file grows by), and
// fills the part past the old end: a full disk fails before the first old
// byte changes, and the file is cut back to its old length.
OutputStatus RewriteInPlace(HANDLE h, const std::string& bytes) {
  LARGE_INTEGER old{};
  if (!GetFileSizeEx(h, &old)) return OutputStatus::kCannotWrite;
  const ULONGLONG oldSize = static_cast<ULONGLONG>(old.QuadPart);
  const ULONGLONG size = bytes.size();
  if (size > oldSize && (!SetLength(h, size) || !WriteAt(h, bytes.data() + oldSize,
                                                         static_cast<std::size_t>(size - oldSize),
                                                         oldSize))) {
    SetLength(h, oldSize);
    return OutputStatus::kCannotWrite;
  }
  const std::size_t head = static_cast<std::size_t>(size < oldSize ? size : oldSize);
  if (!WriteAt(h, bytes.data(), head, 0) || !SetLength(h, size)) return OutputStatus::kCannotWrite;
  return OutputStatus::kWritten;
}

}  // namespace

OutputStatus OutputReplace(const char* name, const std::string& text) {
  const std::string bytes = WithCrLf(text);
  const std::string target = name;  // Windows follows links itself when the file is opened
  bool inPlace = false;
  if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) {
    // What the plain writer would have met: a read-only file, or one whose
    // access list denies us, stays as it is.
    const HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return OutputStatus::kCannotOpen;
    BY_HANDLE_FILE_INFORMATION info{};
    // Other hard links, or a link of its own, would not follow a new file.
    inPlace = !GetFileInformationByHandle(h, &info) || info.nNumberOfLinks != 1 ||
              (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    CloseHandle(h);
  }

  std::string temp;
  const int fd = inPlace ? -1 : TempBeside(target, temp);
  if (fd >= 0) {
    // Through the handle: a short write must show as one.
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    const bool written = h != INVALID_HANDLE_VALUE && WriteAt(h, bytes.data(), bytes.size(), 0);
    if (_close(fd) != 0 || !written) {
      std::remove(temp.c_str());
      return OutputStatus::kCannotWrite;
    }
    if (output_test_hooks.beforeMove) output_test_hooks.beforeMove();
    // ReplaceFile keeps the old file's attributes and access list; a file
    // that was not there, or a file system without it, takes a plain move.
    const bool moved =
        ReplaceFileA(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr) ||
        MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!moved) std::remove(temp.c_str());
    return moved ? OutputStatus::kWritten : OutputStatus::kCannotOpen;
  }

  // In place, or a new file where no temporary could be made (one that could
  // not be filled is removed again: nothing was there before).
  const HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OutputStatus::kCannotOpen;
  const bool made = GetLastError() != ERROR_ALREADY_EXISTS;
  OutputStatus status = RewriteInPlace(h, bytes);
  if (!CloseHandle(h) && status == OutputStatus::kWritten) status = OutputStatus::kCannotWrite;
  if (made && status != OutputStatus::kWritten) DeleteFileA(name);
  return status;
}
