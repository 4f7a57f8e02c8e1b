// The operator the fast route iterates on: the correlation matrix of a set of
// waveforms scaled to unit energy, C = sum of w w' / (|w|^2 n) over the rows w
// of W, applied to a block of vectors, in double precision. The waveforms
// come as they are, with their energies |w|^2 (row_energies).
#pragma once

#include <Eigen/Core>
#include <atomic>
#include <functional>
#include <vector>

#include "crew.h"
#include "nrkit.h"

// Waveforms a chunk of the formed matrix takes at a time, as doubles.
constexpr std::ptrdiff_t kFormedChunkWaves = 256;

// C formed whole (m x m), summed in chunks of waveforms on the calling
// thread: for the dense solve.
Eigen::MatrixXd formed_correlation(const fmatrix& w, const double* energy, std::ptrdiff_t n, std::ptrdiff_t m);
// The doubles it holds at most.
std::ptrdiff_t formed_correlation_doubles(std::ptrdiff_t n, std::ptrdiff_t m);

// Y = C V for V of m x b, by streaming the waveforms once a product: each
// waveform's b projections, then its contributions to Y, while it is in
// cache. Measured against forming C and iterating on it, this is faster at
// every shape the route iterates on (64 samples and more): a run takes 4 to
// 6 products, and forming costs m/2 multiply-adds a sample.
class CorrelationOperator {
 public:
  // `block`: the columns of every V. Takes every array it will need now.
  CorrelationOperator(const fmatrix& w, const double* energy, std::ptrdiff_t n, std::ptrdiff_t m, std::ptrdiff_t block);
  // Calls lead() on this thread while the operator's workers stand by for
  // the products it asks for. The workers start once for all the products:
  // a thread started anew for each went where the system put it, at times
  // on the core of the one that started it, and then a product took twice
  // as long. Whatever lead throws is thrown again once they have ended.
  void Serve(const std::function<void()>& lead);
  // From lead, or alone on this thread outside Serve. Returns false if the
  // run's watcher said stop on the way (Y unspecified).
  bool Apply(const Eigen::MatrixXd& v, Eigen::MatrixXd& y);

  // The doubles a streaming operator takes for `workers` workers.
  static std::ptrdiff_t StreamingDoubles(std::ptrdiff_t m, std::ptrdiff_t block, int workers);

 private:
  // Worker t's share of the product of v_ into part_[t], of `count`.
  void Share(int t, int count);

  const fmatrix& w_;
  const double* energy_;
  std::ptrdiff_t n_, m_, block_;
  int workers_;
  std::vector<Eigen::MatrixXd> part_;  // a worker's share of Y (streaming)
  // While serving: the workers that came, and their meeting points. Each
  // product is published by start_ and gathered by done_; finished_ after
  // the last, by start_.
  int count_ = 1;
  CrewBarrier start_, done_;
  CrewPatience patience_;  // the lead's, in its waits
  const double* v_ = nullptr;
  bool finished_ = false;
  std::atomic<bool> stop_{false};
};
