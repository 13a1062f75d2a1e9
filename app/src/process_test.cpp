// Child processes: both output streams collected in full, exit statuses, missing programs.
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pictavor {
namespace {

// Exit status 3 also checks that a nonzero status still returns the full output rather than
// failing.
TEST(RunAndCapture, CollectsLargeOutputOnBothStreamsWithoutStalling) {
  // More than a pipe holds on each stream, written interleaved.
  const auto output = run_and_capture(
      {"sh", "-c", "i=0; while [ $i -lt 4000 ]; do echo out-$i; echo err-$i >&2; i=$((i+1)); done; exit 3"});
  ASSERT_TRUE(output);
  EXPECT_FALSE(output->exited_zero);
  EXPECT_TRUE(output->standard_output.starts_with("out-0\nout-1\n"));
  EXPECT_TRUE(output->standard_output.ends_with("out-3999\n"));
  EXPECT_TRUE(output->error_output.ends_with("err-3999\n"));
  // Counting newlines checks that no chunk of the error stream was lost between its first and last
  // lines.
  EXPECT_EQ(std::count(output->error_output.begin(), output->error_output.end(), '\n'), 4000);
}

// kill -9 ends the shell by a signal, so WIFEXITED is false and exited_zero stays false.
TEST(RunAndCapture, ReportsHowTheProgramEnded) {
  struct Case {
    const char* script;
    bool exited_zero;
  } cases[] = {
      {"exit 0", true},
      {"exit 1", false},
      {"kill -9 $$", false},
      // Standard input is empty, not the caller's.
      {"read line && exit 1 || exit 0", true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.script);
    const auto output = run_and_capture({"sh", "-c", test.script});
    ASSERT_TRUE(output);
    EXPECT_EQ(output->exited_zero, test.exited_zero);
  }
}

TEST(RunAndCapture, PassesArgumentsWithoutAShell) {
  // Each element reaches printf as one argument: the space, the command substitution, the glob and
  // the semicolon all come back literally.
  const auto output = run_and_capture({"printf", "%s|", "a b", "$(echo no)", "*", ";"});
  ASSERT_TRUE(output);
  EXPECT_EQ(output->standard_output, "a b|$(echo no)|*|;|");
}

TEST(Processes, MissingProgramFailsWithTheSystemText) {
  // Both functions turn a failed posix_spawnp into os_error_text. This is its text for ENOENT.
  const auto missing = std::unexpected(std::string("No such file or directory (os error 2)"));
  EXPECT_EQ(run_and_capture({"pictavor-no-such-program"}).error(), missing.error());
  EXPECT_EQ(spawn_detached({"pictavor-no-such-program", "x"}), missing);
}

}  // namespace
}  // namespace pictavor
