// Cyclic Jacobi eigen-solver for a real symmetric matrix, in single precision
// (the arithmetic of each step: jacobi_steps.h; the inner loops that this
// file schedules: jacobi_kernels.h).
//
// The rotations, their order and every rounding are those of the textbook
// loops over the upper triangle. What changes is who does each element's
// operations, and when: results stay bit for bit the same as long as every
// element receives its operations in the same order, from the same operands.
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
//
// Panels are contiguous: V^T is kept panel by panel (32 columns of every
// row, then the next 32) inside v's storage, and a panel of the matrix is
// copied out and back, so that rows whose distance is a power of two do not
// all land in the same cache sets. The eigenvector's row p stays in registers
// while the rotations of row p stream the rows q. At the end V^T is turned
// back into columns.
//
// With many workers the rows go by column blocks instead (jacobi_blocks.cpp).
//
// The diagonal changes of a sweep are gathered apart and added to its
// starting diagonal at the end, so that small corrections are not swamped
// during the sweep.
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crew.h"
#include "jacobi_kernels.h"
#include "jacobi_solver.h"
#include "jacobi_steps.h"
#include "nrkit.h"
#include "parallel.h"
#include "run_watch.h"
#include "simd.h"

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
    CrewIdle idle(WakeOf(solver, 0));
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

