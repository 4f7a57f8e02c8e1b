// The system clipboard, as the two MATLAB functions need it.
//
// The caller (a MEX gateway) has checked its arguments and owns the text; the
// backend owns everything platform-specific: which clipboard, how to reach
// it, and who keeps serving the text once the call has returned. Exactly one
// backend is linked into each library, chosen by the build.
#pragma once

#include <cstddef>

enum clipboard_status {
  CLIPBOARD_OK,
  CLIPBOARD_NO_CLIPBOARD,   // no display server to hold a clipboard
  CLIPBOARD_NO_TOOL,        // a display, but no program to reach its clipboard
  CLIPBOARD_CANNOT_OPEN,    // another program held the clipboard, or did not answer, in time
  CLIPBOARD_CANNOT_PUT,     // the text could not be stored or handed over
  CLIPBOARD_INTERRUPTED,    // a signal to stop the host (Ctrl-C) ended the wait
};

// Replaces the clipboard's contents with `length` bytes of plain text (no zero
// byte among them). The text stays on the clipboard after the call returns.
clipboard_status clipboard_put_text(const char* text, std::size_t length);

// Sets *available to non-zero when the clipboard offers plain text, else 0.
// With no clipboard at all that is a 0, not a failure.
clipboard_status clipboard_has_text(int* available);

// The fixed text that reports a failed status.
const char* clipboard_message(clipboard_status status);

// The error identifier of a failure of `function` ("boardput",
// "boardhasstr"): "function:name", the name the same on every platform.
// Valid until the next call from the same thread.
const char* clipboard_identifier(const char* function, clipboard_status status);
