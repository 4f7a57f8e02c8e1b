// The texts of the clipboard layer's failures, the same on every platform.
#include "clipboard.h"

const char* clipboard_message(clipboard_status status) {
  switch (status) {
    case CLIPBOARD_OK: return "";
    case CLIPBOARD_NO_CLIPBOARD: return "No clipboard is available.";
    case CLIPBOARD_NO_HELPER:
      return "No clipboard program found: install wl-clipboard (Wayland), or xclip or xsel (X11).";
    case CLIPBOARD_CANNOT_OPEN: return "Cannot open the clipboard.";
    case CLIPBOARD_INTERRUPTED: return "Interrupted.";
    case CLIPBOARD_CANNOT_PUT: break;
  }
  return "Cannot put text on the clipboard.";
}
