// The progress line in process, on a pseudo-terminal, its delays measured
// on a clock the test sets: what is shown when depends on how long the run
// has lasted, never on how fast this machine is.
#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "progress.h"
#include "run_watch.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point g_now;
Clock::time_point FakeNow() { return g_now; }

// Standard error on a terminal for the scope: what the line draws there is
// read back from the terminal's other end.
class TerminalStderr {
 public:
  TerminalStderr() {
    winsize size{};
    size.ws_col = 80;  // wider than any line of these tests
    size.ws_row = 24;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);  // the bytes as written, no line-end mapping
    tcsetattr(slave_, TCSANOW, &raw);
    saved_ = dup(2);
    dup2(slave_, 2);
  }
  ~TerminalStderr() {
    Restore();
    close(slave_);
    close(master_);
  }
  // Everything written so far: a mark is written after it, and the terminal
  // read up to the mark.
  std::string Shown() {
    const std::string mark = "\x01end\x01";
    if (write(2, mark.data(), mark.size()) != static_cast<ssize_t>(mark.size())) return "(mark not written)";
    Restore();
    std::string text;
    char buffer[4096];
    while (text.size() < mark.size() || text.compare(text.size() - mark.size(), mark.size(), mark) != 0) {
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) return text + "(terminal closed)";
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text.substr(0, text.size() - mark.size());
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  int master_ = -1, slave_ = -1, saved_ = -1;
};

// A report of the run at `ms` after its start (stage null: the run ends).
struct Report {
  int ms;
  const char* stage;
  int sweep;
  double done;
};

struct Run {
  const char* name;
  std::vector<Report> reports;
  std::string shown;
};

void PrintTo(const Run& r, std::ostream* os) { *os << r.name; }

class ProgressLineTest : public testing::TestWithParam<Run> {
 protected:
  void SetUp() override { progress_test_hooks.now = FakeNow; }
  void TearDown() override {
    set_run_watcher(nullptr, nullptr);
    progress_test_hooks = ProgressTestHooks{};
  }
};

TEST_P(ProgressLineTest, ShowsWhatTheRunsLengthCallsFor) {
  TerminalStderr terminal;
  const Clock::time_point start = Clock::now();
  g_now = start;
  progress_start();
  for (const Report& r : GetParam().reports) {
    g_now = start + std::chrono::milliseconds(r.ms);
    if (r.stage)
      EXPECT_TRUE(run_watch(r.stage, r.sweep, r.done));
    else
      run_watch_end();
  }
  EXPECT_EQ(terminal.Shown(), GetParam().shown);
}

// A line's erasure: blanks over its `length` characters, back to its start.
std::string Erased(std::size_t length) { return "\r" + std::string(length, ' ') + "\r"; }

const std::string kSweep1 = "wavebasis: solver, sweep 1, 10%";
const std::string kSweep3 = "wavebasis: solver, sweep 3, 75%";

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgressLineTest,
    testing::Values(
        Run{"under_a_second_nothing",
            {{0, "correlation", 0, 0.0}, {500, "solver", 1, 0.5}, {999, "solver", 4, 0.9}, {999, nullptr, 0, 1}},
            ""},
        Run{"from_a_second_on_one_line_then_erased",
            {{0, "correlation", 0, 0.0}, {1000, "correlation", 0, 0.5}, {1200, nullptr, 0, 1}},
            "\rwavebasis: correlation, 50%" + Erased(27)},
        // Drawn at most every 100 ms: the report of 1050 ms is not.
        Run{"redrawn_at_most_every_tenth",
            {{1000, "solver", 1, 0.1}, {1050, "solver", 2, 0.5}, {1100, "solver", 3, 0.75}, {1100, nullptr, 0, 1}},
            "\r" + kSweep1 + "\r" + kSweep3 + Erased(kSweep3.size())},
        // A shorter text blanks what is left of the longer, then steps back.
        Run{"a_shorter_text_covers_the_longer",
            {{1000, "solver", 10, 0.5}, {1100, "solver", 11, 0.05}, {1100, nullptr, 0, 1}},
            "\rwavebasis: solver, sweep 10, 50%\rwavebasis: solver, sweep 11, 5% \b" + Erased(31)},
        // The run's end past a second, with nothing shown yet: nothing to erase.
        Run{"ends_late_without_a_report", {{5000, nullptr, 0, 1}}, ""}),
    [](const testing::TestParamInfo<Run>& p) { return std::string(p.param.name); });

}  // namespace
