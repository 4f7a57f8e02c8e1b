// X11, through xclip, else xsel. Both fork an owner process that serves the
// CLIPBOARD selection until another program takes it.
#include "clipboard_tools.h"

namespace {
// UTF8_STRING: the text is the host's bytes, UTF-8 in Octave.
const char* const kXclipPut[] = {"xclip", "-selection", "clipboard", "-target", "UTF8_STRING", "-in", nullptr};
const char* const kXclipList[] = {"xclip", "-selection", "clipboard", "-out", "-target", "TARGETS", nullptr};
const char* const kXselPut[] = {"xsel", "--clipboard", "--input", nullptr};
const char* const kXselRead[] = {"xsel", "--clipboard", "--output", nullptr};
}  // namespace

const clipboard_tool kXclipTool = {"DISPLAY", kXclipPut, kXclipList, nullptr};
const clipboard_tool kXselTool = {"DISPLAY", kXselPut, nullptr, kXselRead};
