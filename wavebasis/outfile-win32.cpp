#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>

#include "outfile.h"

namespace {

// A new temporary file beside `target`, open for writing in text mode, or null.
std::FILE* TempBeside(const std::string& target, std::string& temp) {
  // A handful of tries: _mktemp_s names are predictable, and _O_EXCL makes a
  // name that another process took in between fail rather than be shared.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string pattern = target + ".XXXXXX";
    if (_mktemp_s(pattern.data(), pattern.size() + 1) != 0) return nullptr;
    int fd = -1;
    if (_sopen_s(&fd, pattern.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_TEXT, _SH_DENYWR,
                 _S_IREAD | _S_IWRITE) != 0)
      continue;
    std::FILE* f = _fdopen(fd, "wt");
    if (!f) {
      _close(fd);
      std::remove(pattern.c_str());
      return nullptr;
    }
    temp = pattern;
    return f;
  }
  return nullptr;
}

}  // namespace

bool OutputOpen(const char* name, OutputFile& out) {
  out = OutputFile{};
  out.target = name;  // Windows follows links itself when the file is opened
  bool inPlace = false;
  if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) {
    // What the plain writer would have met: a read-only file, or one whose
    // access list denies us, stays as it is.
    const HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    // Other hard links, or a link of its own, would not follow a new file.
    inPlace = !GetFileInformationByHandle(h, &info) || info.nNumberOfLinks != 1 ||
              (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    CloseHandle(h);
  }
  if (!inPlace) out.file = TempBeside(out.target, out.temp);
  if (!out.file) {
    out.temp.clear();
    out.file = std::fopen(name, "wt");
  }
  return out.file != nullptr;
}

bool OutputCommit(OutputFile& out) {
  if (out.temp.empty()) return true;
  // ReplaceFile keeps the old file's attributes and access list; a file that
  // was not there, or a file system without it, takes a plain move.
  const bool moved =
      ReplaceFileA(out.target.c_str(), out.temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                   nullptr, nullptr) ||
      MoveFileExA(out.temp.c_str(), out.target.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (!moved) std::remove(out.temp.c_str());
  return moved;
}

void OutputDiscard(OutputFile& out) {
  if (!out.temp.empty()) std::remove(out.temp.c_str());
}
