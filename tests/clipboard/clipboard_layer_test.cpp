// The POSIX clipboard layer below the tools: which types are text, how a tool
// is started and waited for whatever the host does with signals and
// descriptors, and what the layer does with no display at all.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "clipboard.h"
#include "subprocess.h"
#include "text_targets.h"

namespace {

TEST(TextTargetsTest, KnowsThePlainTextTypes) {
  struct Case { const char* name; bool text; };
  for (const Case c : {Case{"UTF8_STRING", true}, Case{"STRING", true}, Case{"TEXT", true},
                       Case{"COMPOUND_TEXT", true}, Case{"text/plain", true},
                       Case{"text/plain;charset=utf-8", true}, Case{"TARGETS", false},
                       Case{"text/html", false}, Case{"image/png", false},
                       Case{"text/plainish", false}, Case{"", false}, Case{"utf8_string", false}})
    EXPECT_EQ(is_text_target(c.name), c.text) << c.name;
  EXPECT_TRUE(listing_has_text("TARGETS\nimage/png\nUTF8_STRING\n"));
  EXPECT_TRUE(listing_has_text("text/plain;charset=utf-8\r\n"));
  EXPECT_FALSE(listing_has_text("TARGETS\nimage/png\n"));
  EXPECT_FALSE(listing_has_text(""));
}

constexpr std::size_t kAll = std::size_t(1) << 30;

tool_result RunSh(const char* script, const std::string* input = nullptr, int timeoutMs = 10000,
                  std::size_t outputLimit = kAll) {
  const char* argv[] = {"sh", "-c", script, nullptr};
  tool_call call;
  call.argv = argv;
  call.input = input ? input->c_str() : nullptr;
  call.input_length = input ? input->size() : 0;
  call.output_limit = outputLimit;
  call.timeout_ms = timeoutMs;
  return tool_run(call);
}

// A child of ours that has exited and was not reaped.
bool ZombieLeft() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

using Clock = std::chrono::steady_clock;

TEST(ToolRunTest, PassesInputAndCapturesOutput) {
  const std::string big(3 << 20, 'x');  // far more than a pipe holds
  const tool_result r = RunSh("wc -c", &big);
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(std::stol(r.output), 3L << 20);
  EXPECT_EQ(RunSh("exit 3").exit_status, 3);
  const std::string empty;
  EXPECT_EQ(std::stol(RunSh("wc -c", &empty).output), 0);
}

TEST(ToolRunTest, ChildInheritsOnlyItsThreeStandardDescriptors) {
  // The shell lists its own descriptors; an inherited one would keep some
  // pipe of the host open for as long as the owner process lives. The
  // host's descriptor below is open across exec, as hosts' often are.
  const int leaky = dup(2);
  ASSERT_GE(leaky, 0);
  const std::string none;
  const tool_result r = RunSh("ls /proc/$$/fd | tr '\\n' ' '", &none);
  close(leaky);
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.output, "0 1 2 ");
}

// A tool that would end by itself only after `seconds`, marking that it did
// by a file: a call that returns with no mark stopped it before its time,
// however slow or loaded the machine.
class SlowTool {
 public:
  explicit SlowTool(int seconds) {
    char pattern[] = "/tmp/board-slow-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    script_ = "sleep " + std::to_string(seconds) + "; : > " + Mark();
  }
  ~SlowTool() {
    unlink(Mark().c_str());
    rmdir(dir_.c_str());
  }
  SlowTool(const SlowTool&) = delete;
  SlowTool& operator=(const SlowTool&) = delete;
  const std::string& script() const { return script_; }
  bool ended() const { return access(Mark().c_str(), F_OK) == 0; }

 private:
  std::string Mark() const { return dir_ + "/ended"; }
  std::string dir_, script_;
};

TEST(ToolRunTest, OneTimeLimitHoldsWhateverTheInputSize) {
  // Tools that stop reading and do not exit for 30 s: past the pipe's buffer
  // a blocking write would wait for as long as the tool lives. The call ends
  // at its limit, not before, and by it: the tool never gets to its end.
  constexpr int kLimitMs = 1500;
  const SlowTool tool(30);
  struct Case { std::string script; std::size_t size; };
  for (const Case& c : {Case{tool.script(), 0}, Case{tool.script(), 1000},
                        Case{tool.script(), std::size_t(4) << 20},
                        Case{"dd bs=1000 count=100 of=/dev/null 2>/dev/null; " + tool.script(),
                             std::size_t(4) << 20}}) {
    const std::string input(c.size, 'z');
    const auto start = Clock::now();
    const tool_result r = RunSh(c.script.c_str(), &input, kLimitMs);
    const long took =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    EXPECT_FALSE(r.ran) << c.script << ", " << c.size;
    EXPECT_FALSE(r.interrupted) << c.script << ", " << c.size;
    EXPECT_GE(took, kLimitMs - 1) << c.script << ", " << c.size;  // the clock's whole ms
    EXPECT_FALSE(tool.ended()) << c.script << ", " << c.size << ": the call waited for the tool's end";
  }
  EXPECT_FALSE(ZombieLeft());
}

