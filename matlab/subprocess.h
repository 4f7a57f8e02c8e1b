// Running a helper program (a clipboard tool) from inside a host process
// such as Octave, without the host inheriting its problems.
#pragma once

#include <cstddef>
#include <string>

struct tool_result {
  bool ran = false;       // started, and exited within the time limit
  int exit_status = -1;   // when it ran
  std::string output;     // its standard output, when asked for
};

// Full path of `program` found on PATH, or "" when it is not there.
std::string tool_find(const char* program);

// Runs argv (argv[0] a full path, null-terminated list) directly, without a
// shell. `input`, when not null, goes to its standard input through a pipe,
// else standard input is /dev/null. Standard output is captured when
// `capture_output`, else it goes to /dev/null, as standard error always does:
// clipboard tools leave an owner process behind that would keep any inherited
// pipe open, and whoever reads that pipe would wait for it. The child gets no
// other descriptor, a session of its own, and is always waited for; past
// `timeout_ms` it is killed.
tool_result tool_run(const char* const argv[], const char* input, std::size_t input_length,
                     bool capture_output, int timeout_ms);
