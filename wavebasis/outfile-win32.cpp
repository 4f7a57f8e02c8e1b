#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>

#include "outfile.h"

std::FILE* OutputTempOpen(const char* final_name, std::string& temp_name) {
  // A handful of tries: _mktemp_s names are predictable, and _O_EXCL makes a
  // name that another process took in between fail rather than be shared.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string pattern = std::string(final_name) + ".XXXXXX";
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
    temp_name = pattern;
    return f;
  }
  return nullptr;
}

bool OutputTempCommit(const std::string& temp_name, const char* final_name) {
  // rename() on Windows refuses to replace an existing file.
  return MoveFileExA(temp_name.c_str(), final_name, MOVEFILE_REPLACE_EXISTING) != 0;
}
