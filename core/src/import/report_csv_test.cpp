/*
 * Tests the CSV text and the writing of it: which source fields get quoted, one line per row with
 * every column filled or empty, a header-only report for no rows, and write_report_csv replacing
 * an older file with no temporary left and failing in a missing folder without creating it.
 */
#include "import/report_csv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "text.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Sets only status and source, so every other column comes out as an empty field.
ReportRow row(std::string status, std::string src) {
  ReportRow out;
  out.status = std::move(status);
  out.src = std::move(src);
  return out;
}

TEST(ReportCsv, QuotesOnlyWhatMustBeQuoted) {
  struct Case {
    const char* name;
    std::string src;
    std::string field;  // as it must appear in the source column
  };
  // Each case puts its text in the source column of a single row and checks that column alone.
  const Case cases[] = {
      {"plain", "DCIM/IMG_0001.JPG", "DCIM/IMG_0001.JPG"},
      {"comma", "a,b.JPG", "\"a,b.JPG\""},
      {"quotation marks doubled", "say \"cheese\".JPG", "\"say \"\"cheese\"\".JPG\""},
      {"line feed", "two\nlines.JPG", "\"two\nlines.JPG\""},
      {"carriage return", "a\rb.JPG", "\"a\rb.JPG\""},
      {"non-ASCII kept as UTF-8", "Été/été 日本.JPG", "Été/été 日本.JPG"},
      {"invalid UTF-8 made lossy", "bad\xff.JPG", "bad\uFFFD.JPG"},
      {"spaces and semicolons need no quotes", " a;b ", " a;b "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportSummary summary;
    summary.rows = {row("ignored", c.src)};
    // After the source come four empty fields: destination, size, xxh3 and detail.
    EXPECT_EQ(report_csv(summary), "status,source,destination,size,xxh3,detail\r\nignored," + c.field + ",,,,\r\n");
  }
}

TEST(ReportCsv, OneLinePerRowWithEveryColumn) {
  ImportSummary summary;
  ReportRow copied = row("copied", "DCIM/100/IMG_1.CR3");
  copied.dst = "2024/07/14/IMG_1.CR3";
  copied.size = 25000000;
  // Expected as 16 lowercase hex digits with the leading zero kept.
  copied.xxh3 = 0x0123456789abcdefull;
  copied.detail = "the drive did not keep the photo's date";
  ReportRow failed = row("error", "DCIM/100/IMG_2.CR3");
  failed.detail = "No space left on device (os error 28)";
  // The cause has no column, and the expected line shows it is not written.
  failed.cause = ErrorCause::destination_full;
  failed.size = 7;
  // No source is set, so this row's source field comes out empty.
  ReportRow sidecar;
  sidecar.status = "xmp_created";
  sidecar.dst = "2024/07/14/IMG_1.xmp";
  summary.rows = {copied, failed, sidecar, row("excluded", "DCIM/100/CLIP.MP4")};
  EXPECT_EQ(report_csv(summary),
            "status,source,destination,size,xxh3,detail\r\n"
            "copied,DCIM/100/IMG_1.CR3,2024/07/14/IMG_1.CR3,25000000,0123456789abcdef,"
            "the drive did not keep the photo's date\r\n"
            "error,DCIM/100/IMG_2.CR3,,7,,No space left on device (os error 28)\r\n"
            "xmp_created,,2024/07/14/IMG_1.xmp,,,\r\n"
            "excluded,DCIM/100/CLIP.MP4,,,,\r\n");
  // An empty summary still yields the header line.
  EXPECT_EQ(report_csv(ImportSummary{}), "status,source,destination,size,xxh3,detail\r\n");
}

TEST(WriteReportCsv, ReplacesTheFileAndLeavesNothingElse) {
  TempDir dir;
  ImportSummary summary;
  summary.rows = {row("copied", "a,b.JPG")};
  // The older content is longer, so a write in place would leave its tail; the expected text
  // proves the file was replaced.
  write_file(dir / "reports/report.csv", "an older report that is longer than the new one");
  ASSERT_TRUE(write_report_csv(summary, dir / "reports/report.csv"));
  EXPECT_EQ(read_file(dir / "reports/report.csv"), report_csv(summary));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "reports")) names.push_back(entry.path().filename().string());
  // Only report.csv remains, so the temporary was renamed away and not left behind.
  EXPECT_EQ(names, std::vector<std::string>{"report.csv"});

  // Creating the temporary fails in the missing folder with ENOENT, and the folder is not created
  // on the way.
  auto missing = write_report_csv(summary, dir / "no such folder/report.csv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
  EXPECT_FALSE(fs::exists(dir / "no such folder"));
}

}  // namespace
}  // namespace pictavor
