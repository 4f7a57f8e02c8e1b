// helper_run for POSIX systems: the helper is started by posix_spawn under a
// small shell that reports its exit status, and every pipe is non-blocking
// under one deadline.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "subprocess.h"

extern char** environ;

namespace {

// The helper runs under a /bin/sh of our own that waits for it and writes its
// exit status to descriptor 3, a pipe only we read. waitpid alone cannot be
// trusted inside a host: with SIGCHLD ignored the kernel reaps the child
// itself, and a host handler calling waitpid(-1, ...) takes the status first.
// The helper does not get descriptor 3, so an owner process it leaves behind
// cannot hold the pipe open.
constexpr const char* kShell = "/bin/sh";
constexpr const char* kReportStatus = "\"$0\" \"$@\" 3>&-; echo $? >&3";
constexpr int kStatusSlot = 3;  // the child's descriptors 0-3 are ours to fill

// Once the shell has reported (or been killed) it exits at once; this bounds
// the wait for it to be reaped, so that it leaves no zombie.
constexpr long kReapGraceMs = 250;

long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

int MsLeft(long deadline) {
  const long left = deadline - NowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Our descriptors never sit on 0-3, the child's slots: with any of 0-2
// closed in the host, pipe() and open() hand those numbers out, and moving
// one of ours into a slot would overwrite another of ours that sat there.
bool Lift(int& fd) {
  if (fd < 0 || fd > kStatusSlot) return fd >= 0;
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, kStatusSlot + 1);
  close(fd);
  fd = high;
  return fd >= 0;
}

// Both ends close-on-exec, so that no program the host starts inherits them.
bool MakePipe(int fds[2]) {
#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
#else
  // No pipe2 (macOS): a program another thread starts in between could
  // inherit the pipe, which would only make this call wait to its limit.
  if (pipe(fds) != 0) return false;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  return Lift(fds[0]) && Lift(fds[1]);
}

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// During a call the thread blocks every asynchronous signal but those that
// ask the host to stop. SIGCHLD from our own children and SIGPIPE from a
// helper that went away must not end a wait; the host's handlers for what was
// blocked run once the mask is restored. A stop signal that the host catches
// (SIGINT under a handler) interrupts the wait instead of being retried.
struct SignalState {
  sigset_t old;
  bool pipeWasPending;
};

void BlockSignals(SignalState& state) {
  sigset_t set;
  sigfillset(&set);
  for (const int stopOrFault : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL,
                                SIGTRAP, SIGABRT, SIGSYS})
    sigdelset(&set, stopOrFault);
  pthread_sigmask(SIG_BLOCK, &set, &state.old);
  sigset_t pending;
  sigpending(&pending);
  state.pipeWasPending = sigismember(&pending, SIGPIPE) == 1;
}

void RestoreSignals(const SignalState& state) {
  sigset_t pending;
  sigpending(&pending);
  if (!state.pipeWasPending && sigismember(&pending, SIGPIPE) == 1) {  // ours: taken back
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
#if defined(__APPLE__)
    int sig = 0;  // no sigtimedwait; the signal is pending, so this returns at once
    sigwait(&pipeSet, &sig);
#else
    const timespec zero{0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
#endif
  }
  pthread_sigmask(SIG_SETMASK, &state.old, nullptr);
}

// The host's environment with the call's NAME=value entries put in place.
std::vector<const char*> Environment(const char* const* extra) {
  std::vector<const char*> env;
  auto overridden = [extra](const char* entry) {
    for (const char* const* e = extra; e && *e; ++e) {
      const std::size_t name = std::strcspn(*e, "=");
      if (std::strncmp(entry, *e, name + 1) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; e && *e; ++e)
    if (!overridden(*e)) env.push_back(*e);
  for (const char* const* e = extra; e && *e; ++e) env.push_back(*e);
  env.push_back(nullptr);
  return env;
}

// The child keeps descriptors 0-3 and nothing else of the host's.
void CloseTheRest(posix_spawn_file_actions_t* actions) {
#if defined(__APPLE__)
  (void)actions;  // POSIX_SPAWN_CLOEXEC_DEFAULT, among the attributes, does it
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(actions, kStatusSlot + 1);
#else
  long max = sysconf(_SC_OPEN_MAX);
  if (max <= 0 || max > 65536) max = 65536;
  for (int fd = kStatusSlot + 1; fd < max; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) posix_spawn_file_actions_addclose(actions, fd);
  }
#endif
}

// Starts argv with `slots` as its descriptors 0-3, default signal handling,
// nothing blocked, and a session of its own: the owner process a helper leaves
// behind must not be hit by the terminal's interrupt meant for the host.
pid_t Spawn(const char* const argv[], const char* const envp[], const int slots[4]) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  for (int slot = 0; slot <= kStatusSlot; ++slot)
    posix_spawn_file_actions_adddup2(&actions, slots[slot], slot);
  CloseTheRest(&actions);

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);  // SIG_IGN survives exec otherwise
  int flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
  flags |= POSIX_SPAWN_SETSID;
#else
  flags |= POSIX_SPAWN_SETPGROUP;  // a process group of its own is what the terminal needs
  posix_spawnattr_setpgroup(&attributes, 0);
#endif
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(&attributes, static_cast<short>(flags));

  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, const_cast<char* const*>(argv),
                  const_cast<char* const*>(envp)) != 0)
    pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The parent's ends of the pipes, and what came through them.
