// X11, through xclip, else xsel. Both fork an owner process that serves the
// CLIPBOARD selection until another program takes it.
#include <cstdlib>

#include "clipboard_helpers.h"

namespace {
// UTF8_STRING: the text is the host's bytes, UTF-8 in Octave.
const char* const kXclipPut[] = {"xclip", "-selection", "clipboard", "-target", "UTF8_STRING", "-in", nullptr};
const char* const kXclipList[] = {"xclip", "-selection", "clipboard", "-out", "-target", "TARGETS", nullptr};
const char* const kXselPut[] = {"xsel", "--clipboard", "--input", nullptr};
const char* const kXselRead[] = {"xsel", "--clipboard", "--output", nullptr};

// DISPLAY may name a remote or forwarded server (localhost:10.0), so only
// its being set is checked.
bool DisplaySet() {
  const char* value = std::getenv("DISPLAY");
  return value && *value;
}
}  // namespace

const clipboard_helper kXclipHelper = {DisplaySet, kXclipPut, nullptr, kXclipList, nullptr};
const clipboard_helper kXselHelper = {DisplaySet, kXselPut, nullptr, nullptr, kXselRead};