TEST(ToolRunTest, AToolThatStopsReadingDoesNotKillTheHost) {
  // Writing to a pipe nobody reads raises SIGPIPE, which would end the host.
  const std::string input(8 << 20, 'y');
  const tool_result r = RunSh("exit 0", &input);
  EXPECT_FALSE(r.ran);
}

TEST(ToolRunTest, StopsTheToolAtTheOutputLimit) {
  // yes never ends by itself: only the limit ends this call before its time.
  struct Case { std::size_t limit; const char* output; };
  for (const Case c : {Case{1, "y"}, Case{5, "y\ny\ny"}}) {
    const tool_result r = RunSh("exec yes", nullptr, 10000, c.limit);
    EXPECT_TRUE(r.ran) << c.limit;
    EXPECT_EQ(r.exit_status, 0) << c.limit;
    EXPECT_EQ(r.output, c.output) << c.limit;
  }
  EXPECT_FALSE(ZombieLeft());
}

TEST(ToolRunTest, FindsProgramsOnPathOnly) {
  EXPECT_FALSE(tool_find("sh").empty());
  EXPECT_EQ(tool_find("no-such-program-anywhere"), "");
  const char* argv[] = {"no-such-program-anywhere", nullptr};
  tool_call call;
  call.argv = argv;
  EXPECT_FALSE(tool_run(call).found);
}

TEST(ToolRunTest, SetsTheCallsEnvironmentEntries) {
  setenv("BOARD_TEST_VALUE", "host", 1);
  const char* argv[] = {"sh", "-c", "printf '%s %s' \"$BOARD_TEST_VALUE\" \"$BOARD_TEST_OTHER\"",
                        nullptr};
  const char* env[] = {"BOARD_TEST_VALUE=call", "BOARD_TEST_OTHER=new", nullptr};
  tool_call call;
  call.argv = argv;
  call.env = env;
  call.output_limit = kAll;
  EXPECT_EQ(tool_run(call).output, "call new");
  unsetenv("BOARD_TEST_VALUE");
}

// What a host may do with SIGCHLD. The reaping handler runs in a thread of
// its own, as in a multi-threaded host, so that it can take our child's
// status in the middle of a call. A child of the host's own ends during each
// call: its SIGCHLD must not cut the call short.
std::atomic<int> gChildSignals{0};
void CountChild(int) { ++gChildSignals; }
void ReapEveryChild(int) {
  int status = 0;
  while (waitpid(-1, &status, WNOHANG) > 0) ++gChildSignals;
}

pid_t HostChild() {
  const pid_t pid = fork();
  if (pid == 0) {
    usleep(30 * 1000);
    _exit(0);
  }
  return pid;
}