struct Exchange {
  int in = -1, out = -1, status = -1;
  const char* data = nullptr;
  std::size_t left = 0;
  std::size_t outputLimit = 0;
  std::string* output = nullptr;
  std::string statusText;
  bool inputFailed = false;  // the helper went away before taking all the input
  bool outputFull = false;   // the output limit was reached
  bool interrupted = false;
  bool timedOut = false;
};

void Feed(Exchange& x) {
  const std::size_t chunk = x.left < 65536 ? x.left : 65536;
  const ssize_t n = write(x.in, x.data, chunk);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    x.inputFailed = true;  // EPIPE: the helper closed its input
    CloseFd(x.in);
    return;
  }
  x.data += n;
  x.left -= static_cast<std::size_t>(n);
  if (x.left == 0) CloseFd(x.in);  // end of input
}

// Reads what is there; false once the pipe reached its end.
bool Drain(int fd, std::string& sink, std::size_t limit) {
  char buf[4096];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  if (n == 0) return false;
  const std::size_t room = limit - sink.size();
  sink.append(buf, static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room);
  return true;
}

// Moves input and output until the shell has reported and every pipe is
// done, or the deadline passes, or a stop signal arrives.
void Converse(Exchange& x, long deadline) {
  for (;;) {
    pollfd fds[3];
    nfds_t n = 0;
    for (const int fd : {x.in, x.out, x.status})
      if (fd >= 0) fds[n++] = pollfd{fd, static_cast<short>(fd == x.in ? POLLOUT : POLLIN), 0};
    if (n == 0) return;
    const int ready = poll(fds, n, MsLeft(deadline));
    if (ready < 0 && errno == EINTR) {
      x.interrupted = true;  // only a stop signal gets through the mask
      return;
    }
    if (ready <= 0) {  // out of time, or poll itself failed
      x.timedOut = true;
      return;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      if (fd == x.in) {
        Feed(x);
      } else if (fd == x.out) {
        if (!Drain(x.out, *x.output, x.outputLimit)) CloseFd(x.out);
        if (x.output->size() >= x.outputLimit) {
          x.outputFull = true;
          return;
        }
      } else if (!Drain(x.status, x.statusText, 16)) {
        CloseFd(x.status);
      }
    }
  }
}

// Reaps the shell within a short grace. With SIGCHLD ignored, or a host
// handler that got there first, it is already gone (ECHILD), which is fine.
void Reap(pid_t pid) {
  const long until = NowMs() + kReapGraceMs;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR) || NowMs() >= until) return;
    const timespec nap{0, 200 * 1000};
    nanosleep(&nap, nullptr);
  }
}

std::string FullPath(const char* program) {
  if (std::strchr(program, '/')) return access(program, X_OK) == 0 ? program : "";
  return helper_find(program);
}

}  // namespace

std::string helper_find(const char* program) {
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

helper_result helper_run(const helper_call& call) {
  helper_result result;
  const std::string path = FullPath(call.argv[0]);
  if (path.empty()) return result;
  result.found = true;
  const long deadline = NowMs() + call.timeout_ms;

  std::vector<const char*> argv = {kShell, "-c", kReportStatus, path.c_str()};
  for (const char* const* a = call.argv + 1; *a; ++a) argv.push_back(*a);
  argv.push_back(nullptr);
  const std::vector<const char*> envp = Environment(call.env);

  SignalState signals;
  BlockSignals(signals);
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, statusPipe[2] = {-1, -1};
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  const bool ready = Lift(devNull) && MakePipe(statusPipe) &&
                     (!call.input || MakePipe(inPipe)) && (!call.output_limit || MakePipe(outPipe));
  pid_t pid = -1;
  if (ready) {
    const int slots[4] = {call.input ? inPipe[0] : devNull, call.output_limit ? outPipe[1] : devNull,
                          devNull, statusPipe[1]};
    pid = Spawn(argv.data(), envp.data(), slots);
  }
  for (int* fd : {&inPipe[0], &outPipe[1], &statusPipe[1], &devNull}) CloseFd(*fd);

  if (pid > 0) {
    Exchange x;
    x.in = inPipe[1];
    x.out = outPipe[0];
    x.status = statusPipe[0];
    x.data = call.input;
    x.left = call.input_length;
    x.outputLimit = call.output_limit;
    x.output = &result.output;
    inPipe[1] = outPipe[0] = statusPipe[0] = -1;
    bool nonBlocking = true;
    for (const int fd : {x.in, x.out, x.status})
      if (fd >= 0) nonBlocking = SetNonBlocking(fd) && nonBlocking;
    if (x.in >= 0 && x.left == 0) CloseFd(x.in);  // empty input: end of file at once

    if (nonBlocking) Converse(x, deadline);
    const bool reported = x.status < 0 && !x.statusText.empty();
    if (!reported) kill(-pid, SIGKILL);  // the shell, the helper and anything it started
    for (int* fd : {&x.in, &x.out, &x.status}) CloseFd(*fd);
    Reap(pid);

    result.interrupted = x.interrupted;
    if (!x.inputFailed && x.left == 0 && nonBlocking) {
      if (x.outputFull) {  // stopped once it had said enough
        result.ran = true;
        result.exit_status = 0;
      } else if (reported && !x.timedOut && !x.interrupted) {
        result.ran = true;
        result.exit_status = std::atoi(x.statusText.c_str());
      }
    }
  }
  for (int* fd : {&inPipe[1], &outPipe[0], &statusPipe[0]}) CloseFd(*fd);
  RestoreSignals(signals);
  return result;
}
