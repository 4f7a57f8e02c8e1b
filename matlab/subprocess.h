// Running a helper program (xclip, wl-copy, pbcopy and their kin) from inside a host process
// such as Octave or MATLAB, without the host inheriting its problems and
// without depending on what the host does with its own children.
#pragma once

#include <cstddef>
#include <string>

struct helper_call {
  const char* const* argv = nullptr;  // argv[0] found on PATH; null-terminated
  const char* const* env = nullptr;   // NAME=value entries set for the helper; or null
  const char* input = nullptr;        // goes to standard input through a pipe; null: /dev/null
  std::size_t input_length = 0;
  // Standard output is captured up to this many bytes; once they have come
  // the helper is stopped. 0: standard output is /dev/null.
  std::size_t output_limit = 0;
  // The one limit on everything the call waits for. The helpers answer in
  // milliseconds, and more than a few hundred megabytes are taken within it,
  // but an owner that never answers (stopped, say) or a display server that
  // accepts and then hangs must not hold the host for long. Stated in the
  // help files.
  int timeout_ms = 2000;
};

struct helper_result {
  bool found = false;        // argv[0] is on PATH
  bool ran = false;          // took all the input and finished within the limit
  bool interrupted = false;  // a signal meant to stop the host (SIGINT, say) ended the wait
  int exit_status = -1;      // when it ran; 0 when stopped at the output limit
  std::string output;        // its standard output, when captured
};

// Full path of `program` found on PATH, or "" when it is not there.
std::string helper_find(const char* program);

// Runs a call's program directly, through no shell of the user's. Standard
// error always goes to /dev/null: clipboard helpers leave an owner process
// behind that would keep any inherited pipe open, and whoever reads that pipe
// would wait for it. The helper gets no other descriptor of the host, default
// signal handling and a session of its own; the host's address space is not
// copied (posix_spawn). Its exit status comes through a pipe of our own, so
// the answer holds whether the host's SIGCHLD is defaulted, ignored, or
// handled by a handler that reaps every child. Past the time limit, or on an
// interrupt, the helper and whatever it started are killed.
helper_result helper_run(const helper_call& call);
