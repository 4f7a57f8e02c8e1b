// Clipboard backends that work through a command-line tool, one table per
// tool. The tools keep serving the selection after the call has returned, so
// the text outlives the call and the library itself.
#pragma once

struct clipboard_tool {
  const char* display_variable;  // the backend applies when this is set
  const char* const* put;        // argv: takes the text on standard input
  const char* const* list;       // argv: prints the offered targets one per line; or null
  const char* const* read;       // argv: prints the text, when there is no list
};

extern const clipboard_tool kWaylandTool;  // wl-clipboard
extern const clipboard_tool kXclipTool;    // xclip
extern const clipboard_tool kXselTool;     // xsel
