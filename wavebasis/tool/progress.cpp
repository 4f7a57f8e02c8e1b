#include "progress.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "run_watch.h"
#include "tool_platform.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point (*g_testClock)() = nullptr;  // set_progress_clock's

Clock::time_point Now() { return g_testClock ? g_testClock() : Clock::now(); }

// A run shorter than this shows nothing; a shown line is redrawn at most
// this often, so that a terminal over a slow link keeps up.
constexpr auto kQuietStart = std::chrono::milliseconds(1000);
constexpr auto kRedraw = std::chrono::milliseconds(100);

// Narrower than this, the line would say too little to be worth showing.
constexpr int kLeastColumns = 16;

struct Line {
  Clock::time_point start, drawn;
};
Line g_line;
// Characters on the terminal now; read by the interrupt's handler, which
// may run on any thread.
std::atomic<std::size_t> g_shown{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free, "read in a signal handler");

// Into `buffer`: a carriage return, blanks over `shown` characters and a
// carriage return again. Returns the length.
std::size_t Blanks(char* buffer, std::size_t shown) {
  buffer[0] = '\r';
  std::memset(buffer + 1, ' ', shown);
  buffer[shown + 1] = '\r';
  return shown + 2;
}

// Ctrl-C (or a kill) while the line is shown: it goes, then the signal
// ends the process as it would have.
void EraseAndEnd(int signo) {
  char buffer[128];
  const std::size_t shown = g_shown.load();
  if (shown) write_stderr_now(buffer, Blanks(buffer, shown < sizeof buffer - 2 ? shown : sizeof buffer - 2));
  std::signal(signo, SIG_DFL);
  std::raise(signo);
}

// Over what is shown: a carriage return, the text, blanks over the rest of
// the old text, and back to the end of the new (a terminal without cursor
// control sequences does this as well as any).
void Draw(const char* text) {
  char buffer[256];
  const std::size_t length = std::strlen(text), shown = g_shown.load();
  std::size_t n = 0;
  buffer[n++] = '\r';
  std::memcpy(buffer + n, text, length), n += length;
  const std::size_t blanks = shown > length ? shown - length : 0;
  std::memset(buffer + n, ' ', blanks), n += blanks;
  std::memset(buffer + n, '\b', blanks), n += blanks;
  // The handler must know of the text before a signal can find it drawn:
  // the wider of the two, until the write is out.
  if (length > shown) g_shown.store(length);
  std::fwrite(buffer, 1, n, stderr);
  std::fflush(stderr);
  g_shown.store(length);
}

// Blanks over the line, and back to its start for what follows.
void Erase() {
  const std::size_t shown = g_shown.load();
  if (!shown) return;
  char buffer[256];
  std::fwrite(buffer, 1, Blanks(buffer, shown), stderr);
  std::fflush(stderr);
  g_shown.store(0);
}

bool Show(const RunProgress& progress, void*) {
  if (!progress.stage) {  // the run ends: nothing of the line may stay
    Erase();
    return true;
  }
  const Clock::time_point now = Now();
  if (now - g_line.start < kQuietStart || (g_shown.load() && now - g_line.drawn < kRedraw)) return true;
  g_line.drawn = now;
  // Within the terminal's width, short of its last column (where some
  // terminals already wrap): a line that wraps cannot be redrawn in place.
  const int columns = terminal_columns();
  if (columns > 0 && columns < kLeastColumns) {
    Erase();  // narrowed since it was drawn
    return true;
  }
  char text[96];
  const int percent = static_cast<int>(progress.done * 100.0);
  if (progress.sweep > 0)
    std::snprintf(text, sizeof text, "wavebasis: %s, sweep %d, %d%%", progress.stage, progress.sweep, percent);
  else
    std::snprintf(text, sizeof text, "wavebasis: %s, %d%%", progress.stage, percent);
  if (columns > 0 && static_cast<std::size_t>(columns - 1) < std::strlen(text)) text[columns - 1] = '\0';
  Draw(text);
  return true;
}

}  // namespace

void progress_start() {
  if (!stderr_is_terminal()) return;
  g_line = Line{Now(), {}};
  for (const int signo : {SIGINT, SIGTERM})
    if (std::signal(signo, EraseAndEnd) == SIG_IGN) std::signal(signo, SIG_IGN);  // nohup's stays
  set_run_watcher(Show, nullptr);
}

void set_progress_clock(Clock::time_point (*now)()) { g_testClock = now; }
