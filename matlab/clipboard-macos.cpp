// macOS, through pbcopy and pbpaste, which are always there. pbcopy reads its
// input in the encoding of the locale, so it is told that the text is UTF-8
// (what Octave holds, and what MATLAB's conversion gives in a UTF-8 locale).
// The pasteboard offers no type list on the command line: pbpaste prints the
// text, and its first byte is the evidence (empty text looks like none).
#include "clipboard_helpers.h"

namespace {
const char* const kPut[] = {"pbcopy", nullptr};
const char* const kPutEnv[] = {"LC_ALL=en_US.UTF-8", nullptr};
const char* const kRead[] = {"pbpaste", "-Prefer", "txt", nullptr};
bool Always() { return true; }
}  // namespace

const clipboard_helper kPasteboardHelper = {Always, kPut, kPutEnv, nullptr, kRead};
const clipboard_helper* const kClipboardHelpers[] = {&kPasteboardHelper, nullptr};
