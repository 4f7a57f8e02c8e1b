// The POSIX clipboard layer below the tools: which types are text, how a tool
// is started, and what the layer does with no display at all.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "clipboard.h"
#include "subprocess.h"
#include "text_targets.h"

namespace {

TEST(TextTargetsTest, KnowsThePlainTextTypes) {
  struct Case { const char* name; bool text; };
  for (const Case c : {Case{"UTF8_STRING", true}, Case{"STRING", true}, Case{"TEXT", true},
                       Case{"COMPOUND_TEXT", true}, Case{"text/plain", true},
                       Case{"text/plain;charset=utf-8", true}, Case{"TARGETS", false},
                       Case{"text/html", false}, Case{"image/png", false},
                       Case{"text/plainish", false}, Case{"", false}, Case{"utf8_string", false}})
    EXPECT_EQ(is_text_target(c.name), c.text) << c.name;
  EXPECT_TRUE(listing_has_text("TARGETS\nimage/png\nUTF8_STRING\n"));
  EXPECT_TRUE(listing_has_text("text/plain;charset=utf-8\r\n"));
  EXPECT_FALSE(listing_has_text("TARGETS\nimage/png\n"));
  EXPECT_FALSE(listing_has_text(""));
}

std::string Sh() { return tool_find("sh"); }

tool_result RunSh(const char* script, const std::string& input = "", bool withInput = false,
                  int timeoutMs = 10000) {
  const std::string sh = Sh();
  const char* argv[] = {sh.c_str(), "-c", script, nullptr};
  return tool_run(argv, withInput ? input.c_str() : nullptr, input.size(), true, timeoutMs);
}

TEST(ToolRunTest, PassesInputAndCapturesOutput) {
  const std::string big(3 << 20, 'x');  // far more than a pipe holds
  const tool_result r = RunSh("wc -c", big, true);
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(std::stol(r.output), 3L << 20);
  EXPECT_EQ(RunSh("exit 3").exit_status, 3);
}

TEST(ToolRunTest, ChildInheritsOnlyItsThreeStandardDescriptors) {
  // The shell lists its own descriptors; an inherited one would keep some
  // pipe of the host open for as long as the owner process lives.
  const tool_result r = RunSh("ls /proc/$$/fd | tr '\\n' ' '", "", true);
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.output, "0 1 2 ");
}

TEST(ToolRunTest, AHungToolIsKilledAtTheTimeLimit) {
  const auto start = std::chrono::steady_clock::now();
  const tool_result r = RunSh("sleep 30", "", false, 300);
  EXPECT_FALSE(r.ran);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ToolRunTest, AToolThatStopsReadingDoesNotKillTheHost) {
  // Writing to a pipe nobody reads raises SIGPIPE, which would end the host.
  const tool_result r = RunSh("exit 0", std::string(8 << 20, 'y'), true);
  EXPECT_FALSE(r.ran);
}

TEST(ToolRunTest, FindsProgramsOnPathOnly) {
  EXPECT_FALSE(Sh().empty());
  EXPECT_EQ(tool_find("no-such-program-anywhere"), "");
}

TEST(NoDisplayTest, NoClipboardAndNoText) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(clipboard_put_text("x", 1), CLIPBOARD_NO_CLIPBOARD);
  int available = -1;
  EXPECT_EQ(clipboard_has_text(&available), CLIPBOARD_OK);
  EXPECT_EQ(available, 0);
  EXPECT_STREQ(clipboard_message(CLIPBOARD_NO_CLIPBOARD), "No clipboard is available.");
}

}  // namespace
