/*
 * Counts the set bits of the process's affinity mask, or answers one.
 */
#include <windows.h>

#include "parallel.h"

int usable_cpus() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process) {
    int count = 0;
    // Each turn clears the lowest set bit: 0b1011 takes three.
    for (; process; process &= process - 1) ++count;
    return count;
  }
  return 1;
}
