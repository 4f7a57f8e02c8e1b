// Waiting on a word where there is no futex: a short sleep.
#include <time.h>

#include <atomic>

#include "wait.h"

// No futex: a short sleep, after which the caller looks again.
void wait_word(const std::atomic<unsigned>& word, unsigned seen) {
  if (word.load(std::memory_order_relaxed) != seen) return;
  const timespec pause{0, 50000};
  nanosleep(&pause, nullptr);
}

void wake_word(std::atomic<unsigned>&) {}
