/*
 * Counts the processors in the process affinity mask and runs one body on several threads at once.
 * The helpers point at a count and at records that run_workers owns, so it waits for every started
 * helper before it returns.
 */
#include <windows.h>

#include <memory>
#include <new>

#include "parallel.h"

// Job objects' CPU rate limits are not read.
int quota_cpus() { return 0; }

int usable_cpus() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process) {
    int count = 0;
    // Each step clears the lowest set bit: 1011 becomes 1010, 1000, then 0, which counts 3.
    for (; process; process &= process - 1) ++count;
    return count;
  }
  return 1;
}

namespace {

struct Worker {
  const std::function<void(int, int)>* body;
  int t;
  const int* workers;  // set before any worker is resumed
  HANDLE thread;
};

DWORD WINAPI WorkerMain(void* arg) {
  auto* w = static_cast<Worker*>(arg);
  (*w->body)(w->t, *w->workers);
  return 0;
}

}  // namespace

void run_workers(int workers, const std::function<void(int, int)>& body) {
  const int wanted = helper_threads(workers);
  // Null when no helper is wanted or memory runs out; the caller then runs body(0, 1) alone.
  std::unique_ptr<Worker[]> threads(wanted > 0 ? new (std::nothrow) Worker[wanted] : nullptr);
  int count = 1;
  int started = 0;
  // Created suspended, resumed once their number is known.
  for (; threads && started < wanted; ++started) {
    Worker& w = threads[static_cast<std::size_t>(started)];
    w = Worker{&body, started + 1, &count, nullptr};
    w.thread = CreateThread(nullptr, kWorkerStackBytes, WorkerMain, &w,
                            CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!w.thread) break;  // the rest do its share
  }
  // With 3 helpers started, indices 0 to 3 all see a count of 4.
  count = started + 1;
  for (int i = 0; i < started; ++i) ResumeThread(threads[static_cast<std::size_t>(i)].thread);
  body(0, count);
  for (int i = 0; i < started; ++i) {
    const HANDLE thread = threads[static_cast<std::size_t>(i)].thread;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}
