/*
 * Matches target names exactly, case included, and tries a listing line by line until one matches.
 */
#include "text_targets.h"

#include <sstream>

bool is_text_target(const std::string& name) {
  static const char* const kTargets[] = {"UTF8_STRING", "STRING", "TEXT", "COMPOUND_TEXT",
                                         "text/plain"};
  for (const char* t : kTargets)
    if (name == t) return true;
  // The semicolon is the eleventh character, so "text/plainish" fails there; a shorter name simply
  // compares unequal.
  return name.compare(0, 11, "text/plain;") == 0;
}

bool listing_has_text(const std::string& listing) {
  std::istringstream lines(listing);
  // Line ends are trimmed because "STRING\r" would fail the exact match.
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (is_text_target(line)) return true;
  }
  return false;
}