TEST(ToolRunTest, RightAnswersWhateverTheHostDoesWithSigchld) {
  struct Case { const char* name; void (*handler)(int); bool otherThread; };
  for (const Case c : {Case{"default", SIG_DFL, false}, Case{"ignored", SIG_IGN, false},
                       Case{"counted here", CountChild, false},
                       Case{"reaped elsewhere", ReapEveryChild, true}}) {
    struct sigaction sa{};
    sa.sa_handler = c.handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &sa, nullptr), 0);
    std::atomic<bool> done{false};
    std::thread other;
    if (c.otherThread)
      other = std::thread([&done] {
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
    const std::string input = "abc";
    for (int k = 0; k < 3; ++k) {
      const pid_t host = HostChild();
      const tool_result r = RunSh("sleep 0.1; exit 3");
      EXPECT_TRUE(r.ran) << c.name;
      EXPECT_FALSE(r.interrupted) << c.name;
      EXPECT_EQ(r.exit_status, 3) << c.name;
      const tool_result echo = RunSh("cat", &input);
      EXPECT_TRUE(echo.ran) << c.name;
      EXPECT_EQ(echo.exit_status, 0) << c.name;
      EXPECT_EQ(echo.output, "abc") << c.name;
      int status = 0;
      waitpid(host, &status, 0);  // the host's own; gone already when reaped elsewhere
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a late handler's turn
    EXPECT_FALSE(ZombieLeft()) << c.name;
    done = true;
    if (other.joinable()) other.join();
    signal(SIGCHLD, SIG_DFL);
  }
}

// The tool's own descriptors when the host has some of 0-2 closed: the input
// pipe on 0, /dev/null on 1 and 2. Runs in a child of its own.
[[noreturn]] void RunWithClosed(std::initializer_list<int> closed) {
  for (const int fd : closed) close(fd);
  const std::string input = "hello";
  const char* argv[] = {
      "sh", "-c",
      "test -p /dev/fd/0 && test -c /dev/fd/1 && test -c /dev/fd/2 && [ \"$(cat)\" = hello ]",
      nullptr};
  tool_call call;
  call.argv = argv;
  call.input = input.c_str();
  call.input_length = input.size();
  const tool_result r = tool_run(call);
  _exit(r.ran && r.exit_status == 0 ? 0 : 1);
}

TEST(ToolRunDeathTest, StandardDescriptorsEvenWhenTheHostClosedThem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWithClosed({0}), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(RunWithClosed({1}), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(RunWithClosed({2}), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(RunWithClosed({0, 2}), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(RunWithClosed({0, 1, 2}), testing::ExitedWithCode(0), "");
}

void Nothing(int) {}

TEST(ToolRunTest, AnInterruptEndsTheWait) {
  // A handler with or without SA_RESTART: poll is never restarted. The
  // signal is sent until the call returns, so that one lands in the wait.
  for (const int flags : {0, SA_RESTART}) {
    struct sigaction sa{}, old{};
    sa.sa_handler = Nothing;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &sa, &old), 0);
    std::atomic<bool> done{false};
    const pthread_t caller = pthread_self();
    std::thread interrupter([&] {
      while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!done) pthread_kill(caller, SIGINT);
      }
    });
    // The limit is past the tool's end: only the interrupt ends the call
    // before the tool ends by itself.
    const SlowTool tool(20);
    const tool_result r = RunSh(tool.script().c_str(), nullptr, 60000);
    done = true;
    interrupter.join();
    EXPECT_TRUE(r.interrupted) << flags;
    EXPECT_FALSE(r.ran) << flags;
    EXPECT_FALSE(tool.ended()) << flags << ": the call waited for the tool's end";
    sigaction(SIGINT, &old, nullptr);
  }
  EXPECT_FALSE(ZombieLeft());
}

TEST(NoDisplayTest, NoClipboardAndNoText) {
  // WAYLAND_DISPLAY counts only when its socket is there; a regular file of
  // that name is not one.
  char dir[] = "/tmp/board-runtime-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/wayland-file";
  ASSERT_EQ(close(creat(file.c_str(), 0600)), 0);
  struct Case { const char* wayland; const char* runtime; };
  for (const Case c : {Case{nullptr, nullptr}, Case{"wayland-gone", dir},
                       Case{"wayland-file", dir}, Case{"wayland-0", nullptr},
                       Case{"/nonexistent/wayland-0", nullptr}, Case{file.c_str(), nullptr}}) {
    unsetenv("DISPLAY");
    c.wayland ? setenv("WAYLAND_DISPLAY", c.wayland, 1) : unsetenv("WAYLAND_DISPLAY");
    c.runtime ? setenv("XDG_RUNTIME_DIR", c.runtime, 1) : unsetenv("XDG_RUNTIME_DIR");
    const std::string name = c.wayland ? c.wayland : "(unset)";
    EXPECT_EQ(clipboard_put_text("x", 1), CLIPBOARD_NO_CLIPBOARD) << name;
    int available = -1;
    EXPECT_EQ(clipboard_has_text(&available), CLIPBOARD_OK) << name;
    EXPECT_EQ(available, 0) << name;
  }
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("XDG_RUNTIME_DIR");
  unlink(file.c_str());
  rmdir(dir);
  EXPECT_STREQ(clipboard_message(CLIPBOARD_NO_CLIPBOARD), "No clipboard is available.");
  EXPECT_STREQ(clipboard_message(CLIPBOARD_INTERRUPTED), "Interrupted.");
}

TEST(NoDisplayTest, AWaylandSocketThatIsThereCounts) {
  // With a socket there, the layer goes on to look for wl-copy, which an
  // empty PATH does not have.
  char dir[] = "/tmp/board-runtime-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string socketPath = std::string(dir) + "/wayland-test";
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string path = std::getenv("PATH");
  setenv("PATH", dir, 1);
  unsetenv("DISPLAY");
  struct Case { const char* wayland; const char* runtime; };
  for (const Case c : {Case{"wayland-test", dir}, Case{socketPath.c_str(), nullptr}}) {
    setenv("WAYLAND_DISPLAY", c.wayland, 1);
    c.runtime ? setenv("XDG_RUNTIME_DIR", c.runtime, 1) : unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(clipboard_put_text("x", 1), CLIPBOARD_NO_TOOL) << c.wayland;
    int available = 0;
    EXPECT_EQ(clipboard_has_text(&available), CLIPBOARD_NO_TOOL) << c.wayland;
  }
  setenv("PATH", path.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("XDG_RUNTIME_DIR");
  close(s);
  unlink(socketPath.c_str());
  rmdir(dir);
}

}  // namespace
