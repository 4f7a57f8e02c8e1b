// The Jacobi solver's first schedule: worker 0 turns every row, the other
// workers take its followers and the panels (the shared steps:
// jacobi_panels.cpp; the second schedule: jacobi_blocks.cpp).
//
// Rotation (p, q) turns, for every j other than p and q, the element pair
// ({j, p}, {j, q}) of the symmetric matrix, and each eigenvector pair (rows
// p and q of V^T) at every column. Its parameters depend only on {p, q} and
// the diagonal at that moment. Within row p's rotations, {p, q} has been
// turned by the rotations (p, q') before it, each time with {q', q} as row
// p - 1 left it; so the work of a sweep splits in four:
// - the eigenvectors never feed back. Rotations are recorded, (q, s, tau) by
//   row p, and applied later to V^T in panels of 32 columns: every column
//   sees every rotation in the original order, wherever and whenever it runs;
// - a column j of the matrix whose row is done (j < p; the lower triangle
//   holds its values from then on) is only ever turned as V^T is, by the
//   rotations of the rows after j, and is not read again in the sweep. It
//   goes with the eigenvectors, panel by panel, restricted to rows p > j;
// - the trailing rows (upper triangle, rows p..n-1) feed the parameters. At
//   rotation (p, q), the pairs right of q, (a[p][k], a[q][k]) for k > q, are
//   turned at once: rows p and q as two contiguous arrays. This is the only
//   chain: the next rotation reads a[p][q + 1] from it;
// - the pairs left of q, (a[p][j], a[j][q]) for p < j < q, are read by no
//   parameter of row p: each row j takes, in order, the rotations of row p
//   with q > j, with a[p][j] as the running partner. They follow once the
//   row's rotations are known ("followers"), 32 rows at a time, as 8 x 8
//   tiles turned as columns in registers. Groups of followers are shared
//   out; row p + 1 waits for a group only where its rotations reach the
//   group's rows, so the followers of one row overlap the next row.
// The rotations of a sweep come in batches of whole rows. While worker 0
// turns the trailing rows of one batch and records it, the others apply the
// previous batch to the panels and take groups of followers; the panels and
// the trailing part touch disjoint columns (the panels of the matrix lie left
// of the batch's first row, the trailing part right of it). Workers meet
// between batches; with one worker the same steps run one after the other.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "crew.h"
#include "jacobi_kernels.h"
#include "jacobi_solver.h"
#include "jacobi_steps.h"

namespace jacobi_solver {

constexpr int kClaimBits = 16;  // groups of a row: at most 65535 / 32
constexpr std::uint64_t kClaimMask = (std::uint64_t{1} << kClaimBits) - 1;

// Takes and does groups of the current row's followers while there are any
// left (one at most, if `once`); with each, column p of its rows is done.
// True if it did any.
bool ServeFollowers(Solver& solver, bool once) {
  bool served = false;
  for (;;) {
    // acquire: the row and rotations the claim's round was shared with;
    // pairs with the seq_cst store in ShareFollowers.
    std::uint64_t claim = solver.followClaim.load(std::memory_order_acquire);
    const std::uint64_t next = claim & kClaimMask, groups = claim >> kClaimBits & kClaimMask;
    if (next >= groups) return served;
    // relaxed: ordered by the acquire above; a claim of a later round fails
    // below, whatever these read.
    const Index p = solver.followRow.load(std::memory_order_relaxed);
    const Turn* t = solver.followFirst.load(std::memory_order_relaxed);
    const Turn* e = solver.followEnd.load(std::memory_order_relaxed);
    // acq_rel: takes group `next` of that very round, or fails and looks again.
    if (!solver.followClaim.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel)) continue;
    const Index n = solver.n;
    const Index j0 = p + 1 + static_cast<Index>(next) * kFollowGroup;
    const Index j1 = n - j0 < kFollowGroup ? n : j0 + kFollowGroup;
    solver.k.followGroup(solver.a, n, p, j0, j1, t, e);
    for (Index j = j0; j < j1; ++j) solver.a[j * n + p] = solver.a[p * n + j];  // column p is done
    // seq_cst: publishes the group's rows; pairs with the acquire in
    // AwaitFollowers and the seq_cst load of its last look before sleeping.
    solver.groupDone[next].round.store(claim >> 2 * kClaimBits, std::memory_order_seq_cst);
    crew_wake(WakeOf(solver, 0));
    served = true;
    if (once) return served;
  }
}

