/*
 * Tests read_tiff_tags by writing TIFF byte images, built from TiffFile descriptions, into a
 * temporary directory and comparing the TiffTags read back. camera_file gives a full IFD0 and EXIF
 * IFD in either byte order, and most tests alter a copy of it. Table-driven cases, labelled
 * through SCOPED_TRACE, cover which date tag wins, padding and blank texts, entries that replace
 * earlier ones, the 256-byte text and 512-entry limits, and damaged or foreign files. Those must
 * give every field absent, or just what can still be read.
 */
#include "scan/tiff_tags.h"

#include <gtest/gtest.h>

#include "scan/scan_fixtures.h"

namespace pictavor {
namespace {

using namespace std::string_literals;
using testing::build_tiff;
using testing::TempDir;
using testing::tiff_text;
using testing::TiffEntry;
using testing::TiffFile;
using testing::write_file;

// Tag numbers from the TIFF and EXIF tables; kLens counts only when it sits in the EXIF IFD, as
// the "replaced" case shows.
constexpr std::uint16_t kMake = 271, kModel = 272, kDateTime = 306, kDateTimeOriginal = 36867, kLens = 42036;

// DateTime in IFD0 ends in second 05 and DateTimeOriginal in the EXIF IFD in second 00, so a
// result's seconds show which of the two date tags was used.
TiffFile camera_file(bool little_endian) {
  TiffFile file;
  file.little_endian = little_endian;
  file.ifd0 = {tiff_text(kMake, "Canon"), tiff_text(kModel, "Canon EOS R5"),
               tiff_text(kDateTime, "2023:01:02 03:04:05")};
  file.exif = {tiff_text(kDateTimeOriginal, "2023:01:02 03:04:00"), tiff_text(kLens, "RF24-70mm F2.8 L IS USM")};
  return file;
}

// What camera_file gives in either byte order: second 0 comes from DateTimeOriginal, which wins
// over DateTime's 5.
const TiffTags kCameraTags{LocalDateTime{2023, 1, 2, 3, 4, 0}, "Canon", "Canon EOS R5", "RF24-70mm F2.8 L IS USM"};

class ReadTiffTags : public ::testing::Test {
 protected:
  // Every call overwrites the same IMG.NEF, so the cases of one test run one after another on a
  // single file.
  TiffTags read(const std::string& bytes) {
    write_file(dir_ / "IMG.NEF", bytes);
    return read_tiff_tags(dir_ / "IMG.NEF");
  }
  TempDir dir_;
};

// Both orders must give identical tags, so every 16- and 32-bit field is read in the order the
// header names.
TEST_F(ReadTiffTags, ReadsBothByteOrders) {
  EXPECT_EQ(read(build_tiff(camera_file(true))), kCameraTags);
  EXPECT_EQ(read(build_tiff(camera_file(false))), kCameraTags);
}

TEST_F(ReadTiffTags, FollowsTheTagRules) {
  TiffFile only_date_time;
  only_date_time.ifd0 = {tiff_text(kDateTime, "2023:01:02 03:04:05")};
  // A second DateTime, written with slashes, follows the valid one; because later entries replace
  // earlier ones, the failed parse clears the date instead of keeping the first.
  TiffFile later_date_fails = only_date_time;
  later_date_fails.ifd0.push_back(tiff_text(kDateTime, "2023/01/02 03:04:05"));
  TiffFile bad_original = camera_file(true);
  // Month 13 makes DateTimeOriginal fail, so the date falls back to IFD0's DateTime with second 5.
  bad_original.exif[0] = tiff_text(kDateTimeOriginal, "2023:13:02 03:04:00");
  TiffFile slashes = camera_file(true);
  // Index 2 is camera_file's DateTime; clearing the EXIF IFD also drops DateTimeOriginal and the
  // lens, leaving no date that parses.
  slashes.ifd0[2] = tiff_text(kDateTime, "2023/01/02 03:04:05");
  slashes.exif.clear();
  TiffFile padded;
  // The s suffix keeps the embedded NULs in the std::string; a plain literal would end at the
  // first NUL.
  padded.ifd0 = {{kMake, "Canon\0\0   \0"s}, {kModel, "     "}};
  TiffFile replaced;
  replaced.ifd0 = {tiff_text(kMake, "Canon"), tiff_text(kModel, "EOS"), tiff_text(kMake, "Nikon"),
                   {kModel, "Pen\0"s}, tiff_text(kLens, "not read from IFD0")};
  TiffFile magic_zero = camera_file(false);
  magic_zero.magic = 0;

  struct Case {
    const char* label;
    TiffFile file;
    TiffTags expected;
  } cases[] = {
      {"DateTime alone", only_date_time, {LocalDateTime{2023, 1, 2, 3, 4, 5}, {}, {}, {}}},
      {"a later DateTime that fails clears the date", later_date_fails, {}},
      {"an unparseable DateTimeOriginal leaves DateTime",
       bad_original,
       {LocalDateTime{2023, 1, 2, 3, 4, 5}, "Canon", "Canon EOS R5", "RF24-70mm F2.8 L IS USM"}},
      {"no date, texts kept", slashes, {std::nullopt, "Canon", "Canon EOS R5", {}}},
      {"NUL and space padding; a blank model is absent", padded, {std::nullopt, "Canon", {}, {}}},
      // The 4-byte model sits in the value field itself; LensModel counts only in the EXIF IFD.
      {"later entries replace earlier ones", replaced, {std::nullopt, "Nikon", "Pen", {}}},
      {"the magic number plays no part", magic_zero, kCameraTags},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(read(build_tiff(c.file)), c.expected);
  }
}

TEST_F(ReadTiffTags, CutsTextsAt256Bytes) {
  TiffFile file;
  file.exif = {tiff_text(kLens, std::string(300, 'x')), tiff_text(kDateTimeOriginal, "2023:01:02 03:04:00")};
  EXPECT_EQ(read(build_tiff(file)).lens, std::string(256, 'x'));
}

// 512 filler entries put Make in position 513, past the limit, so it is absent; erasing one filler
// moves it to position 512 and it is read.
TEST_F(ReadTiffTags, ReadsAtMost512Entries) {
  TiffFile file;
  for (int i = 0; i < 512; ++i) file.ifd0.push_back({1, "ab"});
  file.ifd0.push_back(tiff_text(kMake, "Late"));
  EXPECT_EQ(read(build_tiff(file)).make, std::nullopt);
  file.ifd0.erase(file.ifd0.begin());
  EXPECT_EQ(read(build_tiff(file)).make, "Late");
}

TEST_F(ReadTiffTags, HostileFilesYieldNothingOrWhatCanBeRead) {
  const std::string good = build_tiff(camera_file(true));
  TiffFile ifd0_past_end = camera_file(true);
  ifd0_past_end.ifd0_offset = 0xFFFFFFF0;
  TiffFile exif_loops_to_ifd0 = camera_file(true);
  // Offset 8 points back at IFD0; read a second time as the EXIF IFD, it holds no DateTimeOriginal
  // or lens, so the result is IFD0's alone.
  exif_loops_to_ifd0.exif_offset = 8;
  TiffFile exif_past_end = camera_file(true);
  exif_past_end.exif_offset = 0x7FFFFFFF;
  TiffFile text_past_end = camera_file(true);
  // Make's value offset points past the end and Model's count is huge, so both texts are lost
  // while the date and lens stay.
  text_past_end.ifd0[0].value_field = 0xFFFFFFFF;
  text_past_end.ifd0[1].count = 0xFFFFFFFF;  // reads 256 bytes, which run past the end
  TiffFile count_past_end = camera_file(false);
  // 0xFFFF entries are more than both the limit and the file hold; the real entries are still
  // read, so every tag comes back.
  count_past_end.ifd0_count = 0xFFFF;
  std::string bad_order = good;
  // The two byte-order bytes no longer match, which rejects the file even though all else is
  // intact.
  bad_order[1] = 'M';

  struct Case {
    const char* label;
    std::string bytes;
    TiffTags expected;
  } cases[] = {
      {"empty file", "", {}},
      {"shorter than the header", good.substr(0, 7), {}},
      {"mixed byte order marks", bad_order, {}},
      {"not TIFF at all", "\xFF\xD8\xFF\xE0 JFIF and more bytes", {}},
      {"IFD0 past the end", build_tiff(ifd0_past_end), {}},
      {"EXIF pointer back to IFD0",
       build_tiff(exif_loops_to_ifd0),
       {LocalDateTime{2023, 1, 2, 3, 4, 5}, "Canon", "Canon EOS R5", {}}},
      {"EXIF pointer past the end",
       build_tiff(exif_past_end),
       {LocalDateTime{2023, 1, 2, 3, 4, 5}, "Canon", "Canon EOS R5", {}}},
      {"texts past the end", build_tiff(text_past_end),
       {LocalDateTime{2023, 1, 2, 3, 4, 0}, {}, {}, "RF24-70mm F2.8 L IS USM"}},
      {"entry count past the end", build_tiff(count_past_end), kCameraTags},
      {"file cut inside IFD0", good.substr(0, 8 + 2 + 12 + 5),
       {}},  // the Make's value lies beyond the cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(read(c.bytes), c.expected);
  }
}

TEST_F(ReadTiffTags, MissingFileYieldsNothing) { EXPECT_EQ(read_tiff_tags(dir_ / "missing.NEF"), TiffTags{}); }

}  // namespace
}  // namespace pictavor
