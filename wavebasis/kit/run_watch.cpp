#include "run_watch.h"

namespace {
// Set before a run and read from the caller's thread only (see the header).
RunWatcher g_watcher = nullptr;
void* g_context = nullptr;
bool g_stopped = false;
}  // namespace

void set_run_watcher(RunWatcher watcher, void* context) {
  g_watcher = watcher;
  g_context = context;
  g_stopped = false;
}

bool run_watch(const char* stage, int sweep, double done) {
  if (g_stopped) return false;
  if (g_watcher && !g_watcher(RunProgress{stage, sweep, done}, g_context)) g_stopped = true;
  return !g_stopped;
}

void run_watch_end() {
  if (g_watcher) g_watcher(RunProgress{nullptr, 0, 1.0}, g_context);
}

bool run_stopped() { return g_stopped; }