// Wakes the workers other than 0 that may sleep while worker 0 records.
void WakeHelpers(Solver& solver) {
  if (solver.crew > kWakeSlots) {
    for (CrewSignal& w : solver.wake) crew_wake(w);
    return;
  }
  for (int t = 1; t < solver.crew; ++t) crew_wake(WakeOf(solver, t));
}

// Whether groups of the current row's followers are left to take, for the
// last look of a worker about to sleep.
bool FollowersLeft(const Solver& solver) {
  // seq_cst: pairs with the seq_cst store in ShareFollowers.
  const std::uint64_t claim = solver.followClaim.load(std::memory_order_seq_cst);
  return (claim & kClaimMask) < (claim >> kClaimBits & kClaimMask);
}

// Shares out the followers of row p (rotations t..e) and returns at once:
// the next row waits for each group only where it reaches its rows.
void ShareFollowers(Solver& solver, Index p, const Turn* t, const Turn* e) {
  solver.round = (solver.followClaim.load(std::memory_order_relaxed) >> 2 * kClaimBits) + 1;
  solver.roundGroups = (solver.n - 1 - p + kFollowGroup - 1) / kFollowGroup;
  solver.awaited = 0;
  // relaxed: published by the store of followClaim below.
  solver.followRow.store(p, std::memory_order_relaxed);
  solver.followFirst.store(t, std::memory_order_relaxed);
  solver.followEnd.store(e, std::memory_order_relaxed);
  // seq_cst: publishes the row's rotations and the groups to claim; pairs
  // with the acquire in ServeFollowers and the seq_cst load of FollowersLeft.
  solver.followClaim.store(solver.round << 2 * kClaimBits | static_cast<std::uint64_t>(solver.roundGroups) << kClaimBits,
                      std::memory_order_seq_cst);
  WakeHelpers(solver);
}

// Returns once the followers shared out last are done for groups 0..g
// (counted from its row + 1), doing some of them meanwhile.
void AwaitFollowers(Solver& solver, Index g) {
  for (; solver.awaited <= g && solver.awaited < solver.roundGroups; ++solver.awaited) {
    const std::atomic<std::uint64_t>& done = solver.groupDone[static_cast<std::size_t>(solver.awaited)].round;
    CrewIdle idle(WakeOf(solver, 0), solver.leadPatience);
    // acquire: the group's rows as its follower left them; pairs with the
    // seq_cst store in ServeFollowers.
    while (done.load(std::memory_order_acquire) != solver.round) {
      if (ServeFollowers(solver, true))
        idle.Worked();
      else  // seq_cst: pairs with the seq_cst store in ServeFollowers
        idle.Idle([&] { return done.load(std::memory_order_seq_cst) == solver.round || FollowersLeft(solver); });
    }
  }
}

// Asks for row r right of its diagonal, which the next rotation of the row
// being recorded will turn. Each rotation streams a row of its own, started
// only when the chain of rotations gets there: without this, rows that have
// left the core's cache (large orders, or other workers' followers) arrive
// line by line.
inline void PrefetchTail(const float* A, Index n, Index r) {
#if defined(__GNUC__)
  if (r >= n) return;
  const float* row = A + r * n;
  for (Index k = (r + 1) / 16 * 16; k < n; k += 16) __builtin_prefetch(row + k, 1, 3);
#else
  (void)A, (void)n, (void)r;
#endif
}

