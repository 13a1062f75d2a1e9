/*
 * Tests for display_relative and build_summary, each table-driven or built from a hand-made
 * RunResult and Config. The helper action() builds a FileAction from an outcome, a source and an
 * optional destination, and each test sets any further fields directly. The tests check that paths
 * are compared by whole components, how the folder to show is picked, every counter, the exact
 * error line format, and the order and content of report rows.
 */
#include "import/summary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pictavor {
namespace {

namespace fs = std::filesystem;

// Only outcome, source and destination are set. Fields such as removed, digest, size, wanted,
// reason, message and cause keep their defaults unless a test sets them afterwards.
FileAction action(ActionOutcome outcome, fs::path src, std::optional<fs::path> dst) {
  FileAction result;
  result.outcome = outcome;
  result.src = std::move(src);
  result.dst = std::move(dst);
  return result;
}

TEST(DisplayRelative, ComparesWholeComponents) {
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> root;
    std::string expected;
  };
  // "/Lib2" must not count as lying below "/Lib". The backslash case differs by platform because
  // only Windows treats it as a separator. The invalid byte 0xFF is expected back as U+FFFD.
  const Case cases[] = {
      {"below the root", "/Lib/2024/07/14/a.jpg", "/Lib", "2024/07/14/a.jpg"},
      {"root with a trailing separator", "/Lib/a.jpg", "/Lib/", "a.jpg"},
      {"text prefix is not a parent", "/Lib2/a.jpg", "/Lib", "/Lib2/a.jpg"},
      {"outside the root", "/Other/a.jpg", "/Lib", "/Other/a.jpg"},
      {"no root", "/Lib/a.jpg", std::nullopt, "/Lib/a.jpg"},
#ifdef _WIN32
      {"backslash is a separator", "/Lib/a\\b.jpg", "/Lib", "a/b.jpg"},
#else
      {"backslash is part of the name", "/Lib/a\\b.jpg", "/Lib", "a\\b.jpg"},
#endif
      {"invalid UTF-8", "/Lib/\xFF.jpg", "/Lib", "\xEF\xBF\xBD.jpg"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE names the failing case, because all cases share one EXPECT_EQ.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(display_relative(c.path, c.root), c.expected);
  }
}

TEST(BuildSummary, FolderIsTheDeepestCommonFolderInsideTheLibrary) {
  struct Case {
    const char* name;
    std::vector<std::optional<fs::path>> destinations;
    std::optional<std::string> root;
    std::string expected;
  };
  // Tracing "two months": the candidate /Lib/2024/07/14 climbs to /Lib/2024, which is a prefix of
  // /Lib/2024/08/01. "a sibling sharing a text prefix" yields /Lib2, which is outside /Lib, so the
  // configured /Lib is shown.
  const Case cases[] = {
      {"two days of one month", {"/Lib/2024/07/14/a.jpg", "/Lib/2024/07/15/b.jpg"}, "/Lib", "/Lib/2024/07"},
      {"two months", {"/Lib/2024/07/14/a.jpg", "/Lib/2024/08/01/b.jpg"}, "/Lib", "/Lib/2024"},
      {"one day", {"/Lib/2024/07/14/a.jpg", std::nullopt, "/Lib/2024/07/14/b.jpg"}, "/Lib", "/Lib/2024/07/14"},
      {"a destination outside the library", {"/Lib/2024/07/14/a.jpg", "/Elsewhere/b.jpg"}, "/Lib", "/Lib"},
      {"a sibling sharing a text prefix", {"/Lib2/a.jpg"}, "/Lib", "/Lib"},
      {"no destination at all", {std::nullopt}, "/Lib", "/Lib"},
      {"nothing imported", {}, "/Lib", "/Lib"},
      {"no library set", {"/Lib/2024/a.jpg"}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An action with a destination is made copied and one without is made existing. The folder
    // only looks at destinations, so the outcome itself does not change the result here.
    RunResult result;
    for (const auto& dst : c.destinations)
      result.actions.push_back(action(dst ? ActionOutcome::copied : ActionOutcome::existing, "/Card/x.jpg", dst));
    Config config;
    config.destination = c.root;
    EXPECT_EQ(build_summary(result, config).folder, c.expected);
  }
}

// One action of each outcome, three sidecars, excluded and ignored files, and a cancelled run.
// Every counter is checked, then every report row in order.
TEST(BuildSummary, CountsErrorLinesAndRows) {
  RunResult result;
  result.actions.push_back(action(ActionOutcome::copied, "/Card/DCIM/IMG_1.CR3", "/Lib/2024/A.CR3"));
  result.actions.back().removed = true;
  result.actions.back().digest = 0xfedcba9876543210ull;
  result.actions.back().size = 25000000;
  result.actions.push_back(action(ActionOutcome::renamed, "/Card/DCIM/IMG_2.CR3", "/Lib/2024/B_1.CR3"));
  result.actions.back().wanted = "/Lib/2024/B.CR3";
  result.actions.back().reason = ConflictReason::different_content;
  result.actions.push_back(action(ActionOutcome::error, "/Card/DCIM/IMG_3.CR2", std::nullopt));
  result.actions.back().message = "checksum mismatch";
  result.actions.back().cause = ErrorCause::verify_failed;
  result.actions.back().size = 12;
  result.actions.push_back(action(ActionOutcome::identical, "/Card/DCIM/IMG_4.JPG", "/Lib/2024/D.JPG"));
  result.actions.back().removed = true;
  result.actions.push_back(action(ActionOutcome::existing, "/Card/DCIM/IMG_4.xmp", std::nullopt));
  result.actions.push_back(action(ActionOutcome::overwritten, "/Card/DCIM/IMG_5.CR3", "/Lib/2024/E.CR3"));
  result.sidecars = {{"/Lib/2024/A.xmp", SidecarOutcome::created},
                     {"/Lib/2024/B_1.xmp", SidecarOutcome::skipped},
                     {"/Lib/2024/E.xmp", SidecarOutcome::too_large}};
  result.keywords_written = 1;
  result.keywords_skipped = 2;
  result.excluded = {"/Card/DCIM/CLIP.MP4"};
  result.ignored = {"/Card/notes.txt", "/Card/DCIM/x.db"};
  result.cancelled = true;
  Config config;
  config.source = "/Card";
  config.destination = "/Lib";

  const ImportSummary summary = build_summary(result, config);

  EXPECT_EQ(summary.copied, 1u);
  EXPECT_EQ(summary.renamed, 1u);
  EXPECT_EQ(summary.overwritten, 1u);
  EXPECT_EQ(summary.skipped_identical, 1u);
  EXPECT_EQ(summary.skipped_existing, 1u);
  // IMG_1 (copied) and IMG_4.JPG (identical) are both marked removed, so the count is 2 across
  // different outcomes.
  EXPECT_EQ(summary.removed, 2u);
  EXPECT_EQ(summary.ignored, 2u);
  EXPECT_EQ(summary.excluded, 1u);
  EXPECT_EQ(summary.keywords_written, 1u);
  EXPECT_EQ(summary.keywords_updated, 0u);
  EXPECT_EQ(summary.keywords_skipped, 2u);
  EXPECT_TRUE(summary.cancelled);
  EXPECT_EQ(summary.errors, std::vector<std::string>{"/Card/DCIM/IMG_3.CR2 \u2014 checksum mismatch"});
  // Every destination's folder is /Lib/2024, so that is the deepest common folder inside /Lib.
  EXPECT_EQ(summary.folder, "/Lib/2024");

  // Sidecar rows have an empty src and their dst relative to /Lib. Only the too_large sidecar has
  // a detail. The error row keeps its size of 12 but gets no destination.
  const std::vector<ReportRow> expected = {
      {"copied", "DCIM/IMG_1.CR3", "2024/A.CR3", true, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       0xfedcba9876543210ull, 25000000},
      {"renamed", "DCIM/IMG_2.CR3", "2024/B_1.CR3", false, std::nullopt, ConflictReason::different_content,
       "2024/B.CR3", std::nullopt, std::nullopt, std::nullopt},
      {"error", "DCIM/IMG_3.CR2", std::nullopt, false, "checksum mismatch", std::nullopt, std::nullopt,
       ErrorCause::verify_failed, std::nullopt, 12},
      {"identical", "DCIM/IMG_4.JPG", "2024/D.JPG", true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"existing", "DCIM/IMG_4.xmp", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"overwritten", "DCIM/IMG_5.CR3", "2024/E.CR3", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"xmp_created", "", "2024/A.xmp", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"xmp_skipped", "", "2024/B_1.xmp", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"xmp_skipped", "", "2024/E.xmp", false, "sidecar larger than 16 MB, left unread", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"excluded", "DCIM/CLIP.MP4", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"ignored", "notes.txt", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"ignored", "DCIM/x.db", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  // ASSERT rather than EXPECT, so the indexed loop below never reads past the end of summary.rows.
  ASSERT_EQ(summary.rows.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].status + " row " + std::to_string(i));
    EXPECT_EQ(summary.rows[i], expected[i]);
  }
}

// The action has a reason but no wanted name, so the row must show neither.
TEST(BuildSummary, ReasonIsShownOnlyWithWanted) {
  RunResult result;
  result.actions.push_back(action(ActionOutcome::copied, "/Card/a.jpg", "/Lib/a.jpg"));
  result.actions.back().reason = ConflictReason::name_exists;
  Config config;
  config.destination = "/Lib";
  const ImportSummary summary = build_summary(result, config);
  EXPECT_EQ(summary.rows[0].reason, std::nullopt);
  EXPECT_EQ(summary.rows[0].wanted, std::nullopt);
}

}  // namespace
}  // namespace pictavor
