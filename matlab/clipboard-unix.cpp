// The clipboard on Linux and other X11/Wayland systems: Wayland first when
// WAYLAND_DISPLAY is set, else X11 when DISPLAY is set.
#include <cstdlib>
#include <string>

#include "clipboard.h"
#include "clipboard_tools.h"
#include "subprocess.h"
#include "text_targets.h"

namespace {

// Generous: the tools answer in milliseconds, but a busy display server or a
// slow owner can take a while; a hung one must not hang the host.
constexpr int kToolTimeoutMs = 10000;

bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

struct Choice {
  clipboard_status status;
  const clipboard_tool* tool;
};

Choice ChooseTool() {
  static const clipboard_tool* const kOrder[] = {&kWaylandTool, &kXclipTool, &kXselTool};
  bool anyDisplay = false;
  for (const clipboard_tool* tool : kOrder) {
    if (!IsSet(tool->display_variable)) continue;
    anyDisplay = true;
    if (!tool_find(tool->put[0]).empty()) return {CLIPBOARD_OK, tool};
  }
  return {anyDisplay ? CLIPBOARD_NO_TOOL : CLIPBOARD_NO_CLIPBOARD, nullptr};
}

// argv with its program replaced by a full path found on PATH; empty if not found.
struct Command {
  std::string path;
  const char* argv[16] = {};
};

bool Resolve(const char* const* argv, Command& command) {
  command.path = tool_find(argv[0]);
  if (command.path.empty()) return false;
  command.argv[0] = command.path.c_str();
  for (int i = 1; argv[i] && i < 15; ++i) command.argv[i] = argv[i];
  return true;
}

}  // namespace

clipboard_status clipboard_put_text(const char* text, std::size_t length) {
  const Choice choice = ChooseTool();
  if (choice.status != CLIPBOARD_OK) return choice.status;
  Command put;
  if (!Resolve(choice.tool->put, put)) return CLIPBOARD_NO_TOOL;
  const tool_result r = tool_run(put.argv, text, length, false, kToolTimeoutMs);
  return r.ran && r.exit_status == 0 ? CLIPBOARD_OK : CLIPBOARD_CANNOT_PUT;
}

clipboard_status clipboard_has_text(int* available) {
  *available = 0;
  const Choice choice = ChooseTool();
  if (choice.status == CLIPBOARD_NO_CLIPBOARD) return CLIPBOARD_OK;  // no clipboard, no text
  if (choice.status != CLIPBOARD_OK) return choice.status;

  const clipboard_tool& tool = *choice.tool;
  Command query;
  if (!Resolve(tool.list ? tool.list : tool.read, query)) return CLIPBOARD_NO_TOOL;
  const tool_result r = tool_run(query.argv, nullptr, 0, true, kToolTimeoutMs);
  if (!r.ran) return CLIPBOARD_CANNOT_OPEN;
  // A tool that finds no owner, or no such type, exits non-zero: no text.
  if (r.exit_status != 0) return CLIPBOARD_OK;
  // Without a listing, a text that could be read is the only evidence.
  *available = tool.list ? listing_has_text(r.output) : !r.output.empty();
  return CLIPBOARD_OK;
}
