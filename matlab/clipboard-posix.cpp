// The clipboard on Unix-like systems, through the helper programs of the
// platform (kClipboardHelpers): the first whose clipboard is present and whose
// program is on PATH.
#include <string>

#include "clipboard.h"
#include "clipboard_helpers.h"
#include "subprocess.h"
#include "text_targets.h"

namespace {

// A target listing is short; anything beyond this is not one.
constexpr std::size_t kListingLimit = 1 << 20;

struct Choice {
  clipboard_status status;
  const clipboard_helper* helper;
};

Choice ChooseHelper() {
  bool anyClipboard = false;
  for (const clipboard_helper* const* t = kClipboardHelpers; *t; ++t) {
    if (!(*t)->present()) continue;
    anyClipboard = true;
    if (!helper_find((*t)->put[0]).empty()) return {CLIPBOARD_OK, *t};
  }
  return {anyClipboard ? CLIPBOARD_NO_HELPER : CLIPBOARD_NO_CLIPBOARD, nullptr};
}

}  // namespace

clipboard_status clipboard_put_text(const char* text, std::size_t length) {
  const Choice choice = ChooseHelper();
  if (choice.status != CLIPBOARD_OK) return choice.status;
  helper_call call;
  call.argv = choice.helper->put;
  call.env = choice.helper->put_env;
  call.input = text;
  call.input_length = length;
  const helper_result r = helper_run(call);
  if (!r.found) return CLIPBOARD_NO_HELPER;
  if (r.interrupted) return CLIPBOARD_INTERRUPTED;
  return r.ran && r.exit_status == 0 ? CLIPBOARD_OK : CLIPBOARD_CANNOT_PUT;
}

clipboard_status clipboard_has_text(int* available) {
  *available = 0;
  const Choice choice = ChooseHelper();
  if (choice.status == CLIPBOARD_NO_CLIPBOARD) return CLIPBOARD_OK;  // no clipboard, no text
  if (choice.status != CLIPBOARD_OK) return choice.status;

  const clipboard_helper& helper = *choice.helper;
  helper_call call;
  call.argv = helper.list ? helper.list : helper.read;
  // Without a listing, a byte of text is the evidence: the helper is stopped
  // there rather than made to hand over the whole clipboard.
  call.output_limit = helper.list ? kListingLimit : 1;
  const helper_result r = helper_run(call);
  if (!r.found) return CLIPBOARD_NO_HELPER;
  if (r.interrupted) return CLIPBOARD_INTERRUPTED;
  if (!r.ran) return CLIPBOARD_CANNOT_OPEN;
  // A helper that finds no owner, or no such type, exits non-zero: no text.
  if (r.exit_status != 0) return CLIPBOARD_OK;
  *available = helper.list ? listing_has_text(r.output) : !r.output.empty();
  return CLIPBOARD_OK;
}
