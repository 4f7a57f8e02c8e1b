#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "outfile.h"

std::FILE* OutputTempOpen(const char* final_name, std::string& temp_name) {
  // Over a file-size limit the system would kill the process with SIGXFSZ
  // instead of failing the write; ignored, it becomes a write error we report.
  std::signal(SIGXFSZ, SIG_IGN);

  std::string pattern = std::string(final_name) + ".XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  // mkstemp makes the file private (0600); give it the permissions a plain
  // fopen would have given the final file.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, static_cast<mode_t>(0666 & ~mask));

  std::FILE* f = fdopen(fd, "w");
  if (!f) {
    close(fd);
    unlink(pattern.c_str());
    return nullptr;
  }
  temp_name = pattern;
  return f;
}

bool OutputTempCommit(const std::string& temp_name, const char* final_name) {
  return std::rename(temp_name.c_str(), final_name) == 0;
}
