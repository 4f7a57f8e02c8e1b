// The clipboard on Unix-like systems, through the command-line tools of the
// platform (kClipboardTools): the first whose clipboard is present and whose
// program is on PATH.
#include <string>

#include "clipboard.h"
#include "clipboard_helpers.h"
#include "subprocess.h"
#include "text_targets.h"

namespace {

// The one limit on each call: the tools answer in milliseconds, and more
// than a few hundred megabytes are taken within it, but an owner that never
// answers (stopped, say) or a display server that accepts and then hangs
// must not hold the host for long. Stated in the help files.
constexpr int kToolTimeoutMs = 2000;

// A target listing is short; anything beyond this is not one.
constexpr std::size_t kListingLimit = 1 << 20;

struct Choice {
  clipboard_status status;
  const clipboard_tool* tool;
};

Choice ChooseTool() {
  bool anyClipboard = false;
  for (const clipboard_tool* const* t = kClipboardTools; *t; ++t) {
    if (!(*t)->present()) continue;
    anyClipboard = true;
    if (!tool_find((*t)->put[0]).empty()) return {CLIPBOARD_OK, *t};
  }
  return {anyClipboard ? CLIPBOARD_NO_TOOL : CLIPBOARD_NO_CLIPBOARD, nullptr};
}

}  // namespace

clipboard_status clipboard_put_text(const char* text, std::size_t length) {
  const Choice choice = ChooseTool();
  if (choice.status != CLIPBOARD_OK) return choice.status;
  tool_call call;
  call.argv = choice.tool->put;
  call.env = choice.tool->put_env;
  call.input = text;
  call.input_length = length;
  call.timeout_ms = kToolTimeoutMs;
  const tool_result r = tool_run(call);
  if (!r.found) return CLIPBOARD_NO_TOOL;
  if (r.interrupted) return CLIPBOARD_INTERRUPTED;
  return r.ran && r.exit_status == 0 ? CLIPBOARD_OK : CLIPBOARD_CANNOT_PUT;
}

clipboard_status clipboard_has_text(int* available) {
  *available = 0;
  const Choice choice = ChooseTool();
  if (choice.status == CLIPBOARD_NO_CLIPBOARD) return CLIPBOARD_OK;  // no clipboard, no text
  if (choice.status != CLIPBOARD_OK) return choice.status;

  const clipboard_tool& tool = *choice.tool;
  tool_call call;
  call.argv = tool.list ? tool.list : tool.read;
  // Without a listing, a byte of text is the evidence: the tool is stopped
  // there rather than made to hand over the whole clipboard.
  call.output_limit = tool.list ? kListingLimit : 1;
  call.timeout_ms = kToolTimeoutMs;
  const tool_result r = tool_run(call);
  if (!r.found) return CLIPBOARD_NO_TOOL;
  if (r.interrupted) return CLIPBOARD_INTERRUPTED;
  if (!r.ran) return CLIPBOARD_CANNOT_OPEN;
  // A tool that finds no owner, or no such type, exits non-zero: no text.
  if (r.exit_status != 0) return CLIPBOARD_OK;
  *available = tool.list ? listing_has_text(r.output) : !r.output.empty();
  return CLIPBOARD_OK;
}
