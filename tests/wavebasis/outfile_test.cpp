// Rewriting a file in place, in process: both ways of taking the space (a
// reserve, and where the file system has none, the tail written first),
// and a failure of either leaving the old file whole. A hard link keeps the
// file in place.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "outfile.h"
#include "test_hooks.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

const std::string kNew = "\n1.0000\t0.0000\t\n0.0000\t1.0000\t";  // 30 bytes
const std::string kLonger = "\nan older basis file, longer than the new one\t\n";
const std::string kShorter = "\n0.5\t0.5\t";

struct Way {
  const char* name;
  bool noReserve;
};
const Way kWays[] = {{"reserved", false}, {"tail first", true}};

void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

class InPlaceTest : public testing::TestWithParam<Way> {
 private:
  const TestHook hooks_ = OutputHooks({GetParam().noReserve, nullptr});
};

// basis.dat holding `old`, with a second link.
void Linked(const TempDir& dir, const std::string& old) {
  dir.Write("basis.dat", old);
  fs::create_hard_link(dir.Path("basis.dat"), dir.Path("other.dat"));
}

void ExpectBothHold(const TempDir& dir, const std::string& text, const std::string& what,
                    const std::vector<std::string>& names = {"basis.dat", "other.dat"}) {
  EXPECT_EQ(dir.Read("basis.dat"), text) << what;
  EXPECT_EQ(dir.Read("other.dat"), text) << what;
  EXPECT_EQ(fs::hard_link_count(dir.Path("basis.dat")), 2u) << what;
  EXPECT_EQ(dir.Names(), names) << what;
}

TEST_P(InPlaceTest, ReplacesTheTextWholeAndCutsToLength) {
  struct Case { const char* what; std::string old; };
  for (const Case& c : {Case{"longer", kLonger}, Case{"shorter", kShorter},
                        Case{"as long", std::string(kNew.size(), 'x')}, Case{"empty", ""}}) {
    const TempDir dir;
    Linked(dir, c.old);
    EXPECT_EQ(OutputReplace(dir.Path("basis.dat").c_str(), kNew), OutputStatus::kWritten) << c.what;
    ExpectBothHold(dir, kNew, c.what);
  }
}

struct Tight {
  const char* what;
  std::string old;
  long limit;  // RLIMIT_FSIZE, below the new text's 30 bytes
};

// In a child of its own: the limit is the process's.
[[noreturn]] void ReplaceUnderLimit(const std::string& path, long bytes) {
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(bytes);
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(9);
  std::_Exit(static_cast<int>(OutputReplace(path.c_str(), kNew)));
}

class TightTest : public InPlaceTest {};

TEST_P(TightTest, ATextThatDoesNotFitLeavesTheFileAsItWas) {
  for (const Tight& c : {Tight{"shorter old, the growth past the limit", kShorter, 20},
                         Tight{"shorter old, no growth at all", kShorter, 0},
                         Tight{"longer old, the overwrite past the limit", kLonger, 10},
                         Tight{"longer old, one byte short", kLonger, 29},
                         Tight{"longer old, no byte", kLonger, 0}}) {
    const TempDir dir;
    Linked(dir, c.old);
    const std::string path = dir.Path("basis.dat");
    EXPECT_EXIT(ReplaceUnderLimit(path, c.limit), testing::ExitedWithCode(static_cast<int>(OutputStatus::kCannotWrite)), "")
        << c.what;
    ExpectBothHold(dir, c.old, c.what);
  }
}

// A dangling link to a name too long for a temporary beside it (a name of
// 250 bytes, to which ".XXXXXX" would add 7, past the 255 a name may have):
// the file is made directly, and one that cannot be filled is removed again.
TEST(DirectCreateTest, ATextThatDoesNotFitLeavesNoFile) {
  const TempDir dir;
  const std::string target(250, 'b');
  fs::create_symlink(target, dir.Path("basis.dat"));
  const std::string path = dir.Path("basis.dat");
  EXPECT_EXIT(ReplaceUnderLimit(path, 10), testing::ExitedWithCode(static_cast<int>(OutputStatus::kCannotWrite)), "");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"basis.dat"});
  EXPECT_EXIT(ReplaceUnderLimit(path, 1000), testing::ExitedWithCode(static_cast<int>(OutputStatus::kWritten)), "");
  EXPECT_EQ(dir.Read(target), kNew);
}

