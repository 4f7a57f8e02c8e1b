#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "outfile.h"

namespace {

// The temporary file's name, for the signal handler; empty when there is none.
char g_temp[PATH_MAX + 16];
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];
bool g_installed[3];

void RemoveTempAndDie(int signo) {
  if (g_temp[0]) unlink(g_temp);
  signal(signo, SIG_DFL);
  raise(signo);
}

// Runs with the interrupting signals held back, so that the handler never
// sees the temporary file half made or half gone.
template <typename Step>
void Uninterrupted(Step step) {
  sigset_t block, old;
  sigemptyset(&block);
  for (const int s : kInterrupts) sigaddset(&block, s);
  sigprocmask(SIG_BLOCK, &block, &old);
  step();
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void InstallHandlers() {
  for (int i = 0; i < 3; ++i) {
    struct sigaction now {};
    now.sa_handler = RemoveTempAndDie;
    sigemptyset(&now.sa_mask);
    g_installed[i] = sigaction(kInterrupts[i], nullptr, &g_previous[i]) == 0 &&
                     g_previous[i].sa_handler != SIG_IGN &&  // nohup and the like: still ignored
                     sigaction(kInterrupts[i], &now, nullptr) == 0;
  }
}

void RestoreHandlers() {
  g_temp[0] = '\0';
  for (int i = 0; i < 3; ++i)
    if (g_installed[i]) sigaction(kInterrupts[i], &g_previous[i], nullptr);
}

// The directory part of `path`, with its slash ("" for a bare name).
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// `name` with its symbolic links followed, as open() would follow them; a
// dangling link gives the file it would create.
std::string Target(const char* name) {
  std::string path = name;
  for (int hops = 0; hops < 40; ++hops) {  // more: open() reports the loop
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char link[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) break;
    const std::string to(link, static_cast<std::size_t>(length));
    path = to[0] == '/' ? to : DirectoryOf(path) + to;
  }
  return path;
}

// A new temporary file beside `target` that looks as `old` does (mode, owner,
// group; for a new file, what the plain writer would have given it), or -1.
int TempLike(const std::string& target, const struct stat* old, std::string& temp) {
  std::string pattern = target + ".XXXXXX";
  if (pattern.size() >= sizeof g_temp) return -1;
  int fd = -1;
  Uninterrupted([&] {
    fd = mkstemp(pattern.data());
    if (fd >= 0) std::memcpy(g_temp, pattern.c_str(), pattern.size() + 1);
  });
  if (fd < 0) return -1;
  mode_t mode;
  bool same = true;
  if (old) {
    mode = old->st_mode & 07777;
    same = fchown(fd, old->st_uid, old->st_gid) == 0;
  } else {
    mode = umask(0);
    umask(mode);
    mode = static_cast<mode_t>(0666 & ~mode);
  }
  if (!same || fchmod(fd, mode) != 0) {
    close(fd);
    Uninterrupted([&] {
      unlink(pattern.c_str());
      g_temp[0] = '\0';
    });
    return -1;
  }
  temp = pattern;
  return fd;
}

// Whether moving a new file over the open file `fd` would lose what a plain
// writer keeps: other hard links, an access list; only regular files move.
bool MustStayInPlace(int fd, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return true;
  return fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0;
}

}  // namespace

bool OutputOpen(const char* name, OutputFile& out) {
  // Over a file-size limit the system would kill the process with SIGXFSZ
  // instead of failing the write; ignored, it becomes a write error we report.
  std::signal(SIGXFSZ, SIG_IGN);
  out = OutputFile{};
  out.target = Target(name);

  InstallHandlers();
  int fd = -1;
  const int existing = open(out.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (existing < 0) {
    if (errno != ENOENT) {  // there, but not ours to write: left alone
      RestoreHandlers();
      return false;
    }
    fd = TempLike(out.target, nullptr, out.temp);
  } else {
    struct stat st {};
    if (fstat(existing, &st) == 0 && !MustStayInPlace(existing, st))
      fd = TempLike(out.target, &st, out.temp);
    if (fd >= 0) {
      close(existing);
    } else {
      if (S_ISREG(st.st_mode)) ftruncate(existing, 0);
      fd = existing;
    }
  }
  if (fd < 0) {  // a new file where no temporary could be made: as the plain writer
    fd = open(out.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
      RestoreHandlers();
      return false;
    }
  }
  if (out.temp.empty()) RestoreHandlers();
  out.file = fdopen(fd, "w");
  if (!out.file) {
    close(fd);
    OutputDiscard(out);
    return false;
  }
  return true;
}

bool OutputCommit(OutputFile& out) {
  if (out.temp.empty()) return true;
  bool moved = false;
  Uninterrupted([&] {
    moved = std::rename(out.temp.c_str(), out.target.c_str()) == 0;
    if (!moved) unlink(out.temp.c_str());
    RestoreHandlers();
  });
  return moved;
}

void OutputDiscard(OutputFile& out) {
  if (out.temp.empty()) return;
  Uninterrupted([&] {
    unlink(out.temp.c_str());
    RestoreHandlers();
  });
}
