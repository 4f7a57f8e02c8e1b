// The wavebasis program: the arguments it answers, then the five stages.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "nrkit.h"
#include "progress.h"
#include "run_watch.h"
#include "wavebasis.h"

namespace {

const char* const kUsage =
    "Usage: wavebasis [--fast]\n"
    "       wavebasis --help | -h | --version\n"
    "\n"
    "Reads shape.tmp in the current folder: two counts, N waveforms and M\n"
    "samples (unsigned 16-bit, little-endian), then the N x M samples (int16,\n"
    "little-endian), one waveform after another. Scales each waveform to unit\n"
    "energy, forms their correlation matrix and writes its two leading\n"
    "eigenvectors to basis.dat in the same folder: M lines of two numbers,\n"
    "printed %6.4f and each followed by a tab, every line after a line end.\n"
    "It takes no other arguments and reads no settings.\n"
    "\n"
    "The eigenvectors come from the cyclic Jacobi method, with its signs: the\n"
    "numbers and signs of every earlier release. With --fast they come from\n"
    "block Lanczos iterations in double precision, much faster on long\n"
    "waveforms: the same numbers (but where a value lies within about 1e-6 of\n"
    "a rounding boundary of %6.4f), and the sign of each vector turned so that\n"
    "its component of largest magnitude is positive (the first of equal ones),\n"
    "not the signs of the default. Where the second eigenvalue nearly equals\n"
    "the third, the data do not determine the second vector: --fast then takes\n"
    "a dense solve, and prints what it gives without a message.\n"
    "\n"
    "Exit status 0 when basis.dat is written; 1 with one of these messages on\n"
    "standard error, and basis.dat left as it was:\n"
    "  Cannot open file shape file.\n"
    "  Shape file is truncated.  (a second line gives the sizes)\n"
    "  Shape file holds more waveforms than its count can say.  (65535 and\n"
    "    more past them: wavebasis(W) in MATLAB or Octave takes any number)\n"
    "  Shape file needs at least one waveform of two or more samples.\n"
    "  Waveform K has no energy.\n"
    "  Cannot open file for basis vectors.\n"
    "  Cannot write file for basis vectors.\n"
    "  Numerical Recipes run-time error...\n"
    "    (too little memory: allocation failure; no convergence:\n"
    "    Too many iterations in routine JACOBI)\n"
    "\n"
    "On a terminal, a run that lasts more than a second shows its progress\n"
    "on standard error, on one line that is erased when it ends.\n";

const char* const kNoArguments =
    "wavebasis takes no arguments but --fast: it reads shape.tmp in the current folder and writes basis.dat there"
    " (wavebasis --help tells more).";

// 0 once what went to standard output is all out; else, with the reason
// on standard error, 1 (a full disk, a closed output).
int Written() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "wavebasis: cannot write to standard output: %s\n", std::strerror(errno));
  return 1;
}

// The arguments the tool answers without a run, or a refusal: no file is read or written.
int Answer(int argc, char** argv) {
  const std::string word = argv[1];
  if (argc == 2 && (word == "--help" || word == "-h")) {
    std::fputs(kUsage, stdout);
    return Written();
  }
  if (argc == 2 && word == "--version") {
    std::puts("wavebasis " WAVEBASIS_VERSION);
    return Written();
  }
  std::fputs(kNoArguments, stderr);
  std::fputc('\n', stderr);
  return 1;
}

}  // namespace

// Without arguments, as its callers start it: the files are fixed, and the
// environment is not read.
int main(int argc, char** argv) {
  RunState run;
  if (argc == 2 && std::strcmp(argv[1], "--fast") == 0)
    run.FastSolver = true;
  else if (argc > 1)
    return Answer(argc, argv);
  progress_start();
  try {
    ShapeRead(run);
    TemplateNorm(run);
    Wavebasis(run);
    BasisWrite(run);
  } catch (const std::bad_alloc&) {  // what the fit could not foresee still gets the kit's report
    nrerror("allocation failure in vector()");
  }
  FreeNrMem(run);
  run_watch_end();
  return 0;
}