bool FindRotation(Solver& solver, Index p, Index q, JacobiRotation& r) {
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

// Panels of batch b: first those of V^T, then those of the matrix's
// finished columns 0..b.last-1, over the rows the batch touches.
// Finished columns the panels turn; by blocks also column b.last, which its
// panel has yet to copy from row b.last.
Index PanelColumns(const Solver& solver, const Batch& b) { return solver.byBlocks ? b.last + 1 : b.last; }

Index PanelCount(const Solver& solver, const Batch& b) {
  const Index columns = PanelColumns(solver, b);
  return (solver.n + kPanel - 1) / kPanel + (columns + kPanel - 1) / kPanel;
}

void ApplyPanel(Solver& solver, const Batch& b, Index k, int worker) {
  const Index n = solver.n;
  const Index eigen = (n + kPanel - 1) / kPanel;
  if (k < eigen) {
    if (b.count == 0) return;
    solver.k.turnPanel(b, solver.vt + k * kPanel * n, PanelWidth(n, k), 0, 0, PanelWidth(n, k), false);
    return;
  }
  const Index c0 = (k - eigen) * kPanel;
  const Index columns = PanelColumns(solver, b);
  const Index cols = columns - c0 < kPanel ? columns - c0 : kPanel;
  float* pack = solver.packs + static_cast<Index>(worker) * kPanel * n;
  const auto bytes = static_cast<std::size_t>(cols) * sizeof(float);
  for (Index r = b.first; r < n; ++r) std::memcpy(pack + (r - b.first) * kPanel, solver.a + r * n + c0, bytes);
  if (solver.byBlocks) {  // the batch's rows are done: each becomes its column, below the diagonal
    for (Index c = c0 > b.first ? c0 : b.first; c < c0 + cols; ++c)
      for (Index r = c + 1; r < n; ++r) pack[(r - b.first) * kPanel + c - c0] = solver.a[c * n + r];
  }
  solver.k.turnPanel(b, pack, kPanel, b.first, c0, cols, true);
  // Back only what lies below the diagonal: the rotations turn a row's
  // columns before it, and the cells above are another panel's to read (its
  // rows' transposed copy) while this one writes.
  for (Index r = b.first > c0 ? b.first : c0 + 1; r < n; ++r) {
    const Index below = r - c0 < cols ? r - c0 : cols;
    std::memcpy(solver.a + r * n + c0, pack + (r - b.first) * kPanel, static_cast<std::size_t>(below) * sizeof(float));
  }
}

bool ApplyOnePanel(Solver& solver, int worker) {
  const Batch* b = solver.applying;
  if (!b || (b->count == 0 && !solver.byBlocks)) return false;  // by blocks, the rows still go to their columns
  // relaxed: only claims a panel; the batch it turns was published by the meeting.
  const Index k = solver.nextPanel.fetch_add(1, std::memory_order_relaxed);
  if (k >= PanelCount(solver, *b)) return false;
  ApplyPanel(solver, *b, k, worker);
  return true;
}

void ApplyPanels(Solver& solver, int worker) {
  while (ApplyOnePanel(solver, worker)) ServeFollowers(solver, false);  // followers hold up worker 0
}

void StartSweep(Solver& solver) {
  if (++solver.sweep > kJacobiMaxSweeps) {
    solver.failed = solver.done = true;
    return;
  }
  const float offSum = OffDiagonalSum(solver.a, solver.n);
  if (offSum <= 0.0f) {  // exactly diagonal; NaN never gets here
    solver.done = true;
    return;
  }
  solver.threshold = jacobi_threshold(solver.sweep, offSum, solver.order);
  solver.nextRow = 0;
}

void EndSweep(Solver& solver) {
  LowerToUpper(solver.k.full, solver.a, solver.n, 0);  // the rows before each p, not read again in the sweep
  for (Index p = 0; p < solver.n; ++p) {
    solver.start[p] += solver.moved[p];
    solver.d[p] = solver.start[p];
    solver.moved[p] = 0.0f;
  }
}

void NextPhase(Solver& solver, Batch* closed) {
  solver.applying = closed;
  solver.filling = nullptr;
  if (solver.nextRow >= solver.n - 1 && !closed) {
    EndSweep(solver);
    StartSweep(solver);
    solver.applying = nullptr;
  }
}

void WatchSweep(Solver& solver) {
  if (solver.done) return;
  // The rows still to record hold about this share of the sweep's rotations.
  const double left = static_cast<double>(solver.n - solver.nextRow) / static_cast<double>(solver.n);
  if (!run_watch("solver", solver.sweep, 1.0 - left * left)) solver.done = true;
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
  for (;;) {
    crew_wait(solver.meet, workers);
    if (solver.done) return;
    if (t == 0) {
      if (solver.filling) RecordBatch(solver, *solver.filling);
      // seq_cst: publishes the batch's trailing rows and followers; pairs
      // with the acquire below and the seq_cst load of a helper's last look.
      solver.recorded.store(true, std::memory_order_seq_cst);
      WakeHelpers(solver);
    }
    ApplyPanels(solver, t);
    CrewIdle idle(WakeOf(solver, t));
    // acquire: pairs with worker 0's seq_cst store above.
    while (!solver.recorded.load(std::memory_order_acquire)) {
      if (ServeFollowers(solver, false))
        idle.Worked();
      else  // seq_cst: pairs with the seq_cst stores of recorded and of ShareFollowers
        idle.Idle([&] { return solver.recorded.load(std::memory_order_seq_cst) || FollowersLeft(solver); });
    }
    crew_wait(solver.meet, workers);
    if (t == 0) Plan(solver);
  }
}

// Rotations a batch holds: whole rows (at most n - 1 each), some thousands,
// so that a meeting's cost is small beside a phase, and enough batches in a
// sweep to keep the workers busy.
Index BatchCapacity(Index n) {
  Index c = n * n / 16;
  if (c > 32768) c = 32768;
  if (c < 4 * n) c = 4 * n;
  return c;
}

// Below this order one worker does it all: the meetings and the rows moving
// between caches cost more than the others save (measured: at 256, two
// workers were no faster than one, at 384 a tenth faster).
constexpr Index kMinParallelOrder = 320;

SolverPlan PlanSolver(Index n) {
  // A sweep is some n^3 multiply-adds, a third of them in the trailing rows.
  const double cube = static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n);
  const int workers = n >= kMinParallelOrder ? worker_count(cube) : 1;
  return {workers, workers >= kMinBlockWorkers};
}

namespace {
// Written by worker 0, read by tests after the call: run_workers' joins order them.
std::atomic<int> g_lastPlanned{0}, g_lastStarted{0};
std::atomic<bool> g_lastByBlocks{false};

void RecordRun(int planned, int started, bool byBlocks) {
  g_lastPlanned.store(planned, std::memory_order_relaxed);
  g_lastStarted.store(started, std::memory_order_relaxed);
  g_lastByBlocks.store(byBlocks, std::memory_order_relaxed);
}
}  // namespace

SolverRun LastSolverRun() {
  return {g_lastPlanned.load(std::memory_order_relaxed), g_lastStarted.load(std::memory_order_relaxed),
          g_lastByBlocks.load(std::memory_order_relaxed)};
}

}  // namespace jacobi_solver

using namespace jacobi_solver;

std::ptrdiff_t jacobi_pack_floats(std::ptrdiff_t n) {
  return static_cast<Index>(PlanSolver(n).workers) * kPanel * n;
}

