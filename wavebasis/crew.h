// A meeting point for the workers of one run_workers call: each waits until
// all of them have arrived, and whatever one wrote before arriving is seen by
// all after. Workers spin briefly (a phase of the solver lasts from
// microseconds to milliseconds, and a sleeping thread takes longer than that
// to wake) and then yield, so that more workers than cores still progress.
#pragma once

#include <atomic>
#include <thread>

// A hint to the processor, inside a loop that waits for another worker.
inline void crew_pause() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_ia32_pause();
#endif
}

struct CrewBarrier {
  std::atomic<int> arrived{0};
  std::atomic<unsigned> round{0};
};

// Returns once all `workers` (the same number from each caller) have called
// it for this round. With one worker it returns at once.
// Spins of a waiting worker before it gives up its core.
constexpr int kSpinsBeforeYield = 4000;

inline void crew_wait(CrewBarrier& b, int workers) {
  const unsigned round = b.round.load(std::memory_order_acquire);
  if (b.arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == workers) {
    b.arrived.store(0, std::memory_order_relaxed);
    b.round.fetch_add(1, std::memory_order_release);
    return;
  }
  for (int spins = 0; b.round.load(std::memory_order_acquire) == round; ++spins)
    if (spins >= kSpinsBeforeYield) std::this_thread::yield();
}