// Rotations of whole rows from solver.nextRow on, as many as fit in b, recorded
// there, with their effect on the trailing rows. A row's parameters are read
// as its rotations go: a[p][q] has by then been turned by the rotations
// (p, q') before it, with the a[q'][q] that row p - 1 left, so each rotation
// turns rows p and q right of q at once; the pairs left of q, (a[p][j],
// a[j][q]), wait until the row's rotations are known (ShareFollowers).
void RecordBatch(Solver& solver, Batch& b) {
  const Index n = solver.n;
  float* A = solver.a;
  b.first = solver.nextRow;
  Index count = 0;  // b.count at the end: kept apart from the Turns it counts
  for (Index p = b.first; p < n - 1 && (p == b.first || count + (n - 1 - p) <= solver.capacity); ++p) {
    float* rowP = A + p * n;
    const Index rowStart = count;
    AwaitFollowers(solver, 0);  // of row p - 1, if any: row p and the next 31
    for (Index q = p + 1; q < n; ++q) {
      JacobiRotation r{};
      if (FindRotation(solver, p, q, r)) {
        AwaitFollowers(solver, (q - p) / kFollowGroup);
        PrefetchTail(A, n, q + 1);
        solver.k.rotateRows(rowP + q + 1, A + q * n + q + 1, n - q - 1, r.s, r.tau);
        rowP[q] = 0.0f;
        b.turns[count++] = Turn{static_cast<std::int32_t>(q), r.s, r.tau};
      }
    }
    AwaitFollowers(solver, n);
    ShareFollowers(solver, p, b.turns + rowStart, b.turns + count);
    // The first group holds the next row's first rotations up, and its rows
    // are still in this core's cache from the turns just made: take it here
    // rather than wait for another worker to fetch them.
    ServeFollowers(solver, true);
    b.rowEnd[p - b.first] = count;
    b.last = p;
    solver.nextRow = p + 1;
  }
  AwaitFollowers(solver, n);  // the last row's, before its rotations go to the panels
  b.count = count;
  solver.rotations += count;
}

// After a phase: the batch just recorded is applied next, while the next
// one is recorded; the last of a sweep is applied alone, then the sweep ends.
void Plan(Solver& solver) {
  Batch* recorded = solver.filling;
  NextPhase(solver, recorded);
  if (!solver.done && solver.nextRow < solver.n - 1)
    solver.filling = recorded == &solver.batches[0] ? &solver.batches[1] : &solver.batches[0];
  // relaxed: worker 0 alone, between meetings; the next meeting publishes them.
  solver.nextPanel.store(0, std::memory_order_relaxed);
  solver.recorded.store(false, std::memory_order_relaxed);
  WatchSweep(solver);
}

void Work(Solver& solver, int t, int workers) {
  if (t == 0) solver.crew = workers;  // read by worker 0 alone
  CrewPatience patience;
  for (;;) {
    crew_wait(solver.meet, workers, patience);
    if (solver.done) return;
    if (t == 0) {
      if (solver.filling) RecordBatch(solver, *solver.filling);
      // seq_cst: publishes the batch's trailing rows and followers; pairs
      // with the acquire below and the seq_cst load of a helper's last look.
      solver.recorded.store(true, std::memory_order_seq_cst);
      WakeHelpers(solver);
    }
    ApplyPanels(solver, t);
    CrewIdle idle(WakeOf(solver, t), patience);
    // acquire: pairs with worker 0's seq_cst store above.
    while (!solver.recorded.load(std::memory_order_acquire)) {
      if (ServeFollowers(solver, false))
        idle.Worked();
      else  // seq_cst: pairs with the seq_cst stores of recorded and of ShareFollowers
        idle.Idle([&] { return solver.recorded.load(std::memory_order_seq_cst) || FollowersLeft(solver); });
    }
    crew_wait(solver.meet, workers, patience);
    if (t == 0) Plan(solver);
  }
}

}  // namespace jacobi_solver
