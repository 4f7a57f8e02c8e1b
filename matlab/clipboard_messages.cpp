// The texts of the clipboard layer's failures, the same on every platform.
#include "clipboard.h"

#include <cstdio>

// Turns a clipboard_status into the two strings the gateways pass to mexErrMsgIdAndTxt: a fixed
// message and an identifier built around the calling function's name. In both, the cannot-put
// failure doubles as the fallback for a value outside the enum.
const char* clipboard_message(clipboard_status status) {
  switch (status) {
    case CLIPBOARD_OK: return "";
    case CLIPBOARD_NO_CLIPBOARD: return "No clipboard is available.";
    case CLIPBOARD_NO_TOOL:
      return "No clipboard program found: install wl-clipboard (Wayland), or xclip or xsel (X11).";
    case CLIPBOARD_CANNOT_OPEN: return "Cannot open the clipboard.";
    case CLIPBOARD_INTERRUPTED: return "Interrupted.";
    case CLIPBOARD_CANNOT_PUT: break;
  }
  return "Cannot put text on the clipboard.";
}

const char* clipboard_identifier(const char* function, clipboard_status status) {
  // "boardput" with CLIPBOARD_NO_TOOL yields "boardput:noTool".
  const char* name = "cannotPut";
  switch (status) {
    case CLIPBOARD_OK: return "";
    case CLIPBOARD_NO_CLIPBOARD: name = "noClipboard"; break;
    case CLIPBOARD_NO_TOOL: name = "noTool"; break;
    case CLIPBOARD_CANNOT_OPEN: name = "cannotOpen"; break;
    case CLIPBOARD_INTERRUPTED: name = "interrupted"; break;
    case CLIPBOARD_CANNOT_PUT: break;
  }
  // Static storage keeps the returned pointer valid after return, one buffer per thread; snprintf
  // cuts anything past 63 characters.
  thread_local char id[64];
  std::snprintf(id, sizeof id, "%s:%s", function, name);
  return id;
}
