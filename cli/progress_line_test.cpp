/*
 * Tests terminal_safe and progress_line from tables of cases, each run under SCOPED_TRACE so that
 * a failure names its case. The progress helper fixes the file counts at 1 of 2, so only the byte
 * amounts, the name and the width vary between calls.
 */
#include "progress_line.h"

#include <gtest/gtest.h>

namespace pictavor::cli {
namespace {

TEST(TerminalSafe, EscapesEveryControlAndEveryByteThatIsNotUtf8) {
  struct Case {
    const char* name;
    std::string input;
    std::string shown;
  } cases[] = {
      {"plain", "IMG_0001.JPG", "IMG_0001.JPG"},
      {"accents kept", "\xC3\xA9t\xC3\xA9.jpg", "\xC3\xA9t\xC3\xA9.jpg"},
      {"retitle and clear", "\x1b]0;owned\x07\x1b[2J.jpg", "\\x1b]0;owned\\x07\\x1b[2J.jpg"},
      {"line controls", "a\rb\nc\td\x7f", "a\\x0db\\x0ac\\x09d\\x7f"},
      {"C1 control as UTF-8", "a\xC2\x9B" "2J", "a\\u009b2J"},
      {"8-bit CSI alone", "a\x9b" "2J", "a\\x9b2J"},
      {"cut sequence", "a\xE2\x82", "a\\xe2\\x82"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal_safe(c.input), c.shown);
  }
}

ImportProgress progress(std::uint64_t done_bytes, std::uint64_t total_bytes, std::string current) {
  return ImportProgress{.done_files = 1, .total_files = 2, .done_bytes = done_bytes, .total_bytes = total_bytes,
                        .current = std::move(current)};
}

// The bar has 24 cells, filled as done * 24 / total. For 500 of 1000 that is 12 '#'. For
// UINT64_MAX of 1, done is first clamped to 1, so 1/1 * 24 = 24. A total of 0 takes the separate
// full-bar branch rather than dividing by zero.
TEST(ProgressLine, FillsTheBarByBytesAndClampsBytesAboveTheTotal) {
  struct Case {
    const char* name;
    std::uint64_t done;
    std::uint64_t total;
    std::string bar;
  } cases[] = {
      {"nothing yet", 0, 1000, "[........................]"},
      {"half", 500, 1000, "[############............]"},
      {"all", 1000, 1000, "[########################]"},
      {"a file grew after the plan", 5000, 1000, "[########################]"},
      {"far beyond", UINT64_MAX, 1, "[########################]"},
      {"nothing to copy", 0, 0, "[########################]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = progress_line(progress(c.done, c.total, "/card/IMG_1.JPG"), false, 200);
    EXPECT_EQ(line.substr(0, c.bar.size()), c.bar) << line;
    EXPECT_TRUE(line.ends_with("  IMG_1.JPG")) << line;
  }
  // 1 << 20 bytes is below 1 GB, so it takes the one-decimal MB format, "1.0 MB". The bar gets 1/4
  // of 24 = 6 cells.
  EXPECT_EQ(progress_line(progress(1 << 20, 4 << 20, "/card/a.jpg"), false, 200),
            "[######..................] 1/2 files  1.0 MB / 4.0 MB  a.jpg");
  EXPECT_EQ(progress_line(progress(0, 0, "/card/a.jpg"), true, 200),
            "[########################] 1/2 files  0.0 MB / 0.0 MB  (stopping after this photo) a.jpg");
}

TEST(ProgressLine, ShowsTheNameEscapedAndCutsOnlyBetweenCharacters) {
  const std::string line = progress_line(progress(0, 10, "/card/\x1b[2J\x1b]0;x\x07.jpg"), false, 200);
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  EXPECT_EQ(line.find('\x07'), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("\\x1b[2J\\x1b]0;x\\x07.jpg")) << line;

  // "é" is two bytes: a width that falls between them drops the whole character.
  const std::string full = progress_line(progress(0, 10, "/card/\xC3\xA9\xC3\xA9"), false, 200);
  // A width of full.size() - 1 lands on the continuation byte of the last "é". The cut backs off
  // one byte to that character's lead byte, so both of its bytes are dropped.
  const std::string cut = progress_line(progress(0, 10, "/card/\xC3\xA9\xC3\xA9"), false, full.size() - 1);
  EXPECT_EQ(cut, full.substr(0, full.size() - 2));
  // A width of 5 cuts inside the ASCII bar itself, leaving "[" and four dots with nothing to back
  // off.
  EXPECT_EQ(progress_line(progress(0, 10, "/card/a.jpg"), false, 5), "[....");
}

}  // namespace
}  // namespace pictavor::cli
