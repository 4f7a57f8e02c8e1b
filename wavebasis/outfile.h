// Writing an output file so that the result is what a plain writer
// (fopen "w" on the name) leaves, and yet never half-written where that can
// be had invisibly: the text goes to a new temporary file beside the target,
// which is moved over it once complete, whenever the move keeps everything
// the user can see of the old file. Otherwise (hard links, an owner or mode
// the temporary cannot take, a folder we may not write) the file is written
// in place, as the plain writer did.
#pragma once

#include <cstdio>
#include <string>

struct OutputFile {
  std::FILE* file = nullptr;  // open for writing in text mode
  std::string target;         // the file written: the name, its links followed
  std::string temp;           // the temporary file, or empty when in place
};

// Opens `name` for writing. False, with nothing changed, when the file may
// not be opened for writing (a plain writer would have failed too). While a
// temporary exists, an interrupting signal (SIGINT, SIGTERM, SIGHUP) removes
// it before it ends the process.
bool OutputOpen(const char* name, OutputFile& out);

// After out.file has been closed: moves the temporary over the target (the
// temporary is removed if that fails). False on failure.
bool OutputCommit(OutputFile& out);

// After out.file has been closed: removes the temporary, if any, and leaves
// the target as it was (or, in place, as far as it was written).
void OutputDiscard(OutputFile& out);
