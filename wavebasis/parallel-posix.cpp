/*
 * Runs one body on the calling thread and on as many helpers as can be started, and returns once
 * all have finished. Helpers wait at a gate, because the worker count each must be given is known
 * only after the last attempt to create a thread.
 */
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <new>

#include "parallel.h"

int usable_cpus() {
#ifdef CPU_COUNT
  cpu_set_t set;
  // The affinity mask comes first, since it may allow fewer processors than are online.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

namespace {

// Started workers wait here until the number of workers is known.
struct Gate {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t opened = PTHREAD_COND_INITIALIZER;
  int workers = 0;  // 0 while closed
};

struct Worker {
  Gate* gate;
  const std::function<void(int, int)>* body;
  int t;
  pthread_t thread;
};

void* WorkerMain(void* arg) {
  auto* w = static_cast<Worker*>(arg);
  // A helper that gets here after the broadcast finds workers already non-zero and does not wait.
  pthread_mutex_lock(&w->gate->mutex);
  while (w->gate->workers == 0) pthread_cond_wait(&w->gate->opened, &w->gate->mutex);
  const int workers = w->gate->workers;
  pthread_mutex_unlock(&w->gate->mutex);
  (*w->body)(w->t, workers);
  return nullptr;
}

}  // namespace

void run_workers(int workers, const std::function<void(int, int)>& body) {
  const int wanted = helper_threads(workers);
  std::unique_ptr<Worker[]> threads(wanted > 0 ? new (std::nothrow) Worker[wanted] : nullptr);
  Gate gate;
  int started = 0;
  pthread_attr_t attr;
  if (threads && pthread_attr_init(&attr) == 0) {
    const long least = PTHREAD_STACK_MIN;  // a call, not a constant, in newer C libraries
    const auto stack = static_cast<std::size_t>(least) > kWorkerStackBytes ? static_cast<std::size_t>(least)
                                                                          : std::size_t{kWorkerStackBytes};
    pthread_attr_setstacksize(&attr, stack);
    for (; started < wanted; ++started) {
      Worker& w = threads[static_cast<std::size_t>(started)];
      w = Worker{&gate, &body, started + 1, {}};
      // With 3 wanted and the third refused, started stays 2 and the body runs as workers 0 to 2
      // of 3.
      if (pthread_create(&w.thread, &attr, WorkerMain, &w) != 0) break;  // the rest do its share
    }
    pthread_attr_destroy(&attr);
  }
  pthread_mutex_lock(&gate.mutex);
  gate.workers = started + 1;
  pthread_cond_broadcast(&gate.opened);
  pthread_mutex_unlock(&gate.mutex);
  body(0, started + 1);
  // Helpers hold pointers to gate, body and their threads entry, so this call must outlast them.
  for (int i = 0; i < started; ++i) pthread_join(threads[static_cast<std::size_t>(i)].thread, nullptr);
}
