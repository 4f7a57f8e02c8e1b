// wavebasis: the two leading eigenvectors of the correlation matrix of a set
// of unit-energy waveforms, read from "shape.tmp", written to "basis.dat".
//
// A run is five stages over one process-wide run state. A stage that fails
// writes one fixed line to standard error and ends the process with status 1.
#pragma once

#include "nrkit.h"

// The run state, zero or empty until ShapeRead fills it.
extern std::ptrdiff_t TemplateSize;      // number of waveforms, 1..65535
extern std::ptrdiff_t MatchLen;          // samples per waveform, 2..65535
extern fmatrix Template;       // [0..TemplateSize-1][0..MatchLen-1], one row per waveform
extern fmatrix BasisVectors;   // [0..1][0..MatchLen-1], row p: eigenvector of the (p+1)th largest eigenvalue
extern bool FastSolver;        // --fast: the block Lanczos route (lanczos.h) instead of the cyclic Jacobi

void ShapeRead();      // "shape.tmp" -> TemplateSize, MatchLen, Template
void TemplateNorm();   // every waveform of Template scaled to unit energy
void Wavebasis();      // Template -> BasisVectors
void BasisWrite();     // BasisVectors -> "basis.dat"
void FreeNrMem();      // releases Template and BasisVectors
