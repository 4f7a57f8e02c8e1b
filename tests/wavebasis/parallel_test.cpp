// run_workers: every worker runs once, all at the same time, with the number
// of workers that could actually be started, on small stacks.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crew.h"
#include "fake_cgroup.h"
#include "parallel.h"
#include "test_hooks.h"

namespace {

struct Start {
  int workers;  // asked for
  int limit;    // threads the system lets start (-1: any number)
  int started;  // workers that must run: the threads that started, plus the caller
};

void PrintTo(const Start& s, std::ostream* os) {
  *os << s.workers << " workers, thread limit " << s.limit;
}

class RunWorkersTest : public testing::TestWithParam<Start> {};

TEST_P(RunWorkersTest, EveryWorkerRunsOnceAndAllAtOnce) {
  const Start& s = GetParam();
  const TestHook threads = ThreadLimit(s.limit);
  std::vector<std::atomic<int>> runs(static_cast<std::size_t>(s.workers));
  std::atomic<int> arrived{0}, wrongCount{0}, alone{0}, bigStack{0}, callerNotFirst{0};
  const std::thread::id caller = std::this_thread::get_id();
  run_workers(s.workers, [&](int t, int w) {
    if (w != s.started) ++wrongCount;
    if (t == 0 && std::this_thread::get_id() != caller) ++callerNotFirst;
    if (t >= 0 && t < s.workers) ++runs[static_cast<std::size_t>(t)];
    if (t > 0) {
      pthread_attr_t attr;
      std::size_t stack = 0;
      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
      }
      if (stack > kWorkerStackBytes * 2) ++bigStack;
    }
    // A barrier: workers that ran one after another would never all arrive.
    ++arrived;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (arrived.load() < w)
      if (std::chrono::steady_clock::now() > giveUp) {
        ++alone;
        break;
      }
  });
  EXPECT_EQ(wrongCount.load(), 0);
  EXPECT_EQ(callerNotFirst.load(), 0);
  EXPECT_EQ(alone.load(), 0);
#if !defined(__SANITIZE_THREAD__)  // which gives every thread a larger stack of its own
  EXPECT_EQ(bigStack.load(), 0);
#endif
  for (int t = 0; t < s.workers; ++t)
    EXPECT_EQ(runs[static_cast<std::size_t>(t)].load(), t < s.started ? 1 : 0) << "worker " << t;
}

INSTANTIATE_TEST_SUITE_P(Starts, RunWorkersTest,
                         testing::Values(Start{1, -1, 1}, Start{4, -1, 4}, Start{8, 0, 1}, Start{8, 2, 3},
                                         Start{3, 5, 3}));

#if defined(__linux__)
// The CPUs each worker may run on: as it starts (the hook keeps them), and
// as its body finds them.
struct Masks {
  cpu_set_t caller;
  std::vector<cpu_set_t> workers;
};

Masks WorkerMasks(const cpu_set_t& caller, int workers) {
  EXPECT_EQ(pthread_setaffinity_np(pthread_self(), sizeof caller, &caller), 0);
  Masks m{caller, std::vector<cpu_set_t>(static_cast<std::size_t>(workers))};
  run_workers(workers, [&](int t, int) {
    if (t > 0) pthread_getaffinity_np(pthread_self(), sizeof(cpu_set_t), &m.workers[static_cast<std::size_t>(t)]);
  });
  return m;
}

