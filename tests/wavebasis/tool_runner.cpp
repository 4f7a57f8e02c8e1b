#include "tool_runner.h"

#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "wavebasis-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream(Path(name), std::ios::binary) << bytes;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string TempDir::ReadText(const std::string& name) const { return ToolText(Read(name)); }

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
bool NoSharedMounts() {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  bool any = false;
  while (std::getline(mounts, line)) {
    any = true;
    if (line.find(" shared:") != std::string::npos) return false;
  }
  return any;
}
}  // namespace

SmallDisk::SmallDisk(const TempDir& dir, long bytes) : path_(dir.Path("")) {
  // Once a process: mounts made from then on are seen by no one else, and
  // go with the process whatever becomes of it.
  // In a chroot "/" is no mount point and cannot be made private: there
  // the mounts must be private already (no "shared:" tag), as a fresh
  // namespace of unshare(1) leaves them.
  static const bool kOwnNamespace =
      unshare(CLONE_NEWNS) == 0 &&
      (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 || NoSharedMounts());
  const std::string size = "size=" + std::to_string(bytes) + ",mode=0700";
  mounted_ = kOwnNamespace && mount("tmpfs", path_.c_str(), "tmpfs", 0, size.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

void SmallDisk::Fill(const std::string& name) const {
  const int fd = open((path_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot fill " + path_);
  const std::string block(4096, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

namespace {

std::vector<std::string> ToolCommand() {
  std::vector<std::string> argv;
  if (const char* runner = std::getenv("WAVEBASIS_RUNNER")) {
    std::istringstream words(runner);
    for (std::string w; words >> w;) argv.push_back(w);
  }
  const char* exe = std::getenv("WAVEBASIS_EXE");
  argv.emplace_back(exe ? exe : WAVEBASIS_BUILT_EXE);
  return argv;
}

// A copy of the program that any user may run: the build tree can sit where
// only its owner reaches it (under /root, say), and a run as another user
// must meet the files it is given, not that.
std::string ExeForOthers(const std::string& exe) {
  static const TempDir dir;
  static const std::string copy = [&] {
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
    const std::string to = dir.Path(fs::path(exe).filename().string());
    fs::permissions(dir.Path(""), open);
    fs::copy_file(exe, to);
    fs::permissions(to, open);
    return to;
  }();
  return copy;
}

ToolResult Run(std::vector<std::string> command, const TempDir& dir, const ToolLimits& limits,
               const ToolStart& start = {}) {
  if (limits.user >= 0) command.back() = ExeForOthers(command.back());
  command.insert(command.end(), start.args.begin(), start.args.end());
  std::vector<char*> argv;
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Output goes through pipes: a file-size limit on the tool must not cut what
  // it says, and the directory's listing shows only what the tool left there.
  // A terminal's two ends stand in for the error pipe's: the tool writes to
  // the terminal, the test reads what it shows.
  int errPipe[2], outPipe[2];
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(start.columns);
  if (start.errOnTerminal ? openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, start.columns > 0 ? &size : nullptr) != 0
                          : pipe(errPipe) != 0)
    throw std::runtime_error("pipe or terminal failed");
  if (pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    if (dup2(errPipe[1], 2) < 0 || dup2(outPipe[1], 1) < 0) _exit(127);
    for (const int fd : {errPipe[0], errPipe[1], outPipe[0], outPipe[1]}) close(fd);
    if (start.out == ToolStart::Out::kClosed) close(1);
    if (start.out == ToolStart::Out::kFull) {
      const int full = open("/dev/full", O_WRONLY);
      if (full < 0 || dup2(full, 1) < 0) _exit(127);
      close(full);
    }
    if (chdir(dir.Path("").c_str()) != 0) _exit(127);
    if (limits.fileSizeBytes >= 0) {
      const rlimit lim{static_cast<rlim_t>(limits.fileSizeBytes),
                       static_cast<rlim_t>(limits.fileSizeBytes)};
      setrlimit(RLIMIT_FSIZE, &lim);
      // Under an emulator the limit stands in for a full disk, which is what
      // the Windows program can meet; the emulator does not expect the
      // signal that the limit raises, so it gets the plain write error.
      if (std::getenv("WAVEBASIS_RUNNER")) signal(SIGXFSZ, SIG_IGN);
    }
    const struct {
      int resource;
      long value;
    } others[] = {{RLIMIT_AS, limits.addressSpaceBytes},
                  {RLIMIT_STACK, limits.stackBytes},
                  {RLIMIT_NPROC, limits.processes}};
    for (const auto& o : others) {
      const rlimit lim{static_cast<rlim_t>(o.value), static_cast<rlim_t>(o.value)};
      if (o.value >= 0 && setrlimit(o.resource, &lim) != 0) _exit(127);
    }
    if (limits.cpus >= 1) {
      cpu_set_t mine, kept;
      if (sched_getaffinity(0, sizeof mine, &mine) != 0) _exit(127);
      CPU_ZERO(&kept);
      int taken = 0;
      for (std::size_t c = 0; c < CPU_SETSIZE && taken < limits.cpus; ++c)
        if (CPU_ISSET(c, &mine)) CPU_SET(c, &kept), ++taken;
      if (sched_setaffinity(0, sizeof kept, &kept) != 0) _exit(127);
    }
    if (limits.user >= 0) {
      const auto id = static_cast<uid_t>(limits.user);
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(127);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(errPipe[1]);
  close(outPipe[1]);
  ToolResult r;
  int signalAtProgress = start.signalAtProgress;
  pollfd fds[2] = {{errPipe[0], POLLIN, 0}, {outPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.err, &r.out};
  for (int open = 2; open > 0;) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[4096];
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);  // a terminal's end: EIO once the tool is gone
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
        if (i == 0 && signalAtProgress && r.err.find("\rwavebasis: ") != std::string::npos) {
          kill(pid, signalAtProgress);
          signalAtProgress = 0;
        }
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return r;
}

}  // namespace

ToolResult RunTool(const TempDir& dir, const ToolLimits& limits, const ToolStart& start) {
  ToolResult r = Run(ToolCommand(), dir, limits, start);
  r.err = ToolText(r.err);
  r.out = ToolText(r.out);
  return r;
}

bool RunReference(const TempDir& dir, ToolResult& result) {
  const char* exe = std::getenv("WAVEBASIS_REFERENCE_EXE");
  if (!exe) return false;
  result = Run({exe}, dir, {});
  return true;
}

std::string ToolText(const std::string& text) {
  const char* lineEnd = std::getenv("WAVEBASIS_LINE_END");
  if (!lineEnd || std::string(lineEnd) != "crlf") return text;
  std::string mapped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      mapped += '\n';
      ++i;
    } else if (text[i] == '\n' || text[i] == '\r') {
      mapped += text[i] == '\n' ? "<bare LF>" : "<bare CR>";
    } else {
      mapped += text[i];
    }
  }
  return mapped;
}

std::string Le16(std::initializer_list<long> values) {
  std::string bytes;
  for (long v : values) {
    const auto u = static_cast<unsigned long>(v) & 0xffffu;
    bytes.push_back(static_cast<char>(u & 0xffu));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

std::string ShapeFile(long n, long m, const std::vector<long>& samples) {
  std::string bytes = Le16({n, m});
  for (long s : samples) bytes += Le16({s});
  return bytes;
}
