// Wayland, through wl-clipboard. Without --type, wl-copy guesses the type from
// the content; text/plain makes it offer the text under every text type.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "clipboard_helpers.h"

namespace {
const char* const kPut[] = {"wl-copy", "--type", "text/plain", nullptr};
const char* const kList[] = {"wl-paste", "--list-types", nullptr};

// WAYLAND_DISPLAY counts only when its socket is there: a terminal session
// that outlived its desktop keeps the variable, and X11 may still work.
// The name is a path when absolute, else relative to XDG_RUNTIME_DIR, as
// libwayland resolves it.
bool SocketExists() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) return false;
  std::string path;
  if (name[0] != '/') {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir) return false;
    path = std::string(dir) + '/';
  }
  path += name;
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}
}  // namespace

const clipboard_helper kWaylandHelper = {SocketExists, kPut, nullptr, kList, nullptr};
