#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "cgroup.h"
#include "parallel.h"

namespace {

// The CPUs one group's quota allows, rounded up to whole CPUs; 0 for none.
// v1: cpu.cfs_quota_us (-1: none) per cpu.cfs_period_us; v2: cpu.max,
// "quota period" or "max period".
long long GroupCpus(const CgroupDir& g) {
  long long quota = 0, period = 0;
  if (g.v2) {
    if (std::sscanf(cgroup_file(g.path + "/cpu.max").c_str(), "%lld %lld", &quota, &period) != 2) return 0;
  } else if (std::sscanf(cgroup_file(g.path + "/cpu.cfs_quota_us").c_str(), "%lld", &quota) != 1 ||
             std::sscanf(cgroup_file(g.path + "/cpu.cfs_period_us").c_str(), "%lld", &period) != 1) {
    return 0;
  }
  if (quota <= 0 || period <= 0) return 0;
  return quota / period + (quota % period != 0);
}

int AffinityCpus() {
#ifdef CPU_COUNT
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

int ReadQuotaCpus() {
  long long least = 0;
  for (const CgroupDir& g : cgroup_dirs("cpu")) {
    const long long cpus = GroupCpus(g);
    if (cpus > 0 && (least == 0 || cpus < least)) least = cpus;
  }
  return least > INT_MAX ? INT_MAX : static_cast<int>(least);
}

}  // namespace

// Read once: a run asks for worker counts many times, the quota stays put
// meanwhile, and reading it (mountinfo, every group above) takes some 90 us.
int quota_cpus() {
  static std::atomic<unsigned> readFor{0};  // the generation read, plus one; 0: none yet
  static std::atomic<int> cached{0};
  const unsigned now = cgroup_proc_generation() + 1;
  // acquire: the count stored with it; pairs with the release below.
  if (readFor.load(std::memory_order_acquire) == now) return cached.load(std::memory_order_relaxed);
  const int cpus = ReadQuotaCpus();
  cached.store(cpus, std::memory_order_relaxed);
  readFor.store(now, std::memory_order_release);
  return cpus;
}

int usable_cpus() {
  const int affinity = AffinityCpus();
  const int quota = quota_cpus();
  return quota > 0 && quota < affinity ? quota : affinity;
}

namespace {

// Started workers wait here until the number of workers is known.
struct Gate {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t opened = PTHREAD_COND_INITIALIZER;
  int workers = 0;  // 0 while closed
};

#if defined(__linux__)
// Where new workers start. A thread started here often stays a while on the
// core of the thread that started it, and the two then share one core: a
// thread that worked for 300 us beside its starter, in a mask of two idle
// CPUs, ended on the starter's CPU in 98 to 144 of 200 starts. So workers
// start on the caller's CPUs but its current one, and their first act is to
// take the caller's whole mask back: from there on the system moves them as
// it likes (away from a core that another program keeps busy).
struct StartCpus {
  cpu_set_t all, away;
  bool set = false;  // whether `away` holds any CPU, and `all` is the mask
  explicit StartCpus(bool needed) {
    CPU_ZERO(&all);
    CPU_ZERO(&away);
    if (!needed) return;  // no thread to start: spare the calls
    const int here = sched_getcpu();
    if (here < 0 || here >= CPU_SETSIZE || pthread_getaffinity_np(pthread_self(), sizeof all, &all) != 0) return;
    away = all;
    CPU_CLR(static_cast<std::size_t>(here), &away);
    set = CPU_COUNT(&away) > 0;
  }
};
std::atomic<bool> g_keepStartCpus{false};
#else
struct StartCpus {
  explicit StartCpus(bool) {}
};
#endif

struct Worker {
  Gate* gate;
  const std::function<void(int, int)>* body;
  int t;
  const StartCpus* cpus;
  pthread_t thread;
};

void* WorkerMain(void* arg) {
  auto* w = static_cast<Worker*>(arg);
#if defined(__linux__)
  if (w->cpus->set && !g_keepStartCpus.load()) pthread_setaffinity_np(pthread_self(), sizeof w->cpus->all, &w->cpus->all);
#endif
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
  const StartCpus cpus(threads != nullptr);
  if (threads && pthread_attr_init(&attr) == 0) {
#if defined(__linux__)
    if (cpus.set) pthread_attr_setaffinity_np(&attr, sizeof cpus.away, &cpus.away);
#endif
    const long least = PTHREAD_STACK_MIN;  // a call, not a constant, in newer C libraries
    const auto stack = static_cast<std::size_t>(least) > kWorkerStackBytes ? static_cast<std::size_t>(least)
                                                                          : std::size_t{kWorkerStackBytes};
    pthread_attr_setstacksize(&attr, stack);
    for (; started < wanted; ++started) {
      Worker& w = threads[static_cast<std::size_t>(started)];
      w = Worker{&gate, &body, started + 1, &cpus, {}};
      if (pthread_create(&w.thread, &attr, WorkerMain, &w) != 0) break;  // the rest do its share
    }
    pthread_attr_destroy(&attr);
  }
  pthread_mutex_lock(&gate.mutex);
  gate.workers = started + 1;
  pthread_cond_broadcast(&gate.opened);
  pthread_mutex_unlock(&gate.mutex);
  body(0, started + 1);
  for (int i = 0; i < started; ++i) pthread_join(threads[static_cast<std::size_t>(i)].thread, nullptr);
}

#if defined(__linux__)
void set_workers_keep_start_cpus(bool keep) { g_keepStartCpus.store(keep); }
#endif
