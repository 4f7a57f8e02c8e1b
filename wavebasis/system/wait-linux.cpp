// Waiting on a word with a futex.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>

#include "wait.h"

static_assert(sizeof(std::atomic<unsigned>) == sizeof(unsigned) && std::atomic<unsigned>::is_always_lock_free,
              "the kernel compares the word itself");

void wait_word(const std::atomic<unsigned>& word, unsigned seen) {
  // The kernel compares *word with seen and sleeps in one step, so a wake
  // after the caller read `seen` is never lost.
  syscall(SYS_futex, reinterpret_cast<const unsigned*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void wake_word(std::atomic<unsigned>& word) {
  syscall(SYS_futex, reinterpret_cast<unsigned*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
