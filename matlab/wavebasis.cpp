// [B, lambda] = wavebasis(W, K, 'Solver', solver): the tool's basis of the
// waveforms in the rows of W, computed in process by the tool's own stages
// (the cyclic Jacobi, or with 'fast' the block Lanczos route), K vectors of
// it. One source for Octave's mkoctfile --mex and MATLAB's mex.
//
// The kit is linked with the parts for a host (nrkit_unwind.h): its errors
// unwind to this gateway, which releases everything the call made and only
// then raises the host's error, once no C++ object is left to destroy (MATLAB
// may leave a MEX function without unwinding it).
#include <atomic>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "basis.h"
#include "lanczos.h"
#include "mex.h"
#include "normalise.h"
#include "nrkit_unwind.h"
#include "parallel.h"
#include "run_watch.h"

#if defined(HAVE_OCTAVE)
#include "quit.h"
#endif

namespace {

struct Outcome {
  const char* id = nullptr;  // null: the call succeeded
  char message[256] = {};
};

void Fail(Outcome& out, const char* id, const char* message) {
  out.id = id;
  std::snprintf(out.message, sizeof out.message, "%s", message);
}

// Octave's signal handler counts a Ctrl-C in octave_interrupt_state, which
// the stages' watcher reads between pieces of work; Octave clears it as the
// call's error unwinds. MATLAB documents no such test: there a call runs to
// its end.
bool Interrupted() {
#if defined(HAVE_OCTAVE)
  return octave_interrupt_state > 0;
#else
  return false;
#endif
}

bool GoOn(const RunProgress&, void*) { return !Interrupted(); }

bool Finite(float v) { return v >= -FLT_MAX && v <= FLT_MAX; }  // false for NaN

// Column-major W (n x m) into the kit's rows, shared among the workers by
// rows, in tiles of 8 rows by 16 columns: a cache line of each row is
// written whole, and few rows are under way at once, which matters where
// rows are a power of two apart and share cache sets (tiles of 64 rows took
// 6 times as long at 50000 x 2048). Returns whether every value is finite
// as a float.
template <typename T>
bool ToRows(const T* w, std::ptrdiff_t n, std::ptrdiff_t m, const fmatrix& rows) {
  constexpr std::ptrdiff_t kTileRows = 8, kTileColumns = 16;
  float* out = &rows[0][0];
  std::atomic<bool> finite{true};
  // A sample costs about what a multiply-add does.
  const int workers = worker_count(static_cast<double>(n) * static_cast<double>(m));
  run_workers(workers, [&](int t, int count) {
    const std::ptrdiff_t tiles = (n + kTileRows - 1) / kTileRows;
    const std::ptrdiff_t per = (tiles + count - 1) / count;
    const std::ptrdiff_t first = t * per * kTileRows, last = (t + 1) * per * kTileRows;
    bool mine = true;
    for (std::ptrdiff_t i0 = first; i0 < n && i0 < last; i0 += kTileRows) {
      const std::ptrdiff_t i1 = i0 + kTileRows < n ? i0 + kTileRows : n;
      for (std::ptrdiff_t j0 = 0; j0 < m; j0 += kTileColumns) {
        const std::ptrdiff_t j1 = j0 + kTileColumns < m ? j0 + kTileColumns : m;
        for (std::ptrdiff_t j = j0; j < j1; ++j) {
          const T* column = w + j * n;
          for (std::ptrdiff_t i = i0; i < i1; ++i) {
            const auto v = static_cast<float>(column[i]);
            mine &= Finite(v);
            out[i * m + j] = v;
          }
        }
      }
    }
    if (!mine) finite.store(false);
  });
  return finite.load();
}

// The first row (from 1) of the kit's rows that holds NaN or Inf.
std::ptrdiff_t FirstNotFinite(const fmatrix& rows, std::ptrdiff_t n, std::ptrdiff_t m) {
  for (std::ptrdiff_t i = 0; i < n; ++i)
    for (std::ptrdiff_t j = 0; j < m; ++j)
      if (!Finite(rows[i][j])) return i + 1;
  return 0;
}

bool Convert(const mxArray* in, std::ptrdiff_t n, std::ptrdiff_t m, const fmatrix& rows) {
  switch (mxGetClassID(in)) {
    case mxINT16_CLASS:
      return ToRows(static_cast<const std::int16_t*>(mxGetData(in)), n, m, rows);
    case mxSINGLE_CLASS:
      return ToRows(static_cast<const float*>(mxGetData(in)), n, m, rows);
    default:
      return ToRows(static_cast<const double*>(mxGetData(in)), n, m, rows);
  }
}

void Numbered(Outcome& out, const char* id, const char* format, long long number) {
  out.id = id;
  std::snprintf(out.message, sizeof out.message, format, number);
}

// What the call asks for beside W.
struct Request {
  std::ptrdiff_t k = 2;  // vectors
  bool fast = false;     // the block Lanczos route
};

// The K leading eigenvectors by the cyclic Jacobi, into b (m x k), and every
// eigenvalue into lambda (m) when it is not null: the stages of
// leading_basis, the sorted columns taken k at a time.
void ExactBasis(const fmatrix& rows, std::ptrdiff_t n, std::ptrdiff_t m, std::ptrdiff_t k, double* b,
                double* lambda) {
  const BasisArrays a = basis_correlate(rows, n, m);
  basis_solve(a, m);
  if (!run_stopped()) {
    eigsrt(a.val, a.vec, m);
    for (std::ptrdiff_t p = 0; p < k; ++p)
      for (std::ptrdiff_t i = 0; i < m; ++i) b[p * m + i] = static_cast<double>(a.vec[i + 1][p + 1]);
    if (lambda)
      for (std::ptrdiff_t i = 0; i < m; ++i) lambda[i] = static_cast<double>(a.val[i + 1]);
  }
  free_matrix(a.basis, 0, 1, 0, m - 1);
  free_vector(a.val, 1, m);
  free_matrix(a.vec, 1, m, 1, m);
  free_matrix(a.corr, 1, m, 1, m);
}

// The same by the fast route, on the rows as they are and their energies:
// lambda holds the k leading eigenvalues.
void FastBasis(const fmatrix& rows, const double* energy, std::ptrdiff_t n, std::ptrdiff_t m, std::ptrdiff_t k,
               double* b, double* lambda) {
  fvector values;
  const fmatrix basis = fast_basis(rows, energy, n, m, k, lambda ? &values : nullptr);
  if (run_stopped()) return;  // the kit's blocks go with the failed call's
  for (std::ptrdiff_t p = 0; p < k; ++p)
    for (std::ptrdiff_t i = 0; i < m; ++i) b[p * m + i] = static_cast<double>(basis[p][i]);
  if (lambda) {
    for (std::ptrdiff_t p = 0; p < k; ++p) lambda[p] = static_cast<double>(values[p + 1]);
    free_vector(values, 1, k);
  }
  free_matrix(basis, 0, k - 1, 0, m - 1);
}

// The stages on W, into b (m x k) and, when not null, lambda.
void Compute(const mxArray* in, std::ptrdiff_t n, std::ptrdiff_t m, const Request& request, double* b,
             double* lambda, Outcome& out) {
  if (const char* failure = request.fast ? fit_fast_run(n, m, request.k) : fit_run(n, m)) {
    std::snprintf(out.message, sizeof out.message,
                  "Too little memory for %lld waveforms of %lld samples (%s).",
                  static_cast<long long>(n), static_cast<long long>(m), failure);
    out.id = "wavebasis:memory";
    return;
  }
  const fmatrix rows = matrix(0, n - 1, 0, m - 1);
  if (!Convert(in, n, m, rows)) {
    Numbered(out, "wavebasis:notFinite", "Waveform %lld holds NaN or Inf (or a value beyond the range of single).",
             static_cast<long long>(FirstNotFinite(rows, n, m)));
    return;
  }
  // The fast route divides by each waveform's energy instead of scaling it.
  std::vector<double> energy(request.fast ? static_cast<std::size_t>(n) : 0);
  const std::ptrdiff_t zero = request.fast ? row_energies(rows, n, m, energy.data()) : unit_energy_rows(rows, n, m);
  if (zero >= 0) {
    Numbered(out, "wavebasis:noEnergy", kNoEnergyFormat, static_cast<long long>(zero + 1));
    return;
  }
  // The copy and the scaling take a fraction of a second; the stages after
  // them watch for themselves.
  if (Interrupted()) {
    Fail(out, "wavebasis:interrupted", "Interrupted.");
    return;
  }
  if (request.fast)
    FastBasis(rows, energy.data(), n, m, request.k, b, lambda);
  else
    ExactBasis(rows, n, m, request.k, b, lambda);
  if (run_stopped()) {
    Fail(out, "wavebasis:interrupted", "Interrupted.");
    return;
  }
  free_matrix(rows, 0, n - 1, 0, m - 1);
}

// Compute, with every failure of the kit turned into an outcome and every
// block of a failed call released.
void Run(const mxArray* in, std::ptrdiff_t n, std::ptrdiff_t m, const Request& request, double* b, double* lambda,
         Outcome& out) noexcept {
  kit_begin_run();
  set_run_watcher(GoOn, nullptr);
  try {
    Compute(in, n, m, request, b, lambda, out);
  } catch (const KitError& e) {
    const bool memory = std::strncmp(e.reason, "allocation failure", 18) == 0;
    std::snprintf(out.message, sizeof out.message,
                  memory ? "Too little memory for %lld waveforms of %lld samples (%s)."
                         : "The solver did not converge for %lld waveforms of %lld samples (%s).",
                  static_cast<long long>(n), static_cast<long long>(m), e.reason);
    out.id = memory ? "wavebasis:memory" : "wavebasis:noConvergence";
  } catch (const std::bad_alloc&) {
    Numbered(out, "wavebasis:memory", "Too little memory for %lld waveforms (out of memory).",
             static_cast<long long>(n));
  } catch (...) {
    Fail(out, "wavebasis:internal", "Unexpected failure.");
  }
  set_run_watcher(nullptr, nullptr);
  if (out.id) kit_release_all();
}

// Why W cannot be taken, or null.
const char* ArgumentError(const mxArray* w, const char** id) {
  const mxClassID c = mxGetClassID(w);
  if (!mxIsNumeric(w) || (c != mxINT16_CLASS && c != mxSINGLE_CLASS && c != mxDOUBLE_CLASS)) {
    *id = "wavebasis:type";
    return "W must be an int16, single or double matrix.";
  }
  if (mxIsComplex(w)) {
    *id = "wavebasis:complex";
    return "W must be real.";
  }
  if (mxIsSparse(w)) {
    *id = "wavebasis:sparse";
    return "W must be a full matrix, not sparse.";
  }
  if (mxGetNumberOfDimensions(w) > 2) {
    *id = "wavebasis:dimensions";
    return "W must be a matrix of 2 dimensions, one waveform per row.";
  }
  if (mxGetM(w) < 1 || mxGetN(w) < 2) {
    *id = "wavebasis:tooSmall";
    return "W needs at least one waveform (row) of two or more samples (columns).";
  }
  return nullptr;
}

// Whether `a` is the text `word`, in any case (MATLAB's convention for
// option names and values).
bool IsWord(const mxArray* a, const char* word) {
  if (!mxIsChar(a) || mxGetNumberOfDimensions(a) > 2 || mxGetM(a) > 1) return false;
  char text[16];
  if (mxGetString(a, text, sizeof text) != 0) return false;
  std::size_t i = 0;
  for (; word[i] && text[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
  return !word[i] && !text[i];
}

// The count and the options after W, or the host's error.
Request ParseRequest(int nrhs, const mxArray* prhs[], std::ptrdiff_t m) {
  Request r;
  int at = 1;
  if (nrhs > 1 && !mxIsChar(prhs[1])) {
    const mxArray* k = prhs[1];
    const double v = mxIsNumeric(k) && !mxIsComplex(k) && !mxIsSparse(k) && mxGetNumberOfElements(k) == 1
                         ? mxGetScalar(k)
                         : -1.0;
    if (!(v >= 1 && v <= static_cast<double>(m) && !(std::floor(v) < v)))
      mexErrMsgIdAndTxt("wavebasis:count", "K must be a whole number from 1 to the samples of a waveform (%lld).",
                        static_cast<long long>(m));
    r.k = static_cast<std::ptrdiff_t>(v);
    at = 2;
  }
  if ((nrhs - at) % 2 != 0)
    mexErrMsgIdAndTxt("wavebasis:options", "Options come as name-value pairs: 'Solver', 'exact' or 'fast'.");
  for (; at < nrhs; at += 2) {
    if (!IsWord(prhs[at], "solver"))
      mexErrMsgIdAndTxt("wavebasis:options", "Unknown option: the one option is 'Solver', 'exact' or 'fast'.");
    if (IsWord(prhs[at + 1], "fast"))
      r.fast = true;
    else if (IsWord(prhs[at + 1], "exact"))
      r.fast = false;
    else
      mexErrMsgIdAndTxt("wavebasis:solver", "The solver must be 'exact' or 'fast'.");
  }
  return r;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 1) mexErrMsgIdAndTxt("wavebasis:nargin", "One input required: W, one waveform per row.");
  if (nrhs > 4)
    mexErrMsgIdAndTxt("wavebasis:nargin", "Too many inputs: wavebasis(W, K, 'Solver', solver) at most.");
  if (nlhs > 2) mexErrMsgIdAndTxt("wavebasis:nargout", "Too many output arguments: [B, lambda] at most.");
  const char* id = nullptr;
  if (const char* why = ArgumentError(prhs[0], &id)) mexErrMsgIdAndTxt(id, "%s", why);

  const auto n = static_cast<std::ptrdiff_t>(mxGetM(prhs[0]));
  const auto m = static_cast<std::ptrdiff_t>(mxGetN(prhs[0]));
  const Request request = ParseRequest(nrhs, prhs, m);
  // Samples by waveforms is a common export layout, and its run would take
  // minutes for a basis of the wrong size; but a few long waveforms are a
  // set too. A warning, before any work and while nothing is held (it may
  // be made an error).
  if (n < m)
    mexWarnMsgIdAndTxt("wavebasis:moreSamplesThanWaveforms",
                       "W has fewer rows than columns: its %lld rows are taken as waveforms of %lld samples."
                       " If W holds one waveform per column, call wavebasis(W.').",
                       static_cast<long long>(n), static_cast<long long>(m));
  // The outputs first: the host may leave here if they cannot be had, and
  // nothing of this call is held yet. The exact solver gives every
  // eigenvalue, the fast one the K it finds.
  plhs[0] = mxCreateDoubleMatrix(static_cast<mwSize>(m), static_cast<mwSize>(request.k), mxREAL);
  if (nlhs > 1) plhs[1] = mxCreateDoubleMatrix(static_cast<mwSize>(request.fast ? request.k : m), 1, mxREAL);
  Outcome out;
  Run(prhs[0], n, m, request, mxGetPr(plhs[0]), nlhs > 1 ? mxGetPr(plhs[1]) : nullptr, out);
  if (!out.id) return;
  for (int k = 0; k < (nlhs > 1 ? 2 : 1); ++k) {
    mxDestroyArray(plhs[k]);
    plhs[k] = nullptr;
  }
  mexErrMsgIdAndTxt(out.id, "%s", out.message);
}
