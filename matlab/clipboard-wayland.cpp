// Wayland, through wl-clipboard. Without --type, wl-copy guesses the type from
// the content; text/plain makes it offer the text under every text type.
#include "clipboard_tools.h"

namespace {
const char* const kPut[] = {"wl-copy", "--type", "text/plain", nullptr};
const char* const kList[] = {"wl-paste", "--list-types", nullptr};
}  // namespace

const clipboard_tool kWaylandTool = {"WAYLAND_DISPLAY", kPut, kList, nullptr};
