// Cyclic Jacobi eigen-solver for a real symmetric matrix, in single precision
// (the arithmetic of each step: jacobi_steps.h; the inner loops that its
// schedules run: jacobi_kernels.h).
//
// The rotations, their order and every rounding are those of the textbook
// loops over the upper triangle. What changes is who does each element's
// operations, and when: results stay bit for bit the same as long as every
// element receives its operations in the same order, from the same operands.
//
// Here a run is planned and set up. The schedules of its sweeps, each with
// the argument for what it may do when: jacobi_rows.cpp (worker 0 turns
// every row) and jacobi_blocks.cpp (rows by column blocks, with many
// workers); the steps both share, the panels among them: jacobi_panels.cpp;
// their shared state, and the words they use: jacobi_solver.h.
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "jacobi_kernels.h"
#include "jacobi_solver.h"
#include "nrkit.h"
#include "parallel.h"
#include "run_watch.h"
#include "simd.h"

namespace jacobi_solver {
// Rotations a batch holds: whole rows (at most n - 1 each), some thousands,
// so that a meeting's cost is small beside a phase, and enough batches in a
// sweep to keep the workers busy.
Index BatchCapacity(Index n) {
  Index c = n * n / 16;
  if (c > 32768) c = 32768;
  if (c < 4 * n) c = 4 * n;
  return c;
}

// From this order on, every worker that the work is worth. Below it, two
// at most, and the second only where it runs close to the first: the
// meetings and the rows moving between caches cost more than it saves
// otherwise. Measured at 256 on 2 cores of this project's test machine,
// whose host moves them: with a round trip of about 100 ns between them, 15
// to 19 ms against 23 to 28 with one worker; with one of 400 ns, 24 to 32.
constexpr Index kMinParallelOrder = 320;

SolverPlan PlanSolver(Index n) {
  // A sweep is some n^3 multiply-adds, a third of them in the trailing rows.
  const double cube = static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n);
  const int byWork = worker_count(cube);
  if (n >= kMinParallelOrder) return {byWork, byWork >= kMinBlockWorkers, false};
  const int workers = byWork < 2 ? byWork : 2;
  return {workers, false, workers == 2};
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

namespace {
// The solver's own arrays beside the kit's: their element counts, by the plan.
struct SolverHeap {
  std::size_t turns, rowEnds, groups, rowSlots, blocks;
};

SolverHeap HeapOf(Index n, const SolverPlan& plan, Index capacity) {
  const auto count = [](Index c) { return static_cast<std::size_t>(c); };
  return {count(2 * capacity), count(2 * n), count(n / kFollowGroup + 1), plan.byBlocks ? count(2 * n) : 0,
          plan.byBlocks ? count(BlockCount(n)) : 0};
}

Index CapacityOf(Index n, const SolverPlan& plan) {
  const Index c = BatchCapacity(n);
  return plan.byBlocks && c < kBlockBatchRows * n ? kBlockBatchRows * n : c;
}

// What the C library maps for one block of `bytes`: its header, rounded up
// to whole pages (as measured: a block of 1 MiB maps 1 MiB and a page).
std::size_t Mapped(std::size_t bytes) {
  constexpr std::size_t kPage = 4096, kHeader = 64;
  return bytes == 0 ? 0 : (bytes + kHeader + kPage - 1) / kPage * kPage;
}
}  // namespace

std::size_t jacobi_heap_bytes(std::ptrdiff_t n) {
  const SolverPlan plan = PlanSolver(n);
  const SolverHeap h = HeapOf(n, plan, CapacityOf(n, plan));
  std::size_t blockOwners = plan.byBlocks ? h.blocks * sizeof(int) : 0;
  return Mapped(h.turns * sizeof(Turn)) + Mapped(h.rowEnds * sizeof(Index)) + Mapped(h.groups * sizeof(GroupDone)) +
         Mapped(h.rowSlots * sizeof(Index)) + Mapped(h.blocks * sizeof(BlockProgress)) + Mapped(blockOwners);
}

namespace {
void Solve(const fmatrix& a, Index n, const fvector& d, const fmatrix& v, int* nrot) {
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

  solver.capacity = CapacityOf(n, plan);
  const SolverHeap heap = HeapOf(n, plan, solver.capacity);
  std::vector<Turn> turns(heap.turns);
  std::vector<Index> rowEnds(heap.rowEnds);
  for (int i = 0; i < 2; ++i) {
    solver.batches[i].turns = turns.data() + i * solver.capacity;
    solver.batches[i].rowEnd = rowEnds.data() + i * n;
  }
  std::vector<GroupDone> groupDone(heap.groups);
  solver.groupDone = groupDone.data();
  const Index packFloats = jacobi_pack_floats(n);
  const fvector packs = vector(1, packFloats);
  solver.packs = &packs[1];

  solver.byBlocks = plan.byBlocks;
  std::vector<Index> rowSlots(heap.rowSlots);
  std::vector<BlockProgress> progress(heap.blocks);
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
    PairProbe probe;
    run_workers(workers, [&solver, &probe, &plan, workers](int t, int count) {
      int crew = count;
      if (plan.ifClose && count == 2 && !workers_close(probe, t)) crew = 1;
      if (t >= crew) return;
      if (t == 0) RecordRun(workers, crew, false);
      Work(solver, t, crew);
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
}  // namespace

void jacobi(const fmatrix& a, std::ptrdiff_t n, const fvector& d, const fmatrix& v, int* nrot) {
  // The solver's own arrays are counted in the run's fit; should the system
  // still refuse one, the run ends as the kit's own arrays would.
  try {
    Solve(a, n, d, v, nrot);
  } catch (const std::bad_alloc&) {
    nrerror("allocation failure in vector()");
  }
}
