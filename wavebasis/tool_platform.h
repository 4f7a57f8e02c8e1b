// What the tool asks of the system beyond standard C++ (POSIX and Windows
// implementations beside this file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Bytes in the regular file open as `file`, or -1 when it is not a regular
// file (a pipe, a device) or its size cannot be had.
std::int64_t regular_file_bytes(std::FILE* file);

// Reads up to `bytes` bytes at `offset` of the regular file open as `file`
// into `buffer`, without moving the stream and without its buffer, so that
// several threads may read one file at once. Returns the bytes read, fewer
// only where the file ends, or -1 on an error.
std::int64_t read_file_at(std::FILE* file, std::int64_t offset, void* buffer, std::size_t bytes);

// Whether standard error is a terminal (a console on Windows) that a person
// watches, rather than a file or a pipe that a caller reads.
bool stderr_is_terminal();

// Columns of that terminal, or 0 when they cannot be had.
int terminal_columns();

// Writes `bytes` to standard error at once, past the C library's buffer: a
// signal handler may call it.
void write_stderr_now(const char* bytes, std::size_t size);