void jacobi(const fmatrix& a, std::ptrdiff_t n, const fvector& d, const fmatrix& v, int* nrot) {
  Solver solver{};
  solver.n = n;
  solver.a = &a[1][1];
  solver.vt = &v[1][1];
  solver.order = n;
  const fvector start = vector(1, n);
  const fvector moved = vector(1, n);
  solver.d = &d[1];
  solver.start = &start[1];
  solver.moved = &moved[1];
  solver.k = ChooseKernels(kernel_path());
  const SolverPlan plan = PlanSolver(n);
  const int workers = plan.workers;

  float* A = solver.a;
  for (Index p = 0; p < n; ++p) {  // the upper triangle rules; the lower is filled as rows finish
    solver.start[p] = solver.d[p] = A[p * n + p];
    solver.moved[p] = 0.0f;
  }
  for (Index k = 0; k * kPanel < n; ++k) {  // V^T = I, panel by panel
    const Index width = PanelWidth(n, k);
    float* panel = solver.vt + k * kPanel * n;
    for (Index r = 0; r < n; ++r)
      for (Index c = 0; c < width; ++c) panel[r * width + c] = r == k * kPanel + c ? 1.0f : 0.0f;
  }

  solver.capacity = BatchCapacity(n);
  if (plan.byBlocks && solver.capacity < kBlockBatchRows * n) solver.capacity = kBlockBatchRows * n;
  std::vector<Turn> turns(static_cast<std::size_t>(2 * solver.capacity));
  std::vector<Index> rowEnds(static_cast<std::size_t>(2 * n));
  for (int i = 0; i < 2; ++i) {
    solver.batches[i].turns = turns.data() + i * solver.capacity;
    solver.batches[i].rowEnd = rowEnds.data() + i * n;
  }
  std::vector<GroupDone> groupDone(static_cast<std::size_t>(n / kFollowGroup + 1));
  solver.groupDone = groupDone.data();
  const Index packFloats = jacobi_pack_floats(n);
  const fvector packs = vector(1, packFloats);
  solver.packs = &packs[1];

  solver.byBlocks = plan.byBlocks;
  std::vector<Index> rowSlots(solver.byBlocks ? static_cast<std::size_t>(2 * n) : 0);
  std::vector<BlockProgress> progress(solver.byBlocks ? static_cast<std::size_t>(BlockCount(n)) : 0);
  std::vector<int> owners;  // dealt once the workers that started are known
  solver.rowSlot = rowSlots.data();
  solver.rowFound = rowSlots.data() + n;
  solver.progress = progress.data();

  StartSweep(solver);
  if (solver.byBlocks) {
    if (!solver.done) PlanBlocks(solver);
    // The blocks go to the workers that started, which may be fewer than
    // planned: a block dealt to one that never came would hold up the rest.
    // Worker 0 deals them before the first meeting, which publishes them.
    run_workers(workers, [&solver, &owners, workers](int t, int count) {
      if (t == 0) {
        owners = BlockOwners(solver.n, count);
        solver.owner = owners.data();
        RecordRun(workers, count, true);
      }
      WorkByBlocks(solver, t, count);
    });
  } else {
    if (!solver.done) solver.filling = &solver.batches[0];
    run_workers(workers, [&solver, workers](int t, int count) {
      if (t == 0) RecordRun(workers, count, false);
      Work(solver, t, count);
    });
  }
  free_vector(packs, 1, packFloats);
  free_vector(moved, 1, n);
  free_vector(start, 1, n);
  *nrot = solver.rotations > INT_MAX ? INT_MAX : static_cast<int>(solver.rotations);
  if (run_stopped()) return;  // the caller throws the results away
  if (solver.failed) nrerror("Too many iterations in routine JACOBI");

  // V^T panel by panel, through a's storage (no longer needed), into v's columns.
  std::memcpy(A, solver.vt, sizeof(float) * static_cast<std::size_t>(n * n));
  for (Index k = 0; k * kPanel < n; ++k) {
    const Index width = PanelWidth(n, k);
    const float* panel = A + k * kPanel * n;
    for (Index r = 0; r < n; ++r)  // eigenvector r, components k * kPanel ..
      for (Index c = 0; c < width; ++c) solver.vt[(k * kPanel + c) * n + r] = panel[r * width + c];
  }
}
