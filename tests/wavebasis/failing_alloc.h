// A kit allocator for tests, linked in place of the platform's: it fails on
// demand, so the kit's allocation-failure reports run through the real code.
#pragma once

// Allocations that still succeed before every later one fails; -1: never fail.
extern int g_kitAllocsBeforeFailure;
