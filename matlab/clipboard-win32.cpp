// The Windows clipboard, as plain text in CF_TEXT.
#include <windows.h>

#include <cstring>

#include "clipboard.h"

namespace {

// Another program often holds the clipboard for a moment (a clipboard
// manager reading what we just put there, say): retry for about half a second.
constexpr int kOpenAttempts = 50;
constexpr DWORD kOpenRetryMs = 10;

// With no owner window, EmptyClipboard leaves the clipboard ownerless and
// SetClipboardData is documented to fail, so the clipboard is opened by a
// hidden message-only window of our own. The predefined "STATIC" class needs
// no registration, so nothing outlives the call or the library.
HWND MakeOwner() {
  return CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

bool OpenWithRetry(HWND owner) {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (OpenClipboard(owner)) return true;
    Sleep(kOpenRetryMs);
  }
  return false;
}

// A movable block holding the text and its terminating zero.
HGLOBAL TextBlock(const char* text, std::size_t length) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, length + 1);
  if (!block) return nullptr;
  void* bytes = GlobalLock(block);
  if (!bytes) {
    GlobalFree(block);
    return nullptr;
  }
  std::memcpy(bytes, text, length);
  GlobalUnlock(block);
  return block;
}

}  // namespace

clipboard_status clipboard_put_text(const char* text, std::size_t length) {
  HGLOBAL block = TextBlock(text, length);
  if (!block) return CLIPBOARD_CANNOT_PUT;
  HWND owner = MakeOwner();
  if (!owner || !OpenWithRetry(owner)) {
    if (owner) DestroyWindow(owner);
    GlobalFree(block);
    return CLIPBOARD_CANNOT_OPEN;
  }
  // Once SetClipboardData succeeds the system owns the block; until then, and
  // when it fails, the block is still ours to free.
  const bool stored = EmptyClipboard() && SetClipboardData(CF_TEXT, block) != nullptr;
  CloseClipboard();
  DestroyWindow(owner);
  if (!stored) {
    GlobalFree(block);
    return CLIPBOARD_CANNOT_PUT;
  }
  return CLIPBOARD_OK;
}

clipboard_status clipboard_has_text(int* available) {
  *available = IsClipboardFormatAvailable(CF_TEXT);
  return CLIPBOARD_OK;
}
