#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include "outfile.h"

namespace {
OutputTestHooks output_test_hooks;
}  // namespace

OutputTestHooks set_output_test_hooks(const OutputTestHooks& hooks) { return std::exchange(output_test_hooks, hooks); }

namespace {

// The temporary file's name, for the signal handler; empty when there is none.
char g_temp[PATH_MAX + 16];

// The signals whose default action ends the process and that come from
// outside it (a terminal, another process, a timer), as opposed to those its
// own faults raise: while a temporary exists they remove it first, and from
// the first write over a file in place to its cut they wait.
constexpr int kFixedEnding[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE,
                                SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT,
#ifdef SIGPOLL
                                SIGPOLL,
#endif
#ifdef SIGPWR
                                SIGPWR,
#endif
#ifdef SIGSTKFLT
                                SIGSTKFLT,
#endif
};
constexpr int kMostEnding = 96;  // the fixed ones and the real-time ones
int g_ending[kMostEnding];
int g_endingCount = 0;
struct sigaction g_previous[kMostEnding];
bool g_installed[kMostEnding];

// Lists the signals, once: the real-time range is known only at run time.
void ListEnding() {
  if (g_endingCount) return;
  for (const int s : kFixedEnding) g_ending[g_endingCount++] = s;
#ifdef SIGRTMIN
  for (int s = SIGRTMIN; s <= SIGRTMAX && g_endingCount < kMostEnding; ++s) g_ending[g_endingCount++] = s;
#endif
}

sigset_t EndingSet() {
  ListEnding();
  sigset_t set;
  sigemptyset(&set);
  for (int i = 0; i < g_endingCount; ++i) sigaddset(&set, g_ending[i]);
  return set;
}

void RemoveTempAndDie(int signo) {
  if (g_temp[0]) unlink(g_temp);
  signal(signo, SIG_DFL);
  raise(signo);
}

// Runs with the ending signals held back, so that the handler never sees
// the temporary file half made or half gone, and a file rewritten in place
// is never left half overwritten; one that came meanwhile acts after.
template <typename Step>
void Uninterrupted(Step step) {
  const sigset_t block = EndingSet();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &block, &old);
  step();
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void InstallHandlers() {
  struct sigaction now {};
  now.sa_handler = RemoveTempAndDie;
  now.sa_mask = EndingSet();  // one at a time
  // Set and read back in one call: a call to read each first made the write
  // of a short basis a fifth slower. An ignored one (nohup and the like) is
  // put back at once, held back meanwhile, so it stays ignored.
  Uninterrupted([&] {
    for (int i = 0; i < g_endingCount; ++i) {
      g_installed[i] = sigaction(g_ending[i], &now, &g_previous[i]) == 0;
      if (g_installed[i] && g_previous[i].sa_handler == SIG_IGN) {
        sigaction(g_ending[i], &g_previous[i], nullptr);
        g_installed[i] = false;
      }
    }
  });
}

void RestoreHandlers() {
  g_temp[0] = '\0';
  for (int i = 0; i < g_endingCount; ++i)
    if (g_installed[i]) sigaction(g_ending[i], &g_previous[i], nullptr);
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

// A new temporary file beside `target` that looks as `old` does (`mode`,
// owner, group; for a new file, what the plain writer would have given it),
// or -1.
int TempLike(const std::string& target, const struct stat* old, std::string& temp, mode_t& mode) {
  std::string pattern = target + ".XXXXXX";
  if (pattern.size() >= sizeof g_temp) return -1;
  int fd = -1;
  Uninterrupted([&] {
    fd = mkstemp(pattern.data());
    if (fd >= 0) std::memcpy(g_temp, pattern.c_str(), pattern.size() + 1);
  });
  if (fd < 0) return -1;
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

// Writes `size` bytes at `offset`, or where the file stands when it is -1
// (a device or a pipe). False, with errno set, when they did not all go.
bool WriteAll(int fd, const char* bytes, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = offset < 0 ? write(fd, bytes, size) : pwrite(fd, bytes, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    if (offset >= 0) offset += n;
  }
  return true;
}

// Blocks for the file's first `length` bytes: 0, or an errno value.
int Reserve(int fd, off_t length) {
  if (output_test_hooks.noReserve) return EOPNOTSUPP;
  int error;
  do {
#if defined(__linux__)
    // Not posix_fallocate: where the file system cannot reserve, glibc's
    // stands in by writing into the file, growing it as it goes. The size
    // stays: a process killed now leaves the old text as it was, not padded.
    error = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) == 0 ? 0 : errno;
#elif defined(_POSIX_ADVISORY_INFO) && _POSIX_ADVISORY_INFO > 0
    error = posix_fallocate(fd, 0, length);
#else
    error = EOPNOTSUPP;
#endif
  } while (error == EINTR);
  return error;
}

bool CannotReserve(int error) {
  return error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EINVAL;
}

// A reserve or a write past the end that failed half-way may have grown it.
void CutBack(int fd, off_t length) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size != length) ftruncate(fd, length);
}