TEST_P(TightTest, AFullDiskLeavesTheFileAsItWas) {
  // The new text needs blocks that the old one does not have, and there are
  // none: the reserve, or the tail, fails before the overwrite starts.
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a small file system";
  const TempDir dir;
  const SmallDisk disk(dir, 64L << 10);
  if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  Linked(dir, kShorter);
  disk.Fill("filler");
  std::string text;
  while (text.size() < 3 * 4096) text += kNew;
  EXPECT_EQ(OutputReplace(dir.Path("basis.dat").c_str(), text), OutputStatus::kCannotWrite);
  ExpectBothHold(dir, kShorter, "full disk", {"basis.dat", "filler", "other.dat"});
}

// The signals that end the process by default and come from outside it.
struct Ending {
  int signo;
  const char* name;
};
const Ending kEnding[] = {{SIGINT, "INT"},   {SIGTERM, "TERM"}, {SIGHUP, "HUP"},   {SIGQUIT, "QUIT"},
                          {SIGUSR1, "USR1"}, {SIGUSR2, "USR2"}, {SIGPIPE, "PIPE"}, {SIGALRM, "ALRM"}};
int g_signal = 0;
void RaiseIt() { std::raise(g_signal); }

// A signal that comes after the reserve ends the process at once, and the
// old text is there as it was (not padded to the new length); one that
// comes once the overwrite has started waits for the cut, and the new text
// is there whole (not followed by the old one's tail). A longer old text
// and a shorter one: the cut shortens one, the tail grows the other.
TEST_P(InPlaceTest, ASignalLeavesTheOldTextOrTheNewNeverAMix) {
  struct Point {
    const char* what;
    void (*OutputTestHooks::*hook)();
    bool newText;
  };
  for (const Point& at : {Point{"after the reserve", &OutputTestHooks::afterReserve, false},
                          Point{"before the cut", &OutputTestHooks::beforeCut, true}})
    for (const std::string& old : {kLonger, kShorter})
      for (const Ending& e : kEnding) {
        const std::string what = std::string("SIG") + e.name + " " + at.what + ", old text of " +
                                 std::to_string(old.size()) + " bytes";
        const TempDir dir;
        Linked(dir, old);
        g_signal = e.signo;
        OutputTestHooks raising{GetParam().noReserve, nullptr, nullptr, nullptr};
        raising.*at.hook = RaiseIt;
        const TestHook hooks = OutputHooks(raising);
        EXPECT_EXIT(
            {
              std::signal(g_signal, SIG_DFL);  // as from a terminal, whatever ran the tests
              sigset_t none;
              sigemptyset(&none);
              sigprocmask(SIG_SETMASK, &none, nullptr);
              OutputReplace(dir.Path("basis.dat").c_str(), kNew);
              std::_Exit(4);
            },
            testing::KilledBySignal(e.signo), "")
            << what;
        ExpectBothHold(dir, at.newText ? kNew : old, what);
      }
}

// A signal the caller ignores (nohup and the like) stays ignored while the
// text goes through a temporary file: one that comes while the temporary is
// there neither ends the run nor leaves the temporary, and afterwards it is
// still ignored. (While the handlers are being set, the signals are held.)
TEST(IgnoredSignalTest, StaysIgnoredThroughAReplacement) {
  for (const Ending& e : kEnding) {
    const std::string what = std::string("SIG") + e.name + ", ignored";
    const TempDir dir;
    dir.Write("basis.dat", kLonger);
    g_signal = e.signo;
    const TestHook hooks = OutputHooks({false, RaiseIt});
    EXPECT_EXIT(
        {
          std::signal(g_signal, SIG_IGN);
          std::raise(g_signal);
          const OutputStatus status = OutputReplace(dir.Path("basis.dat").c_str(), kNew);
          struct sigaction now {};
          sigaction(g_signal, nullptr, &now);
          std::_Exit(status == OutputStatus::kWritten && now.sa_handler == SIG_IGN ? 0 : 3);
        },
        testing::ExitedWithCode(0), "")
        << what;
    EXPECT_EQ(dir.Read("basis.dat"), kNew) << what;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"basis.dat"}) << what;
  }
}

auto WayName = [](const testing::TestParamInfo<Way>& p) {
  return std::string(p.param.noReserve ? "TailFirst" : "Reserved");
};
INSTANTIATE_TEST_SUITE_P(Ways, InPlaceTest, testing::ValuesIn(kWays), WayName);
INSTANTIATE_TEST_SUITE_P(Ways, TightTest, testing::ValuesIn(kWays), WayName);

}  // namespace