// A thread started beside the caller often stayed on the caller's core, and
// the two took turns on one core. Workers start on the caller's CPUs but
// the one it is on, then take its whole mask back: a user's mask holds, and
// the system may move them off a core another program keeps busy. With one
// CPU there is nothing to start away from.
TEST(RunWorkersTest, WorkersStartAwayFromTheCallersCpuThenTakeItsWholeMask) {
  cpu_set_t all;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one CPU: nowhere else to start";
  cpu_set_t two, one;
  CPU_ZERO(&two);
  CPU_ZERO(&one);
  for (std::size_t cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      if (found++ == 0) CPU_SET(cpu, &one);
      CPU_SET(cpu, &two);
    }
  for (const cpu_set_t* mask : {&all, &two}) {
    {
      const TestHook keep = KeepStartCpus();
      const Masks m = WorkerMasks(*mask, 3);
      for (std::size_t t = 1; t < m.workers.size(); ++t) {
        cpu_set_t outside;
        CPU_XOR(&outside, &m.workers[t], &m.caller);
        EXPECT_EQ(CPU_COUNT(&m.workers[t]), CPU_COUNT(&m.caller) - 1) << "worker " << t << " as it starts";
        EXPECT_EQ(CPU_COUNT(&outside), 1) << "worker " << t << " as it starts: the caller's CPUs but one";
      }
    }
    const Masks m = WorkerMasks(*mask, 3);
    for (std::size_t t = 1; t < m.workers.size(); ++t)
      EXPECT_TRUE(CPU_EQUAL(&m.workers[t], &m.caller)) << "worker " << t << " at work";
  }
  {
    const TestHook keep = KeepStartCpus();
    const Masks m = WorkerMasks(one, 3);
    for (std::size_t t = 1; t < m.workers.size(); ++t)
      EXPECT_TRUE(CPU_EQUAL(&m.workers[t], &one)) << "worker " << t << " on one CPU";
  }
  pthread_setaffinity_np(pthread_self(), sizeof all, &all);
}
#endif

// Two workers probing whether they run close: both always get the same
// answer, measured or forced.
TEST(WorkersCloseTest, BothWorkersGetTheSameAnswer) {
  for (const int forced : {-1, 0, 1}) {
    SCOPED_TRACE("forced " + std::to_string(forced));
    const TestHook answer = WorkersClose(forced);
    for (int round = 0; round < 20; ++round) {
      PairProbe probe;
      int answers[2] = {-1, -1};
      run_workers(2, [&](int t, int count) {
        if (count == 2) answers[t] = workers_close(probe, t) ? 1 : 0;
      });
      EXPECT_EQ(answers[0], answers[1]) << "round " << round;
      if (forced >= 0) {
        EXPECT_EQ(answers[0], forced);
      }
    }
  }
}

// A partner that never comes, or comes after the first has given up: the
// answer is "apart", soon, for both. A probe that waited for it would hang
// the run, so the test ends the binary after a while.
TEST(WorkersCloseTest, APartnerThatDoesNotComeMeansApart) {
  PairProbe probe;
  auto first = std::async(std::launch::async, [&] { return workers_close(probe, 0); });
  if (first.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::fprintf(stderr, "workers_close waited for a partner that never came\n");
    std::_Exit(1);
  }
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(workers_close(probe, 1));  // the late partner: told at once
}

TEST(WorkerCountTest, AnInjectedCountHoldsWhateverTheWork) {
  {
    const TestHook workers = WorkerCount(5);
    EXPECT_EQ(worker_count(1.0), 5);
    EXPECT_EQ(worker_count(1e12), 5);
  }
  EXPECT_EQ(worker_count(1.0), 1);
}