// Whether a file-size limit allows writes up to `end`.
bool UnderSizeLimit(off_t end) {
  rlimit limit {};
  return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
         static_cast<rlim_t>(end) <= limit.rlim_cur;
}

// Rewrites the regular file `fd`, `old` bytes long, with `text`. Everything
// that can fail for want of room fails before the first old byte changes,
// and leaves the file as it was. From the first write to the cut the ending
// signals wait: a process stopped by one leaves the old text or the new.
OutputStatus RewriteInPlace(int fd, off_t old, const std::string& text) {
  const auto size = static_cast<off_t>(text.size());
  const int reserved = Reserve(fd, size);
  if (reserved != 0) {
    CutBack(fd, old);
    if (!CannotReserve(reserved)) return OutputStatus::kCannotWrite;
  }
  if (output_test_hooks.afterReserve) output_test_hooks.afterReserve();
  OutputStatus status = OutputStatus::kCannotWrite;
  Uninterrupted([&] {
    off_t head = size;  // the part still to be written from the start
    if (reserved != 0 && size > old) {  // the new blocks, taken by writing what lies past the old end
      if (!WriteAll(fd, text.data() + old, static_cast<std::size_t>(size - old), old)) {
        CutBack(fd, old);
        return;
      }
      head = old;
    }
    // The limit stops writes over old bytes too, which no reserve or tail
    // meets; and a file system may let a reserve past it.
    if (!UnderSizeLimit(reserved == 0 ? size : std::min(size, old))) {
      CutBack(fd, old);
      return;
    }
    if (!WriteAll(fd, text.data(), static_cast<std::size_t>(head), 0)) return;
    if (output_test_hooks.beforeCut) output_test_hooks.beforeCut();
    if (ftruncate(fd, size) == 0) status = OutputStatus::kWritten;
  });
  return status;
}

// Fills the temporary `fd` and moves it over `target`; the temporary is gone
// either way. Writing drops the set-id bits of a user without the right to
// keep them, so its `mode` goes on again once the text is in.
OutputStatus ThroughTemporary(int fd, const std::string& temp, mode_t mode,
                              const std::string& target, const std::string& text) {
  const bool written = WriteAll(fd, text.data(), text.size(), 0) && fchmod(fd, mode) == 0;
  if (close(fd) != 0 || !written) {
    Uninterrupted([&] {
      unlink(temp.c_str());
      RestoreHandlers();
    });
    return OutputStatus::kCannotWrite;
  }
  if (output_test_hooks.beforeMove) output_test_hooks.beforeMove();
  bool moved = false;
  Uninterrupted([&] {
    moved = std::rename(temp.c_str(), target.c_str()) == 0;
    if (!moved) unlink(temp.c_str());
    RestoreHandlers();
  });
  return moved ? OutputStatus::kWritten : OutputStatus::kCannotOpen;
}

}  // namespace

OutputStatus OutputReplace(const char* name, const std::string& text) {
  // Over a file-size limit the system would kill the process with SIGXFSZ
  // instead of failing the write; ignored, it becomes a write error we report.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::string target = Target(name);
  std::string temp;

  const int existing = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (existing < 0) {
    if (errno != ENOENT) return OutputStatus::kCannotOpen;  // there, but not ours to write
    InstallHandlers();
    mode_t mode = 0;
    const int fd = TempLike(target, nullptr, temp, mode);
    if (fd >= 0) return ThroughTemporary(fd, temp, mode, target, text);
    RestoreHandlers();
    // No temporary to be had: made directly, and removed again if it cannot
    // be filled, as nothing was there before.
    const int made = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (made < 0) return OutputStatus::kCannotOpen;
    const bool written = WriteAll(made, text.data(), text.size(), 0);
    if (close(made) == 0 && written) return OutputStatus::kWritten;
    unlink(target.c_str());
    return OutputStatus::kCannotWrite;
  }

  struct stat st {};
  if (fstat(existing, &st) != 0) {
    close(existing);
    return OutputStatus::kCannotOpen;
  }
  if (!MustStayInPlace(existing, st)) {
    InstallHandlers();
    mode_t mode = 0;
    const int fd = TempLike(target, &st, temp, mode);
    if (fd >= 0) {
      close(existing);
      return ThroughTemporary(fd, temp, mode, target, text);
    }
    RestoreHandlers();
  }
  OutputStatus status;
  if (S_ISREG(st.st_mode))
    status = RewriteInPlace(existing, st.st_size, text);
  else  // a device or a pipe: only written to
    status = WriteAll(existing, text.data(), text.size(), -1) ? OutputStatus::kWritten
                                                              : OutputStatus::kCannotWrite;
  if (close(existing) != 0 && status == OutputStatus::kWritten) status = OutputStatus::kCannotWrite;
  return status;
}
