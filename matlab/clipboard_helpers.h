// Clipboard backends that work through helper programs, one table per
// helper. The helpers keep serving the selection after the call has returned, so
// the text outlives the call and the library itself.
#pragma once

struct clipboard_helper {
  bool (*present)();             // the helper's clipboard is there to be used
  const char* const* put;        // argv: takes the text on standard input
  const char* const* put_env;    // NAME=value entries for put; or null
  const char* const* list;       // argv: prints the offered targets one per line; or null
  const char* const* read;       // argv: prints the text, when there is no list
};

extern const clipboard_helper kWaylandHelper;      // wl-clipboard
extern const clipboard_helper kXclipHelper;        // xclip
extern const clipboard_helper kXselHelper;         // xsel
extern const clipboard_helper kPasteboardHelper;   // macOS: pbcopy and pbpaste

// The platform's helpers in the order of preference, null-terminated: the
// first whose clipboard is present and whose program is installed is used.
extern const clipboard_helper* const kClipboardHelpers[];
