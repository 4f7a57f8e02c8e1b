// The Jacobi solver's shared state and the steps its two schedules share
// (jacobi_rows.cpp: worker 0 turns every row; jacobi_blocks.cpp: rows by
// column blocks; the shared steps: jacobi_panels.cpp; the entry point and
// the plan: jacobi.cpp). Internal to the solver.
//
// The words the solver's files use, each in one sense only:
// - turn: apply a rotation (p, q) to a pair of elements, (x, y) -> (x - s (y
//   + tau x), y + s (x - tau y)) (jacobi_rotate_pair, the only place the
//   formula is written); "turning row p" applies all of row p's rotations.
// - record: keep a rotation as (q, s, tau) in a Batch, by row p, to be
//   applied later where nothing of the row's own work depends on it.
// - trail: the trailing rows are the upper triangle of rows p..n-1, right
//   of the diagonal. At rotation (p, q) the pairs right of q, (a[p][k],
//   a[q][k]) for k > q, are turned at once; the next rotation of row p reads
//   a[p][q + 1] from them, so they are the chain of the sweep.
// - follow: the followers of row p are the pairs left of each q, (a[p][j],
//   a[j][q]) for p < j < q, which no parameter of row p reads: row j takes
//   the rotations of row p with q > j, in order, once they are known.
// - panel: 32 columns, of V^T or of the matrix's finished columns (j < p,
//   which only the rotations of later rows turn), kept contiguous, to which
//   a recorded batch is applied.
// - s: the sine of a rotation, never the solver (that is `solver`).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "crew.h"
#include "jacobi_kernels.h"
#include "jacobi_steps.h"

namespace jacobi_solver {

using namespace jacobi_kernels;

// The rows of the batch that a column block is done with (all before `next`).
struct alignas(64) BlockProgress {
  std::atomic<Index> next{0};
};

// The round of the row whose followers in one group are done, on a line of its own.
struct alignas(64) GroupDone {
  std::atomic<std::uint64_t> round{0};
};

// Signals a worker may sleep on while it waits (CrewIdle); workers t,
// t + kWakeSlots, ... share one, and a wake of one wakes the others too,
// which look and sleep again.
constexpr int kWakeSlots = 64;

// Everything the workers share. Between two meetings, worker 0 alone plans
// the next phase; during a phase, worker 0 records `filling` while every
// worker applies `applying` to the panels it claims.
struct Solver {
  float* a;   // element (i, j), 0-based, at a[i * n + j]
  float* vt;  // V^T, panel by panel
  Index n;
  Index order;  // n
  float* d;      // diagonal now, 0-based
  float* start;  // at the start of the sweep
  float* moved;  // its change during the sweep
  Kernels k;  // the generic or the AVX2 builds
  float* packs;  // kPanel * n floats for each worker
  Batch batches[2];
  Index capacity;  // rotations a batch may hold

  int sweep = 0;
  float threshold = 0.0f;
  Index nextRow = 0;  // of the sweep, to record next
  std::int64_t rotations = 0;
  Batch* filling = nullptr;
  Batch* applying = nullptr;
  bool done = false;
  bool failed = false;

  // Each word that several workers write, or one writes while others
  // poll it, has a cache line of its own.
  alignas(64) CrewBarrier meet;
  alignas(64) std::atomic<Index> nextPanel{0};
  alignas(64) std::atomic<bool> recorded{false};  // worker 0 is done with `filling`
  CrewSignal wake[kWakeSlots];  // worker t's: wake[t % kWakeSlots]
  int crew = 1;  // workers of the run, for worker 0's wakes
  CrewPatience leadPatience;  // worker 0's, in its waits for followers

  // The followers of the row just turned, shared out by groups of rows: in
  // one word the row's round (so that a late claim of an earlier row fails),
  // its number of groups and the next group to take.
  alignas(64) std::atomic<std::uint64_t> followClaim{0};
  GroupDone* groupDone = nullptr;  // round of each group, once done
  std::atomic<Index> followRow{0};
  std::atomic<const Turn*> followFirst{nullptr};
  std::atomic<const Turn*> followEnd{nullptr};
  alignas(64) std::uint64_t round = 0;  // worker 0's: the row shared out last, its groups, those it waited for
  Index roundGroups = 0;
  Index awaited = 0;

  // By column blocks (TurnBlocks): where each row of the batch keeps its
  // rotations, how many its blocks have found so far, and each block's
  // next row.
  bool byBlocks = false;
  Index* rowSlot = nullptr;
  Index* rowFound = nullptr;
  BlockProgress* progress = nullptr;
  const int* owner = nullptr;  // of each block
};

inline CrewSignal& WakeOf(Solver& solver, int worker) { return solver.wake[worker % kWakeSlots]; }

// The step for a[p][q] of the row being turned: a[p][q] zeroed, or, for a
// rotation (true), its parameters in r and the diagonal moved.
inline bool FindRotation(Solver& solver, Index p, Index q, JacobiRotation& r) {
  float& apq = solver.a[p * solver.n + q];
  const JacobiStep step = jacobi_step(solver.sweep, solver.threshold, apq, solver.d[p], solver.d[q], &r);
  if (step == JacobiStep::kZero) apq = 0.0f;
  if (step != JacobiStep::kRotate) return false;
  solver.moved[p] -= r.shift;
  solver.moved[q] += r.shift;
  solver.d[p] -= r.shift;
  solver.d[q] += r.shift;
  return true;
}

// One panel of solver.applying, if any is left; true if it did one.
bool ApplyOnePanel(Solver& solver, int worker);
// Panels of solver.applying until none is left.
void ApplyPanels(Solver& solver, int worker);
// Ends the run (done) on a diagonal matrix or after too many sweeps.
void StartSweep(Solver& solver);
void EndSweep(Solver& solver);
// Worker 0, between phases: `closed`, the batch just recorded (or null), is
// applied next; a sweep with no row left and nothing closed ends, and the
// next starts.
void NextPhase(Solver& solver, Batch* closed);
// Worker 0, between phases: tells the run's watcher how far the sweep is,
// and ends the run (done) if it says stop.
void WatchSweep(Solver& solver);

// Worker 0 turning every row (jacobi_rows.cpp): worker t's part of the run.
void Work(Solver& solver, int t, int workers);
// Takes and does groups of the current row's followers while there are any
// left (one at most, if `once`); true if it did any.
bool ServeFollowers(Solver& solver, bool once);

// How an order-n problem is solved: the workers planned (worker_count's,
// at most two below kMinParallelOrder), whether the rows go by column
// blocks (from kMinBlockWorkers on) or worker 0 turns them all, and whether
// the second worker joins only if it runs close to the first (below
// kMinParallelOrder; workers_close).
struct SolverPlan {
  int workers;
  bool byBlocks;
  bool ifClose;
};
SolverPlan PlanSolver(Index n);

// Tests only: what the last jacobi call ran, with the workers that started
// and worked (the second, below kMinParallelOrder, only if close).
struct SolverRun {
  int planned = 0;
  int started = 0;
  bool byBlocks = false;
};
SolverRun LastSolverRun();

// By column blocks (jacobi_blocks.cpp), from kMinBlockWorkers workers on;
// a batch then holds at least kBlockBatchRows rows.
extern const int kMinBlockWorkers;
extern const Index kBlockBatchRows;
// Column blocks of an order-n matrix, and the owner of each.
Index BlockCount(Index n);
std::vector<int> BlockOwners(Index n, int workers);
// Worker 0, before the first phase and between phases.
void PlanBlocks(Solver& solver);
void WorkByBlocks(Solver& solver, int t, int workers);

}  // namespace jacobi_solver
