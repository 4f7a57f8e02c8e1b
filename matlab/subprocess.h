// Running a helper program (a clipboard tool) from inside a host process
// such as Octave or MATLAB, without the host inheriting its problems and
// without depending on what the host does with its own children.
#pragma once

#include <cstddef>
#include <string>

struct tool_call {
  const char* const* argv = nullptr;  // argv[0] found on PATH; null-terminated
  const char* const* env = nullptr;   // NAME=value entries set for the tool; or null
  const char* input = nullptr;        // goes to standard input through a pipe; null: /dev/null
  std::size_t input_length = 0;
  // Standard output is captured up to this many bytes; once they have come
  // the tool is stopped. 0: standard output is /dev/null.
  std::size_t output_limit = 0;
  int timeout_ms = 2000;              // the one limit on everything the call waits for
};

struct tool_result {
  bool found = false;        // argv[0] is on PATH
  bool ran = false;          // took all the input and finished within the limit
  bool interrupted = false;  // a signal meant to stop the host (SIGINT, say) ended the wait
  int exit_status = -1;      // when it ran; 0 when stopped at the output limit
  std::string output;        // its standard output, when captured
};

// Full path of `program` found on PATH, or "" when it is not there.
std::string tool_find(const char* program);

// Runs a call's program directly, through no shell of the user's. Standard
// error always goes to /dev/null: clipboard tools leave an owner process
// behind that would keep any inherited pipe open, and whoever reads that pipe
// would wait for it. The tool gets no other descriptor of the host, default
// signal handling and a session of its own; the host's address space is not
// copied (posix_spawn). Its exit status comes through a pipe of our own, so
// the answer holds whether the host's SIGCHLD is defaulted, ignored, or
// handled by a handler that reaps every child. Past the time limit, or on an
// interrupt, the tool and whatever it started are killed.
tool_result tool_run(const tool_call& call);
