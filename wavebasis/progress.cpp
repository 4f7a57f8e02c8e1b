#include "progress.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "run_watch.h"
#include "tool_platform.h"

ProgressTestHooks progress_test_hooks;

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point Now() { return progress_test_hooks.now ? progress_test_hooks.now() : Clock::now(); }

// A run shorter than this shows nothing; a shown line is redrawn at most
// this often, so that a terminal over a slow link keeps up.
constexpr auto kQuietStart = std::chrono::milliseconds(1000);
constexpr auto kRedraw = std::chrono::milliseconds(100);

struct Line {
  Clock::time_point start, drawn;
  std::size_t shown = 0;  // characters on the terminal now
};
Line g_line;

// Over what is shown: a carriage return, the text, blanks over the rest of
// the old text, and back to the end of the new (a terminal without cursor
// control sequences does this as well as any).
void Draw(const char* text) {
  char buffer[256];
  const std::size_t length = std::strlen(text);
  std::size_t n = 0;
  buffer[n++] = '\r';
  std::memcpy(buffer + n, text, length), n += length;
  const std::size_t blanks = g_line.shown > length ? g_line.shown - length : 0;
  std::memset(buffer + n, ' ', blanks), n += blanks;
  std::memset(buffer + n, '\b', blanks), n += blanks;
  std::fwrite(buffer, 1, n, stderr);
  std::fflush(stderr);
  g_line.shown = length;
}

// Blanks over the line, and back to its start for what follows.
void Erase() {
  if (!g_line.shown) return;
  char buffer[256];
  buffer[0] = '\r';
  std::memset(buffer + 1, ' ', g_line.shown);
  buffer[g_line.shown + 1] = '\r';
  std::fwrite(buffer, 1, g_line.shown + 2, stderr);
  std::fflush(stderr);
  g_line.shown = 0;
}

bool Show(const RunProgress& progress, void*) {
  if (!progress.stage) {  // the run ends: nothing of the line may stay
    Erase();
    return true;
  }
  const Clock::time_point now = Now();
  if (now - g_line.start < kQuietStart || (g_line.shown && now - g_line.drawn < kRedraw)) return true;
  g_line.drawn = now;
  char text[96];
  const int percent = static_cast<int>(progress.done * 100.0);
  if (progress.sweep > 0)
    std::snprintf(text, sizeof text, "wavebasis: %s, sweep %d, %d%%", progress.stage, progress.sweep, percent);
  else
    std::snprintf(text, sizeof text, "wavebasis: %s, %d%%", progress.stage, percent);
  Draw(text);
  return true;
}

}  // namespace

void progress_start() {
  if (!stderr_is_terminal()) return;
  g_line = Line{Now(), {}, 0};
  set_run_watcher(Show, nullptr);
}
