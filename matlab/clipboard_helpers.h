// Clipboard backends that work through command-line tools, one table per
// tool. The tools keep serving the selection after the call has returned, so
// the text outlives the call and the library itself.
#pragma once

struct clipboard_tool {
  bool (*present)();             // the tool's clipboard is there to be used
  const char* const* put;        // argv: takes the text on standard input
  const char* const* put_env;    // NAME=value entries for put; or null
  const char* const* list;       // argv: prints the offered targets one per line; or null
  const char* const* read;       // argv: prints the text, when there is no list
};

extern const clipboard_tool kWaylandTool;      // wl-clipboard
extern const clipboard_tool kXclipTool;        // xclip
extern const clipboard_tool kXselTool;         // xsel
extern const clipboard_tool kPasteboardTool;   // macOS: pbcopy and pbpaste

// The platform's tools in the order of preference, null-terminated: the
// first whose clipboard is present and whose program is installed is used.
extern const clipboard_tool* const kClipboardTools[];
