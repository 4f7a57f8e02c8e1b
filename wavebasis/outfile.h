// Replacing an output file's text so that the result is what a plain writer
// (fopen "w" on the name) leaves, without its faults: never half-written
// where that can be had invisibly, and nothing of the old text lost to a
// write that cannot fit.
//
// The text goes to a new temporary file beside the target, which is moved
// over it once complete, whenever the move keeps everything the user can see
// of the old file. Otherwise (hard links, an access list, an owner or mode
// the temporary cannot take, a folder we may not write) the file is rewritten
// in place: the space for the new text is taken first (reserved, or where
// the file system cannot reserve, the part past the old end written first),
// and only once it is had is the old text overwritten and the file cut to
// the new length.
#pragma once

#include <string>

enum class OutputStatus {
  kWritten,
  kCannotOpen,   // not ours to write, or not to be created: left as it was
  kCannotWrite,  // the text did not fit (disk full, file-size limit)
};

// Replaces the text of `name`, its symbolic links followed, with `text`,
// whose '\n' become the platform's line ends. On a failure the old file is
// left as it was, but for a fault met in the middle of an overwrite in place
// (see README.md). While a temporary exists, a signal that would end the
// process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, ...) removes it
// first; from the first write over a file in place to its cut, such a
// signal waits, and acts once the new text is whole.
OutputStatus OutputReplace(const char* name, const std::string& text);

// For tests only: the paths that this machine's file systems never take.
struct OutputTestHooks {
  bool noReserve = false;             // in place, as where space cannot be reserved
  void (*beforeMove)() = nullptr;     // once the temporary holds the text
  void (*afterReserve)() = nullptr;   // in place: the space had, nothing written yet
  void (*beforeCut)() = nullptr;      // in place: the new text over the old, not yet cut
};
extern OutputTestHooks output_test_hooks;
