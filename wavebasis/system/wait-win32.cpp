// Waiting on a word with WaitOnAddress.
#include <windows.h>
// WaitOnAddress (Windows 8 on)
#include <synchapi.h>

#include <atomic>

#include "wait.h"

static_assert(sizeof(std::atomic<unsigned>) == sizeof(unsigned) && std::atomic<unsigned>::is_always_lock_free,
              "WaitOnAddress compares the word itself");

void wait_word(const std::atomic<unsigned>& word, unsigned seen) {
  // Compares and sleeps in one step: a wake after the caller read `seen` is never lost.
  WaitOnAddress(const_cast<std::atomic<unsigned>*>(&word), &seen, sizeof seen, INFINITE);
}

void wake_word(std::atomic<unsigned>& word) { WakeByAddressAll(&word); }
