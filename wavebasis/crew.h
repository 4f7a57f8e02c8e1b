// How the workers of one run_workers call wait for one another, and a
// meeting point for them: each waits until all of them have arrived, and
// whatever one wrote before arriving is seen by all after.
//
// A waiting worker spins briefly (a phase of the solver lasts from
// microseconds to milliseconds, and a sleeping thread takes longer than that
// to wake), then yields briefly, then sleeps until whoever ends its wait
// wakes it: with more runnable threads than cores (copies of the tool side
// by side, a quota), a worker that only spun or yielded would keep taking
// time slices from those it waits for.
#pragma once

#include <atomic>
#include <thread>

#include "parallel.h"

// A hint to the processor, inside a loop that waits for another worker.
inline void crew_pause() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_ia32_pause();
#endif
}

// Turns of a waiting loop that spin, then that yield, before it sleeps:
// some tens of microseconds of spinning, at most. Each thread adapts its own
// spins between kLeastSpins and these: a wait that had to sleep halves
// them (the worker it waits for is not running: the cores are shared out
// among more threads than there are, copies of the tool side by side, a
// quota), a wait that ended while spinning doubles them. Measured with 8
// copies of the tool on 8 cores, 4000 spins and 64 yields took 3.2 times the
// CPU time of the work, 1000 and 16 twice, but 1000 and 16 made a single
// run on 7 cores 30% slower (300 x 640).
constexpr int kSpinsBeforeYield = 4000;
constexpr int kYieldsBeforeSleep = 64;
constexpr int kLeastSpins = 64;

// Tests only: the turns of each kind that the next waits take at most (0, 0:
// they sleep at once, so that every wake-up is needed).
inline std::atomic<int> g_crewSpins{kSpinsBeforeYield};
inline std::atomic<int> g_crewYields{kYieldsBeforeSleep};
inline void set_crew_patience(int spins, int yields) {
  g_crewSpins.store(spins);
  g_crewYields.store(yields);
}

// A worker's spins before it yields, as its last waits taught it: kept by
// the worker's own code (on its stack, or in its run's state), never in
// thread-local storage, which a library loaded into a host (the MEX file)
// gets from the heap, in an arena of the C library's own for each thread,
// that stays mapped after the thread ends.
struct CrewPatience {
  int spins = kSpinsBeforeYield;
};

// Where workers sleep once they have waited long, and how whoever ends
// their wait wakes them. Waking costs a load while no one sleeps.
struct alignas(64) CrewSignal {
  std::atomic<unsigned> word{0};  // changed by each wake that finds sleepers
  std::atomic<int> sleepers{0};
};

// Called after a seq_cst store (or read-modify-write) of whatever may end
// the wait of a worker sleeping on s.
inline void crew_wake(CrewSignal& s) {
  // seq_cst: after the caller's seq_cst store; pairs with the seq_cst
  // fetch_add in CrewIdle::Idle: either this load sees the sleeper, or the
  // sleeper's last look (seq_cst loads) sees the store.
  if (s.sleepers.load(std::memory_order_seq_cst) == 0) return;
  // seq_cst: a sleeper that read the word before this returns from
  // wait_word; pairs with the seq_cst load of `seen` in CrewIdle::Idle.
  s.word.fetch_add(1, std::memory_order_seq_cst);
  wake_word(s.word);
}

// The turns of one wait of a worker: spins, then yields, then sleeps on its
// signal until woken.
class CrewIdle {
 public:
  CrewIdle(CrewSignal& signal, CrewPatience& patience)
      : signal_(signal),
        patience_(patience),
        spins_(Least(patience.spins, g_crewSpins.load(std::memory_order_relaxed))),
        yields_(spins_ + g_crewYields.load(std::memory_order_relaxed)) {}
  ~CrewIdle() {
    int& spins = patience_.spins;
    if (slept_)
      spins = spins / 2 > kLeastSpins ? spins / 2 : kLeastSpins;
    else if (turns_ <= spins_)
      spins = spins * 2 < kSpinsBeforeYield ? spins * 2 : kSpinsBeforeYield;
  }
  CrewIdle(const CrewIdle&) = delete;
  CrewIdle& operator=(const CrewIdle&) = delete;

  // The worker found something to do: a later wait starts by spinning again.
  void Worked() { turns_ = 0; }

  // The worker found nothing to do. `ready` looks once more for what it
  // waits for, with seq_cst loads of the words its wakers store, after this
  // worker has announced that it will sleep.
  template <class Ready>
  void Idle(const Ready& ready) {
    if (turns_ < spins_) {
      ++turns_;
      crew_pause();
      return;
    }
    if (turns_ < yields_) {
      ++turns_;
      std::this_thread::yield();
      return;
    }
    // seq_cst: announces this sleeper before its last look; pairs with the
    // seq_cst load of sleepers in crew_wake.
    signal_.sleepers.fetch_add(1, std::memory_order_seq_cst);
    // seq_cst: pairs with the seq_cst fetch_add of crew_wake: a wake after
    // this read makes wait_word return.
    const unsigned seen = signal_.word.load(std::memory_order_seq_cst);
    if (!ready()) wait_word(signal_.word, seen);
    slept_ = true;
    // relaxed: a waker that still counts this worker only wakes for nothing.
    signal_.sleepers.fetch_sub(1, std::memory_order_relaxed);
  }

 private:
  CrewSignal& signal_;
  CrewPatience& patience_;
  static int Least(int a, int b) { return a < b ? a : b; }

  const int spins_, yields_;  // turns of spinning, and of spinning and yielding
  int turns_ = 0;
  bool slept_ = false;  // some turn went to sleep
};

struct CrewBarrier {
  std::atomic<int> arrived{0};
  std::atomic<unsigned> round{0};
  CrewSignal signal;
};

// Returns once all `workers` (the same number from each caller) have called
// it for this round. With one worker it returns at once.
inline void crew_wait(CrewBarrier& b, int workers, CrewPatience& patience) {
  // acquire: the round this worker arrives in; pairs with the fetch_add below.
  const unsigned round = b.round.load(std::memory_order_acquire);
  // acq_rel: releases what this worker wrote before arriving, and the last
  // to arrive acquires what all wrote; pairs with the other arrivals.
  if (b.arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == workers) {
    // relaxed: read by the next round's arrivals only after they see the
    // new round, which the fetch_add below publishes.
    b.arrived.store(0, std::memory_order_relaxed);
    // seq_cst: publishes the round and all the workers wrote; pairs with
    // the acquire loads of the waiters below and the seq_cst load of their
    // last look before they sleep.
    b.round.fetch_add(1, std::memory_order_seq_cst);
    crew_wake(b.signal);
    return;
  }
  CrewIdle idle(b.signal, patience);
  // acquire: pairs with the seq_cst fetch_add of the last to arrive.
  while (b.round.load(std::memory_order_acquire) == round)
    idle.Idle([&] { return b.round.load(std::memory_order_seq_cst) != round; });
}