// Ends the process if the scope is not left within `seconds`: a worker
// that sleeps through its wake-up would hang the test instead of failing it.
class Watchdog {
 public:
  explicit Watchdog(int seconds)
      : thread_([this, seconds] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
            std::fprintf(stderr, "hung: a waiting worker was never woken\n");
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

struct Meetings {
  int workers;
  int rounds;
  int slowEvery;  // every so many rounds one worker arrives 2 ms late, so that the others sleep (0: never)
  bool patient = true;  // else every wait sleeps at once
};

void PrintTo(const Meetings& m, std::ostream* os) {
  *os << m.workers << " workers, " << m.rounds << " rounds, slow every " << m.slowEvery
      << (m.patient ? "" : ", no patience");
}

class CrewBarrierTest : public testing::TestWithParam<Meetings> {};

TEST_P(CrewBarrierTest, AfterEachMeetingAllSeeWhatEachWroteBefore) {
  const Meetings& m = GetParam();
  const Watchdog watchdog(60);
  const TestHook atMost = CrewPatienceAtMost(m.patient ? kSpinsBeforeYield : 0, m.patient ? kYieldsBeforeSleep : 0);
  CrewBarrier barrier;
  std::vector<int> wrote(static_cast<std::size_t>(m.workers), -1);  // plain: the barrier alone orders them
  std::atomic<int> stale{0}, wrongCount{0};
  run_workers(m.workers, [&](int t, int w) {
    CrewPatience patience;
    if (w != m.workers) ++wrongCount;
    for (int round = 0; round < m.rounds; ++round) {
      if (m.slowEvery && round % m.slowEvery == 0 && t == round / m.slowEvery % w)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      wrote[static_cast<std::size_t>(t)] = round;
      crew_wait(barrier, w, patience);
      for (int u = 0; u < w; ++u)
        if (wrote[static_cast<std::size_t>(u)] != round) ++stale;
      crew_wait(barrier, w, patience);  // before anyone writes the next round
    }
  });
  EXPECT_EQ(wrongCount.load(), 0);
  EXPECT_EQ(stale.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rounds, CrewBarrierTest,
                         testing::Values(Meetings{1, 100, 0}, Meetings{2, 20000, 0}, Meetings{4, 300, 3},
                                         Meetings{16, 300, 2}, Meetings{5, 5000, 50}, Meetings{3, 20000, 0, false},
                                         Meetings{16, 2000, 0, false}));

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

TEST(CrewSleepTest, WorkersThatWaitLongSleepInsteadOfTakingTheirCores) {
  // Worker 0 arrives 300 ms late. Spinning or yielding the while, each of the
  // others would use most of that on its core; sleeping, next to nothing.
  const Watchdog watchdog(60);
  constexpr int kWorkers = 4;
  CrewBarrier barrier;
  std::vector<double> used(kWorkers, 0.0);
  run_workers(kWorkers, [&](int t, int w) {
    CrewPatience patience;
    crew_wait(barrier, w, patience);
    if (t == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double start = ThreadCpuSeconds();
    crew_wait(barrier, w, patience);
    used[static_cast<std::size_t>(t)] = ThreadCpuSeconds() - start;
  });
  for (int t = 1; t < kWorkers; ++t) EXPECT_LT(used[static_cast<std::size_t>(t)], 0.1) << "worker " << t;
}

// A cgroup tree and the CPUs its quotas allow.
struct QuotaTree {
  const char* what;
  std::string mountinfo;
  std::string cgroup;
  FakeCgroups::Files files;
  int cpus;  // quota_cpus(): 0 for no quota
};

void PrintTo(const QuotaTree& t, std::ostream* os) { *os << t.what; }

class CpuQuotaTest : public testing::TestWithParam<QuotaTree> {};

const std::string kV1Cpu = "37 36 0:33 / @/cpu,cpuacct rw,relatime shared:12 - cgroup cgroup rw,cpu,cpuacct\n";
const std::string kV2 = "46 36 0:42 / @/unified rw,relatime shared:9 - cgroup2 cgroup2 rw\n";

int AffinityCount() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

TEST_P(CpuQuotaTest, TheLeastQuotaOfTheGroupAndThoseAboveIt) {
  const QuotaTree& t = GetParam();
  const FakeCgroups fake(t.mountinfo, t.cgroup, t.files);
  EXPECT_EQ(quota_cpus(), t.cpus);
  // The worker count follows: never more than the quota, never fewer than one.
  const int affinity = AffinityCount();
  EXPECT_EQ(usable_cpus(), t.cpus > 0 && t.cpus < affinity ? t.cpus : affinity);
}

// A quota of more CPUs than this process may run on (a container's quota
// over a pinned job): the cores it has are all it takes.
TEST(CpuQuotaTest, AQuotaAboveTheAffinityGivesTheAffinity) {
  const int affinity = AffinityCount();
  const FakeCgroups fake(kV2, "0::/wide\n",
                         {{"@/unified/wide/cpu.max", std::to_string((affinity + 3) * 100000) + " 100000\n"}});
  EXPECT_EQ(quota_cpus(), affinity + 3);
  EXPECT_EQ(usable_cpus(), affinity);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, CpuQuotaTest,
    testing::Values(
        QuotaTree{"v1 cpu,cpuacct: two CPUs", kV1Cpu, "4:cpu,cpuacct:/box\n1:memory:/box\n",
                  {{"@/cpu,cpuacct/box/cpu.cfs_quota_us", "200000\n"}, {"@/cpu,cpuacct/box/cpu.cfs_period_us", "100000\n"},
                   {"@/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"}, {"@/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
                  2},
        QuotaTree{"v2: three CPUs", kV2, "0::/app\n", {{"@/unified/app/cpu.max", "300000 100000\n"}}, 3},
        QuotaTree{"v2: a limit only in a parent", kV2, "0::/outer/inner/\n",
                  {{"@/unified/outer/inner/cpu.max", "max 100000\n"}, {"@/unified/outer/cpu.max", "100000 100000\n"},
                   {"@/unified/cpu.max", "max 100000\n"}},
                  1},
        QuotaTree{"v1: a limit only in a parent", kV1Cpu, "4:cpu,cpuacct:/a/b/c\n",
                  {{"@/cpu,cpuacct/a/b/c/cpu.cfs_quota_us", "-1\n"}, {"@/cpu,cpuacct/a/b/c/cpu.cfs_period_us", "100000\n"},
                   {"@/cpu,cpuacct/a/cpu.cfs_quota_us", "100000\n"}, {"@/cpu,cpuacct/a/cpu.cfs_period_us", "50000\n"}},
                  2},
        QuotaTree{"max and -1: no quota", std::string(kV1Cpu) + kV2, "4:cpu,cpuacct:/s\n0::/s\n",
                  {{"@/cpu,cpuacct/s/cpu.cfs_quota_us", "-1\n"}, {"@/cpu,cpuacct/s/cpu.cfs_period_us", "100000\n"},
                   {"@/unified/s/cpu.max", "max 100000\n"}},
                  0},
        QuotaTree{"mount root not /: the group within it, and no further up",
                  "37 36 0:33 /docker/c1 @/cpu rw - cgroup cgroup rw,cpu\n", "3:cpu:/docker/c1/job\n",
                  {{"@/cpu/job/cpu.cfs_quota_us", "300000\n"}, {"@/cpu/job/cpu.cfs_period_us", "100000\n"},
                   {"@/cpu/cpu.cfs_quota_us", "400000\n"}, {"@/cpu/cpu.cfs_period_us", "100000\n"},
                   {"@/cpu.cfs_quota_us", "100000\n"}, {"@/cpu.cfs_period_us", "100000\n"}},
                  3},
        QuotaTree{"a group outside the mount's root is not this one",
                  "37 36 0:33 /docker/c1 @/cpu rw - cgroup cgroup rw,cpu\n", "3:cpu:/docker/c10\n",
                  {{"@/cpu/cpu.cfs_quota_us", "100000\n"}, {"@/cpu/cpu.cfs_period_us", "100000\n"}}, 0},
        QuotaTree{"1.5 CPUs give 2", kV2, "0::/g\n", {{"@/unified/g/cpu.max", "150000 100000\n"}}, 2},
        QuotaTree{"below one CPU gives 1", kV1Cpu, "4:cpu,cpuacct:/g\n",
                  {{"@/cpu,cpuacct/g/cpu.cfs_quota_us", "20000\n"}, {"@/cpu,cpuacct/g/cpu.cfs_period_us", "100000\n"}},
                  1},
        QuotaTree{"v1 and v2: the least", std::string(kV1Cpu) + kV2, "4:cpu,cpuacct:/g\n0::/h\n",
                  {{"@/cpu,cpuacct/g/cpu.cfs_quota_us", "300000\n"}, {"@/cpu,cpuacct/g/cpu.cfs_period_us", "100000\n"},
                   {"@/unified/h/cpu.max", "200000 100000\n"}},
                  2},
        QuotaTree{"cpuacct alone is not the cpu controller",
                  "38 36 0:34 / @/cpuacct rw - cgroup cgroup rw,cpuacct\n", "2:cpuacct:/g\n",
                  {{"@/cpuacct/g/cpu.cfs_quota_us", "100000\n"}, {"@/cpuacct/g/cpu.cfs_period_us", "100000\n"}}, 0},
        QuotaTree{"a mount point with a space in it", "37 36 0:33 / @/cpu\\040x rw - cgroup cgroup rw,cpu\n",
                  "4:cpu:/g\n",
                  {{"@/cpu x/g/cpu.cfs_quota_us", "100000\n"}, {"@/cpu x/g/cpu.cfs_period_us", "100000\n"}}, 1},
        QuotaTree{"no cgroups at all", "", "", {}, 0}),
    [](const testing::TestParamInfo<QuotaTree>& p) {
      std::string name;
      for (const char ch : std::string(p.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

}  // namespace
