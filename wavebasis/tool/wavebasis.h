// wavebasis: the two leading eigenvectors of the correlation matrix of a set
// of unit-energy waveforms, read from "shape.tmp", written to "basis.dat".
//
// A run is five stages over one run state, which the caller owns and passes
// to each. A stage that fails writes one fixed line to standard error and
// ends the process with status 1: the stages are for a program (the tool,
// the tests, the stage profile), never for a host.
#pragma once

#include <vector>

#include "nrkit.h"

// The run state, zero or empty until ShapeRead fills it.
struct RunState {
  std::ptrdiff_t TemplateSize = 0;  // number of waveforms, 1..65535
  std::ptrdiff_t MatchLen = 0;      // samples per waveform, 2..65535
  fmatrix Template;       // [0..TemplateSize-1][0..MatchLen-1], one row per waveform
  fmatrix BasisVectors;   // [0..1][0..MatchLen-1], row p: eigenvector of the (p+1)th largest eigenvalue
  bool FastSolver = false;  // --fast: the block Lanczos route (lanczos.h) instead of the cyclic Jacobi
  std::vector<double> Energies;  // --fast: each waveform's, which the route divides by instead of scaling Template
};

void ShapeRead(RunState& run);      // "shape.tmp" -> TemplateSize, MatchLen, Template
void TemplateNorm(RunState& run);   // every waveform of Template scaled to unit energy (--fast: its energy in Energies)
void Wavebasis(RunState& run);      // Template -> BasisVectors
void BasisWrite(RunState& run);     // BasisVectors -> "basis.dat"
void FreeNrMem(RunState& run);      // releases Template and BasisVectors
