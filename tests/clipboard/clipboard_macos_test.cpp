// The macOS backend, on Linux: pbcopy and pbpaste are stand-in scripts that
// record what they are given and play back what the pasteboard would hold.
// What this cannot show is how the real programs treat the text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "clipboard.h"

namespace {

class MacBackendTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/board-macos-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = std::getenv("PATH");
    setenv("PATH", (dir_ + ":" + path_).c_str(), 1);
    setenv("BOARD_STANDIN", dir_.c_str(), 1);
    // Neither display matters on macOS; a host locale that is not UTF-8 must
    // not reach pbcopy.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("LC_ALL", "C", 1);
    Tool("pbcopy",
         "printf '%s' \"$LC_ALL\" > \"$BOARD_STANDIN/locale\"\n"
         "cat > \"$BOARD_STANDIN/pasteboard\"\n");
    Tool("pbpaste",
         "printf '%s' \"$*\" > \"$BOARD_STANDIN/arguments\"\n"
         "[ -f \"$BOARD_STANDIN/pasteboard\" ] && cat \"$BOARD_STANDIN/pasteboard\"\n"
         "exit 0\n");
  }
  void TearDown() override {
    setenv("PATH", path_.c_str(), 1);
    unsetenv("BOARD_STANDIN");
    unsetenv("LC_ALL");
    for (const char* name : {"pbcopy", "pbpaste", "locale", "pasteboard", "arguments", "ended"})
      unlink((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }
  void Tool(const char* name, const std::string& body) {
    const std::string file = dir_ + "/" + name;
    std::ofstream(file) << "#!/bin/sh\n" << body;
    chmod(file.c_str(), 0755);
  }
  std::string Recorded(const char* name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Ended() { return access((dir_ + "/ended").c_str(), F_OK) == 0; }
  int Has(clipboard_status expected) {
    int available = -1;
    EXPECT_EQ(clipboard_has_text(&available), expected);
    return available;
  }
  std::string dir_, path_;
};

TEST_F(MacBackendTest, PutsTheBytesAsUtf8) {
  const std::string text = "Gr\xc3\xbc\xc3\x9f" "e, \xcf\x88 \xe2\x86\x92 \xe2\x88\x9e\nline 2";
  ASSERT_EQ(clipboard_put_text(text.data(), text.size()), CLIPBOARD_OK);
  EXPECT_EQ(Recorded("pasteboard"), text);
  EXPECT_EQ(Recorded("locale"), "en_US.UTF-8");
  EXPECT_NE(Has(CLIPBOARD_OK), 0);
  EXPECT_EQ(Recorded("arguments"), "-Prefer txt");

  const std::string big(4 << 20, 'b');  // more than a pipe holds
  ASSERT_EQ(clipboard_put_text(big.data(), big.size()), CLIPBOARD_OK);
  EXPECT_EQ(Recorded("pasteboard"), big);
}

TEST_F(MacBackendTest, NoTextWhenThePasteboardHasNone) {
  EXPECT_EQ(Has(CLIPBOARD_OK), 0);
  // pbpaste prints nothing for an empty text either: it reads as none.
  ASSERT_EQ(clipboard_put_text("", 0), CLIPBOARD_OK);
  EXPECT_EQ(Has(CLIPBOARD_OK), 0);
}

TEST_F(MacBackendTest, TheQueryStopsAfterOneByte) {
  // A pasteboard that never ends, and one whose program hangs after the
  // first byte: only stopping at that byte answers either.
  for (const char* pbpaste : {"exec yes\n", "printf x; exec sleep 30\n"}) {
    Tool("pbpaste", pbpaste);
    EXPECT_NE(Has(CLIPBOARD_OK), 0) << pbpaste;
  }
}

TEST_F(MacBackendTest, FailuresOfTheTools) {
  // A tool that hangs would end by itself only after 30 s, and then mark
  // that it did: no mark, and the call was ended by its limit.
  const std::string hangs = "sleep 30; : > \"$BOARD_STANDIN/ended\"\n";
  struct Case { const char* name; std::string pbcopy; clipboard_status status; };
  const std::string text(4 << 20, 't');
  for (const Case& c : {Case{"fails", "cat >/dev/null; exit 1\n", CLIPBOARD_CANNOT_PUT},
                        Case{"never reads", hangs, CLIPBOARD_CANNOT_PUT}}) {
    Tool("pbcopy", c.pbcopy);
    EXPECT_EQ(clipboard_put_text(text.data(), text.size()), c.status) << c.name;
    EXPECT_FALSE(Ended()) << c.name;
  }
  Tool("pbpaste", hangs);
  EXPECT_EQ(Has(CLIPBOARD_CANNOT_OPEN), 0);
  EXPECT_FALSE(Ended());

  setenv("PATH", path_.c_str(), 1);  // no pbcopy at all
  EXPECT_EQ(clipboard_put_text("x", 1), CLIPBOARD_NO_TOOL);
  EXPECT_EQ(Has(CLIPBOARD_NO_TOOL), 0);
}

}  // namespace
