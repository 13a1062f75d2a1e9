/*
 * Runs read_image_metadata on JPEGs written with chosen EXIF tags, on TIFF-based NEF files built
 * tag by tag, and on broken or missing files. The tests cover which date tag wins, the sub-second
 * digits, the trimming of camera texts, that a 20 MB RAW is opened once and read only in small
 * part, and that every failure comes back as std::nullopt rather than an exception.
 */
#include "scan/image_metadata.h"

#include <gtest/gtest.h>

#include "card_io/card_fixtures.h"
#include "scan/scan_fixtures.h"

namespace pictavor {
namespace {

using namespace std::string_literals;
using testing::ExifTag;
using testing::ScopedTimeZone;
using testing::TempDir;
using testing::write_file;
using testing::write_jpeg;

// A POSIX TZ rule with daylight saving, so any conversion through the reading computer's zone
// would shift the expected wall-clock times.
constexpr char kEasternTime[] = "EST5EDT,M3.2.0,M11.1.0";

// `digits` is how many sub-second digits were written and `nanosecond` their value: "042" gives
// 42000000 with 3 digits, "5" gives 500000000 with 1.
LocalDateTime at(int year, int month, int day, int hour, int minute, int second, std::uint32_t nanosecond = 0,
                 int digits = 0) {
  return LocalDateTime{year, month, day, hour, minute, second, nanosecond, digits};
}

TEST(ReadImageMetadata, ReadsTheFirstDateTagAndTheCameraTexts) {
  // The date is the wall-clock time at the photo's own offset: nothing depends on the zone
  // of the computer reading it.
  const ScopedTimeZone zone(kEasternTime);
  TempDir dir;
  struct Case {
    const char* label;
    std::vector<ExifTag> tags;
    // The second case takes SubSecTimeDigitized "5", not the Original "9", because sub-seconds
    // follow the date tag chosen. In the third, Make "   " cleans to nothing, so make stays empty.
    std::optional<CaptureMetadata> expected;
  } cases[] = {
      {"original date with offset, sub-seconds, NUL-padded texts",
       {{"Exif.Photo.DateTimeOriginal", "2024:07:14 18:32:05"},
        {"Exif.Photo.OffsetTimeOriginal", "+02:00"},
        {"Exif.Photo.SubSecTimeOriginal", "042"},
        {"Exif.Photo.DateTimeDigitized", "2024:07:14 18:32:06"},
        {"Exif.Image.DateTime", "2024:07:15 09:00:00"},
        {"Exif.Image.Make", "Canon\0\0   "s},
        {"Exif.Image.Model", " Canon EOS R5 "},
        {"Exif.Photo.LensModel", "RF24-70mm F2.8 L IS USM\0"s}},
       CaptureMetadata{"Canon", "Canon EOS R5", "RF24-70mm F2.8 L IS USM", at(2024, 7, 14, 18, 32, 5, 42000000, 3)}},
      {"digitized date with its own sub-seconds",
       {{"Exif.Photo.DateTimeDigitized", "2024:07:14 18:32:06"},
        {"Exif.Photo.SubSecTimeOriginal", "9"},
        {"Exif.Photo.SubSecTimeDigitized", "5"},
        {"Exif.Image.DateTime", "2024:07:15 09:00:00"}},
       CaptureMetadata{{}, {}, {}, at(2024, 7, 14, 18, 32, 6, 500000000, 1)}},
      {"an unparseable original date and a number-typed digitized date are skipped",
       {{"Exif.Photo.DateTimeOriginal", "    :  :     :  :  "},
        {"Exif.Photo.DateTimeDigitized", "", true},
        {"Exif.Image.DateTime", "2024:07:15 09:00:00"},
        {"Exif.Photo.SubSecTime", "12"},
        {"Exif.Image.Make", "   "}},
       CaptureMetadata{{}, {}, {}, at(2024, 7, 15, 9, 0, 0, 120000000, 2)}},
      {"no date: the texts go too",
       {{"Exif.Image.Make", "NIKON CORPORATION"}, {"Exif.Image.Model", "NIKON Z 6_2"}},
       std::nullopt},
      {"no EXIF at all", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case rewrites the same file, so each read sees only that case's tags.
    const auto path = dir / "IMG.JPG";
    write_jpeg(path, c.tags);
    EXPECT_EQ(read_image_metadata(path), c.expected);
  }
}

// Standard TIFF tag numbers: 271 Make, 272 Model, 306 DateTime, 36867 DateTimeOriginal, 42036
// LensModel. The expected time is the 36867 value, 18:32:05, not 306's 18:32:09.
TEST(ReadImageMetadata, ReadsTiffBasedRawFiles) {
  TempDir dir;
  testing::TiffFile file;
  file.ifd0 = {testing::tiff_text(271, "NIKON CORPORATION"), testing::tiff_text(272, "NIKON Z 6_2"),
               testing::tiff_text(306, "2024:07:14 18:32:09")};
  file.exif = {testing::tiff_text(36867, "2024:07:14 18:32:05"), testing::tiff_text(42036, "NIKKOR Z 24-70mm f/4 S")};
  write_file(dir / "DSC_0042.NEF", testing::build_tiff(file));
  EXPECT_EQ(read_image_metadata(dir / "DSC_0042.NEF"),
            (CaptureMetadata{"NIKON CORPORATION", "NIKON Z 6_2", "NIKKOR Z 24-70mm f/4 S", at(2024, 7, 14, 18, 32, 5)}));
}

TEST(ReadImageMetadata, OpensARawOnceAndReadsItsTagsNotItsPreviewsOrSensorData) {
  TempDir dir;
  // 20 MB as a camera writes it: tags, a 1.5 MB JPEG preview in a SubIFD, a thumbnail in
  // IFD1, the sensor data at the end.
  testing::TiffBuilder tiff;
  const size_t ifd0 = tiff.ifd(), exif = tiff.ifd(), sub = tiff.ifd(), ifd1 = tiff.ifd();
  // Both areas start with the JPEG start-of-image marker, so a reader that followed the links
  // would find real-looking previews to copy.
  const size_t preview = tiff.area("\xFF\xD8" + testing::pattern(1'500'000, 1));
  const size_t thumbnail = tiff.area("\xFF\xD8" + testing::pattern(20'000, 2));
  const size_t sensor = tiff.hole(18'500'000);
  tiff.text(ifd0, 271, "NIKON CORPORATION");
  tiff.text(ifd0, 272, "NIKON Z 6_2");
  tiff.text(ifd0, 306, "2024:07:14 18:32:09");
  // 273 and 279 are StripOffsets and StripByteCounts, pointing IFD0 at the 18.5 MB sensor hole.
  tiff.link_area(ifd0, 273, 279, sensor);
  // 330 is SubIFDs and 34665 the Exif IFD pointer; the preview is reachable only through the
  // SubIFD.
  tiff.link_ifd(ifd0, 330, sub);
  tiff.link_ifd(ifd0, 34665, exif);
  tiff.text(exif, 36867, "2024:07:14 18:32:05");
  // 37521 is SubSecTimeOriginal: "25" becomes 250000000 ns with 2 digits in `expected`.
  tiff.text(exif, 37521, "25");
  tiff.text(exif, 42036, "NIKKOR Z 24-70mm f/4 S");
  tiff.blob(exif, 37500, testing::pattern(60'000, 3));  // the maker note
  tiff.number(sub, 259, 3, 6);
  // 513 and 514 give the embedded JPEG's offset and length.
  tiff.link_area(sub, 513, 514, preview);
  tiff.number(ifd1, 259, 3, 6);
  tiff.link_area(ifd1, 513, 514, thumbnail);
  tiff.next(ifd0, ifd1);
  tiff.write(dir / "DSC_0043.NEF");
  // Guards the byte limit below: without a file this large, reading it whole could still pass.
  ASSERT_GT(std::filesystem::file_size(dir / "DSC_0043.NEF"), 20'000'000u);
  const CaptureMetadata expected{"NIKON CORPORATION", "NIKON Z 6_2", "NIKKOR Z 24-70mm f/4 S",
                                 at(2024, 7, 14, 18, 32, 5, 250'000'000, 2)};

  const std::uint64_t opens = CardFile::opens();
  EXPECT_EQ(read_image_metadata(dir / "DSC_0043.NEF"), expected);
  // The path overload must open the file exactly once, counted process-wide by CardFile::opens.
  EXPECT_EQ(CardFile::opens(), opens + 1);

  Result<CardFile> file = CardFile::open(dir / "DSC_0043.NEF");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(read_image_metadata(*file), expected);
  // Under 256 KiB of a file over 20 MB. The 1.5 MB preview alone is larger, so reading it would
  // fail this.
  EXPECT_LT(file->bytes_read(), 256u * 1024);
}

TEST(ReadImageMetadata, BrokenFilesYieldNothing) {
  TempDir dir;
  write_jpeg(dir / "good.jpg", {{"Exif.Photo.DateTimeOriginal", "2024:07:14 18:32:05"}});
  const std::string good = testing::read_file(dir / "good.jpg");
  std::string app1_too_long = good;
  // Byte 4 is the high byte of the APP1 segment length after FF D8 FF E1, so 0x7F claims at least
  // 0x7F00 bytes.
  app1_too_long[4] = '\x7F';  // APP1 length far beyond the file
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty.jpg", ""},
      {"cut.jpg", good.substr(0, 40)},
      {"long_app1.jpg", app1_too_long},
      {"noise.CR3", "\x00\x00\x00\x18" "ftypcrx \xFF\xFF\xFF\xFF moov garbage"s},
      {"noise.HEIC", "\x00\x00\x00\x01" "ftypheic\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s},
      {"text.tif", "II*\0\xFF\xFF\xFF\x7F"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.name, c.bytes);
    EXPECT_EQ(read_image_metadata(dir / c.name), std::nullopt);
  }
  // A file that does not exist fails at CardFile::open and also yields nothing.
  EXPECT_EQ(read_image_metadata(dir / "missing.jpg"), std::nullopt);
}

}  // namespace
}  // namespace pictavor
