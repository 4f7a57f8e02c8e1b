// The Jacobi solver's second schedule: rows by column blocks, each block
// owned by one worker (see the argument below; the first schedule and the
// dependency argument behind both: jacobi_rows.cpp).
#include <cstdint>
#include <cstring>
#include <vector>

#include "jacobi_solver.h"
#include "jacobi_steps.h"

namespace jacobi_solver {

// By column blocks. With many workers, worker 0 alone cannot turn the
// trailing rows fast enough: every row p streams the whole upper triangle
// through one core. Instead each worker owns column blocks of kBlock
// columns (BlockOwners), which stay in its cache, and does, for each row p
// of the batch in turn, all of row p's work on a block's columns c0..c1-1:
//   1. the rotations (p, q) with q < c0, which the blocks to its left found:
//      each turns (a[p][k], a[q][k]) for the block's columns k > q;
//   2. the rotations with q in the block, found here: each turns rows p and
//      q right of q up to c1 (the rest waits for step 1 of later blocks);
//   3. the pairs (a[p][j], a[j][q]) for q in the block, p < j < q, with
//      a[p][j] as left by the blocks to the left (followers).
// Each element still gets its operations in the order of q: a[j][k] takes
// rotation (p, j) (step 1 or 2 of its block) before (p, k) (step 3), and
// a[p][j] takes the rotations q > j block by block from left to right.
// Block b starts row p once block b - 1 is done with it (it hands on row
// p's rotations, a[p][j] for j < c0 and the diagonal entry d[p]); its own
// earlier rows come before, so the diagonal entries of its columns and its
// rows' values are as the earlier rows left them. Row p + 1 touches none of
// row p (those pairs are in finished columns), so several rows are under way
// at once, one block apart. The finished columns wait for the batch's panels:
// there, row p's final values are first copied into column p. The panels of
// one batch are applied while the next is turned, by workers whose blocks
// wait: they touch only columns left of the next batch's first row, and V^T.
// From this many workers the rows go by column blocks (TurnBlocks); with
// fewer, worker 0 turning every row was faster (measured at order 1024:
// even at 6 workers, 10% ahead at 8, 2 x at 15).
const int kMinBlockWorkers = 8;
// Columns of a block. The rightmost block is the costliest, some 3 / blocks
// of a sweep: at order 1024 and 16 columns, less than one of 15 workers'
// share (with 32, 10% slower there).
constexpr Index kBlock = 16;
// Rows a batch holds by blocks, at the least: a batch ends only when its
// last row has crossed every block, and some workers' worth of rows are
// under way at once (32 rows: 10% slower at order 1024; 128: no faster).
const Index kBlockBatchRows = 64;

Index BlockOf(Index column) { return column / kBlock; }

Index BlockCount(Index n) { return (n + kBlock - 1) / kBlock; }

// Row p of the batch on block b (steps 1-3 above); its rotations so far are
// in found.
void TurnBlock(Solver& solver, Index p, Index b) {
  const Index n = solver.n;
  float* A = solver.a;
  float* rowP = A + p * n;
  const Batch& batch = *solver.filling;
  const Index row = p - batch.first;
  Turn* turns = batch.turns + solver.rowSlot[row];
  const Index c0 = b * kBlock, c1 = n - c0 < kBlock ? n : c0 + kBlock;
  const Index from = c0 > p + 1 ? c0 : p + 1;
  const Index before = b == BlockOf(p + 1) ? 0 : solver.rowFound[row];
  solver.k.trailRows(rowP + from, A + from, n, c1 - from, turns, turns + before);
  Index count = before;
  for (Index q = from; q < c1; ++q) {
    JacobiRotation r{};
    if (FindRotation(solver, p, q, r)) {
      solver.k.rotateRows(rowP + q + 1, A + q * n + q + 1, c1 - q - 1, r.s, r.tau);
      rowP[q] = 0.0f;
      turns[count++] = Turn{static_cast<std::int32_t>(q), r.s, r.tau};
    }
  }
  if (count > before)
    for (Index j0 = p + 1; j0 < c1 - 1; j0 += kFollowGroup)  // rows past c1 - 2 have no q here
      solver.k.followGroup(A, n, p, j0, c1 - 1 - j0 < kFollowGroup ? c1 - 1 : j0 + kFollowGroup, turns + before, turns + count);
  solver.rowFound[row] = count;
  // seq_cst: publishes row p on this block's columns; pairs with the
  // acquire in TurnBlocks and the seq_cst load of its last look before sleeping.
  solver.progress[b].next.store(p + 1, std::memory_order_seq_cst);
  if (b + 1 < BlockCount(n)) crew_wake(WakeOf(solver, solver.owner[b + 1]));  // the block that waits for this one
}

// Who owns each block: the costliest first, each to the least loaded worker.
// Block [c0, c1) turns some (c1 - c0) c1^2 pairs a sweep.
std::vector<int> BlockOwners(Index n, int workers) {
  const Index blocks = BlockCount(n);
  std::vector<int> owner(static_cast<std::size_t>(blocks));
  std::vector<double> load(static_cast<std::size_t>(workers), 0.0);
  for (Index b = blocks - 1; b >= 0; --b) {  // the costliest are on the right
    const double c1 = static_cast<double>(n - b * kBlock < kBlock ? n : (b + 1) * kBlock);
    const double cost = (c1 - static_cast<double>(b * kBlock)) * c1 * c1;
    int least = 0;
    for (int w = 1; w < workers; ++w)
      if (load[static_cast<std::size_t>(w)] < load[static_cast<std::size_t>(least)]) least = w;
    owner[static_cast<std::size_t>(b)] = least;
    load[static_cast<std::size_t>(least)] += cost;
  }
  return owner;
}

// Worker t's part of the batch: its blocks' rows, always the earliest row
// that is ready (rows to the left feed the longer blocks to the right).
void TurnBlocks(Solver& solver, int t, CrewPatience& patience) {
  const Batch& batch = *solver.filling;
  const Index blocks = BlockCount(solver.n);
  // This worker's block with the earliest row ready (-1: none), and whether
  // any of its blocks has rows of the batch left. The left neighbour's
  // progress is read with `order`: acquire (the row as that block left it;
  // pairs with the seq_cst store in TurnBlock), or seq_cst in the last look
  // before sleeping (pairs with that store too).
  bool left = false;
  Index bestRow = -1;
  auto earliest = [&](std::memory_order order) {
    Index best = -1;
    bestRow = -1;
    left = false;
    for (Index b = 0; b < blocks; ++b) {
      if (solver.owner[b] != t) continue;
      const Index p = solver.progress[b].next.load(std::memory_order_relaxed);  // this worker's own
      const Index c1 = solver.n - b * kBlock < kBlock ? solver.n : (b + 1) * kBlock;
      if (p > batch.last || p >= c1 - 1) continue;  // this block is done with the batch
      left = true;
      if (bestRow >= 0 && p >= bestRow) continue;
      if (b != BlockOf(p + 1) && solver.progress[b - 1].next.load(order) <= p) continue;
      bestRow = p;
      best = b;
    }
    return best;
  };
  CrewIdle idle(WakeOf(solver, t), patience);
  for (;;) {
    const Index best = earliest(std::memory_order_acquire);
    if (!left) return;
    if (best < 0) {  // meanwhile, a panel of the batch before
      if (ApplyOnePanel(solver, t))
        idle.Worked();
      else
        idle.Idle([&] { return earliest(std::memory_order_seq_cst) >= 0 || !left; });
      continue;
    }
    idle.Worked();
    TurnBlock(solver, bestRow, best);
  }
}

// Worker 0, after the blocks: the batch's rotations packed row after row,
// for its panels.
void CloseBlocks(Solver& solver, Batch& b) {
  Index count = 0;
  for (Index p = b.first; p <= b.last; ++p) {
    const Index row = p - b.first, found = solver.rowFound[row];
    std::memmove(b.turns + count, b.turns + solver.rowSlot[row], sizeof(Turn) * static_cast<std::size_t>(found));
    count += found;
    b.rowEnd[row] = count;
  }
  b.count = count;
  solver.rotations += count;
}

// Worker 0, between meetings, as Plan: the batch just turned goes to the
// panels, and the next batch of whole rows is laid out, each row's
// rotations at a slot of its own (room for all n - 1 - p) until it is closed.
void PlanBlocks(Solver& solver) {
  Batch* closed = solver.filling;
  if (closed) CloseBlocks(solver, *closed);
  NextPhase(solver, closed);
  // relaxed, here and for the progress below: worker 0 alone, between
  // meetings; the next meeting publishes them.
  solver.nextPanel.store(0, std::memory_order_relaxed);
  if (solver.done || solver.nextRow >= solver.n - 1) return WatchSweep(solver);
  Batch& b = closed == &solver.batches[0] ? solver.batches[1] : solver.batches[0];
  b.first = solver.nextRow;
  Index count = 0;
  Index p = b.first;
  for (; p < solver.n - 1 && (p == b.first || count + (solver.n - 1 - p) <= solver.capacity); ++p) {  // by blocks
    solver.rowSlot[p - b.first] = count;
    solver.rowFound[p - b.first] = 0;
    count += solver.n - 1 - p;
  }
  b.last = p - 1;
  solver.nextRow = p;
  for (Index k = 0; k * kBlock < solver.n; ++k) solver.progress[k].next.store(b.first, std::memory_order_relaxed);
  solver.filling = &b;
  WatchSweep(solver);
}

// Each phase turns one batch by blocks while the previous one goes to the
// panels: those touch the finished columns and V^T, the blocks only
// columns right of the batch's first row.
void WorkByBlocks(Solver& solver, int t, int workers) {
  CrewPatience patience;
  for (;;) {
    crew_wait(solver.meet, workers, patience);
    if (solver.done) return;
    if (solver.filling) TurnBlocks(solver, t, patience);
    ApplyPanels(solver, t);
    crew_wait(solver.meet, workers, patience);
    if (t == 0) PlanBlocks(solver);
  }
}

}  // namespace jacobi_solver
