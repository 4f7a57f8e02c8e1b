// The words the workers wait with, below both their users (parallel.cpp,
// which starts the workers, and crew.h, where they wait for one another):
// a pause for a spinning loop, and a sleep until a word changes. One file a
// platform: wait-linux.cpp (a futex), wait-posix.cpp (a short sleep),
// wait-win32.cpp (WaitOnAddress).
#pragma once

#include <atomic>

// A hint to the processor, inside a loop that waits for another worker.
inline void crew_pause() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_ia32_pause();
#endif
}

// Sleeping until another thread changes a word (a futex on Linux,
// WaitOnAddress on Windows). wait_word returns at once if *word is not
// `seen`, else once wake_word(word) is called, or for no reason: callers
// look again at what they wait for.
void wait_word(const std::atomic<unsigned>& word, unsigned seen);
// Wakes every thread in wait_word on `word`; a system call, for callers who
// know that someone may be sleeping.
void wake_word(std::atomic<unsigned>& word);
