// Replacing an output file whole: written to a new temporary file beside it
// and moved over it only once complete, so a failed run never leaves a
// half-written or emptied file behind.
#pragma once

#include <cstdio>
#include <string>

// Creates a new temporary file in the directory of `final_name`, open for
// writing in text mode, and stores its name in `temp_name`; null on failure.
std::FILE* OutputTempOpen(const char* final_name, std::string& temp_name);

// Moves the closed temporary file over `final_name`; false on failure.
bool OutputTempCommit(const std::string& temp_name, const char* final_name);
