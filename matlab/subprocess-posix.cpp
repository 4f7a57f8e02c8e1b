#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "subprocess.h"

extern char** environ;

namespace {

long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

int MsLeft(long deadline) {
  const long left = deadline - NowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

void CloseFrom(int lowest) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, lowest, ~0U, 0) == 0) return;
#endif
  const long max = sysconf(_SC_OPEN_MAX);
  for (long fd = lowest; fd < (max > 0 ? max : 1024); ++fd) close(static_cast<int>(fd));
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const char* const argv[], int in, int out, int err) {
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
  CloseFrom(3);
  // The host may block or ignore signals; the tool starts with defaults.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  // A session of its own, so that the owner process left behind is not hit by
  // the terminal's interrupt meant for the host.
  setsid();
  execve(argv[0], const_cast<char* const*>(argv), environ);
  _exit(127);
}

// Writes all of `data` to `fd` before `deadline`. A reader that went away
// must not raise SIGPIPE in the host: the signal is blocked for this thread
// while writing, and one that we caused is taken back before unblocking.
bool WriteAll(int fd, const char* data, std::size_t length, long deadline) {
  sigset_t pipeSet, old, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;

  bool ok = true;
  while (length > 0) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, MsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {  // failed, or out of time
      ok = false;
      break;
    }
    const ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      ok = false;
      break;
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  if (!ok && !wasPending) {
    const timespec zero{0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

bool ReadAll(int fd, std::string& sink, long deadline) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, MsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;  // failed, or out of time
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    sink.append(buf, static_cast<std::size_t>(n));
  }
}

// Waits for `pid` until `deadline`, then kills it; true when it exited by itself.
bool WaitFor(pid_t pid, long deadline, int* status) {
  for (;;) {
    const pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return false;
    if (MsLeft(deadline) == 0) {
      kill(pid, SIGKILL);
      while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    poll(nullptr, 0, 2);
  }
}

}  // namespace

std::string tool_find(const char* program) {
  const char* path = std::getenv("PATH");
  if (!path) return "";
  for (const char* dir = path;; ) {
    const char* end = std::strchr(dir, ':');
    std::string candidate(dir, end ? static_cast<std::size_t>(end - dir) : std::strlen(dir));
    if (!candidate.empty()) {  // an empty entry would mean the working directory: skipped
      candidate += '/';
      candidate += program;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (!end) return "";
    dir = end + 1;
  }
}

tool_result tool_run(const char* const argv[], const char* input, std::size_t input_length,
                     bool capture_output, int timeout_ms) {
  tool_result result;
  const long deadline = NowMs() + timeout_ms;
  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  auto closeAll = [&] {
    for (const int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], devNull})
      if (fd >= 0) close(fd);
  };
  if (devNull < 0 || (input && pipe2(inPipe, O_CLOEXEC) != 0) ||
      (capture_output && pipe2(outPipe, O_CLOEXEC) != 0)) {
    closeAll();
    return result;
  }

  const pid_t pid = fork();
  if (pid < 0) {
    closeAll();
    return result;
  }
  if (pid == 0) ExecChild(argv, input ? inPipe[0] : devNull, capture_output ? outPipe[1] : devNull, devNull);

  for (int* fd : {&inPipe[0], &outPipe[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  bool ok = true;
  if (input) {
    ok = WriteAll(inPipe[1], input, input_length, deadline);
    close(inPipe[1]);
    inPipe[1] = -1;
  }
  if (ok && capture_output) ok = ReadAll(outPipe[0], result.output, deadline);
  closeAll();

  int status = 0;
  const bool exited = WaitFor(pid, ok ? deadline : NowMs(), &status);
  result.ran = ok && exited && WIFEXITED(status);
  result.exit_status = result.ran ? WEXITSTATUS(status) : -1;
  return result;
}
