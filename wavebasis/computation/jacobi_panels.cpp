// The steps both schedules of the Jacobi solver share: the panels, and the
// sweep's start, phases and end.
//
// Panels are contiguous: V^T is kept panel by panel (32 columns of every
// row, then the next 32) inside v's storage, and a panel of the matrix is
// copied out and back, so that rows whose distance is a power of two do not
// all land in the same cache sets. The eigenvector's row p stays in registers
// while the rotations of row p stream the rows q. At the end V^T is turned
// back into columns.
//
// The diagonal changes of a sweep are gathered apart and added to its
// starting diagonal at the end, so that small corrections are not swamped
// during the sweep.
#include <cstring>

#include "jacobi_kernels.h"
#include "jacobi_solver.h"
#include "jacobi_steps.h"
#include "run_watch.h"

namespace jacobi_solver {

namespace {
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
}  // namespace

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
  while (ApplyOnePanel(solver, worker)) {
  }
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
  solver.threshold = jacobi_threshold(solver.sweep, offSum, solver.n);
  solver.nextRow = 0;
}

void EndSweep(Solver& solver) {
  LowerToUpper(solver.k.full, solver.a, solver.n);  // the rows before each p, not read again in the sweep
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

}  // namespace jacobi_solver
