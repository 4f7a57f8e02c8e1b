// clipboard_probe: drives the Windows clipboard backend from the command line,
// through the same two functions the MEX gateways call, and reads the
// clipboard back independently.
//
//   clipboard_probe put TEXT   put TEXT; on failure print the layer's message, exit 1
//   clipboard_probe has        print 1 when plain text is available, else 0
//   clipboard_probe get        print the CF_TEXT bytes as another program sees them
//   clipboard_probe hold       keep the clipboard open ("held" once open) until a
//                              line or the end of standard input
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clipboard.h"

namespace {

int Put(const char* text) {
  const clipboard_status s = clipboard_put_text(text, std::strlen(text));
  if (s == CLIPBOARD_OK) return 0;
  std::printf("%s\n", clipboard_message(s));
  return 1;
}

int Has() {
  int available = 0;
  clipboard_has_text(&available);
  std::printf("%d\n", available != 0);
  return 0;
}

int Get() {
  _setmode(_fileno(stdout), _O_BINARY);  // the bytes exactly, no CR added
  if (!OpenClipboard(nullptr)) return 2;
  int rc = 3;
  if (HANDLE h = GetClipboardData(CF_TEXT)) {
    if (const char* text = static_cast<const char*>(GlobalLock(h))) {
      std::fwrite(text, 1, std::strlen(text), stdout);
      GlobalUnlock(h);
      rc = 0;
    }
  }
  CloseClipboard();
  return rc;
}

int Hold() {
  if (!OpenClipboard(nullptr)) return 2;
  std::printf("held\n");
  std::fflush(stdout);
  for (int c = std::getchar(); c != EOF && c != '\n';) c = std::getchar();
  CloseClipboard();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "put") == 0) return Put(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "has") == 0) return Has();
  if (argc == 2 && std::strcmp(argv[1], "get") == 0) return Get();
  if (argc == 2 && std::strcmp(argv[1], "hold") == 0) return Hold();
  std::fputs("usage: clipboard_probe put TEXT | has | get | hold\n", stderr);
  return 2;
}
