// What the tool asks of the system beyond standard C++ (POSIX and Windows
// implementations beside this file).
#pragma once

#include <cstdint>
#include <cstdio>

// Bytes in the regular file open as `file`, or -1 when it is not a regular
// file (a pipe, a device) or its size cannot be had.
std::int64_t regular_file_bytes(std::FILE* file);

// Whether standard error is a terminal (a console on Windows) that a person
// watches, rather than a file or a pipe that a caller reads.
bool stderr_is_terminal();
