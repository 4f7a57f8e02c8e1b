// Linux and the BSDs: Wayland when its socket is there, else X11 when
// DISPLAY is set (xclip, else xsel). A Wayland desktop without wl-clipboard
// usually runs Xwayland, so the X11 helpers are tried next.
#include "clipboard_helpers.h"

const clipboard_helper* const kClipboardHelpers[] = {&kWaylandHelper, &kXclipHelper, &kXselHelper, nullptr};
