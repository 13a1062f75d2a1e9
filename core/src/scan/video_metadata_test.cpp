/*
 * Tests the ISO date-time parser, the conversion to local wall-clock time and read_video_metadata.
 * The parser and conversion run on plain strings, the conversion under a ScopedTimeZone set to
 * fixed POSIX rules, so results do not depend on the machine's zone. The reader tests build sample
 * videos with ffmpeg, skipping when it is absent, with chosen metadata tags. They then check make,
 * model and converted creation time, and that each read opens exactly one CardFile. Zero dates,
 * untagged files, and broken, playlist-like or foreign files must give nothing in every zone.
 */
#include "scan/video_metadata.h"

#include <gtest/gtest.h>

#include "scan/scan_fixtures.h"

namespace pictavor {
namespace {

using namespace std::string_literals;
using testing::ScopedTimeZone;
using testing::TempDir;
using testing::write_file;
using testing::write_video;

// POSIX TZ rule strings carry their own offsets: here one hour east in winter and two in summer,
// and for kEasternTime five and four hours west.
constexpr char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr char kEasternTime[] = "EST5EDT,M3.2.0,M11.1.0";

// Defaults give whole seconds with no fraction digits; the tests check subsecond_digits on its
// own, so that count stays under test whatever LocalDateTime's equality compares.
LocalDateTime at(int year, int month, int day, int hour, int minute, int second, std::uint32_t nanosecond = 0,
                 int digits = 0) {
  return LocalDateTime{year, month, day, hour, minute, second, nanosecond, digits};
}

// ".000000" keeps six digits with nanosecond 0, "-0430" gives -16200 seconds, "+02" takes no
// minutes, and ten fraction digits keep the first nine; a bare ".", a one-digit offset hour,
// trailing words or an impossible date all fail.
TEST(ParseIsoDateTime, ReadsTheFormsContainersWrite) {
  struct Case {
    const char* text;
    std::optional<LocalDateTime> date_time;
    std::optional<int> offset;
  } cases[] = {
      {"2024-07-14T16:32:05.000000Z", at(2024, 7, 14, 16, 32, 5, 0, 6), 0},
      {"2024-07-14T16:32:05Z", at(2024, 7, 14, 16, 32, 5), 0},
      {"2024-07-14 16:32:05", at(2024, 7, 14, 16, 32, 5), std::nullopt},
      {"2024-07-14T18:32:05.25+02:00", at(2024, 7, 14, 18, 32, 5, 250000000, 2), 7200},
      {"2024-07-14T12:02:05-0430", at(2024, 7, 14, 12, 2, 5), -(4 * 3600 + 30 * 60)},
      {"2024-07-14T18:32:05+02", at(2024, 7, 14, 18, 32, 5), 7200},
      {"2024-07-14T16:32:05.1234567891Z", at(2024, 7, 14, 16, 32, 5, 123456789, 9), 0},
      {"2024-02-30T16:32:05Z", std::nullopt, std::nullopt},
      {"2024-07-14T16:32:05.Z", std::nullopt, std::nullopt},
      {"2024-07-14T16:32:05+2:00", std::nullopt, std::nullopt},
      {"2024-07-14T16:32:05Z trailing", std::nullopt, std::nullopt},
      {"Mon Jul 14 16:32:05 2024", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<ZonedDateTime> parsed = parse_iso_date_time(c.text);
    // ASSERT stops the case here, so *c.date_time below is dereferenced only when a value is
    // expected.
    ASSERT_EQ(parsed.has_value(), c.date_time.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->date_time, *c.date_time);
    EXPECT_EQ(parsed->date_time.subsecond_digits, c.date_time->subsecond_digits);
    EXPECT_EQ(parsed->utc_offset_seconds, c.offset);
  }
}

// "2024-01-01T02:00:00.5Z" in eastern winter time goes back five hours into the previous day and
// year, keeping the one-digit half second, while ".000000" loses its six digits because the
// fraction is zero.
TEST(LocalCreationTime, ConvertsInstantsWithTheZoneRulesOfThatInstant) {
  struct Case {
    const char* zone;
    const char* text;
    LocalDateTime expected;
  } cases[] = {
      {kCentralEurope, "2024-07-14T16:32:05Z", at(2024, 7, 14, 18, 32, 5)},
      {kEasternTime, "2024-07-14T16:32:05Z", at(2024, 7, 14, 12, 32, 5)},
      {kCentralEurope, "2024-01-14T16:32:05Z", at(2024, 1, 14, 17, 32, 5)},      // winter time
      {kCentralEurope, "2024-07-14T18:32:05+02:00", at(2024, 7, 14, 18, 32, 5)},
      {kEasternTime, "2024-07-14T16:32:05", at(2024, 7, 14, 16, 32, 5)},         // no zone: as written
      {kEasternTime, "2024-01-01T02:00:00.5Z", at(2023, 12, 31, 21, 0, 0, 500000000, 1)},
      {kEasternTime, "2024-07-14T16:32:05.000000Z", at(2024, 7, 14, 12, 32, 5, 0, 0)},  // ".000000" dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.text);
    // Built inside the loop, so each case's conversion runs under that case's zone alone.
    const ScopedTimeZone zone(c.zone);
    // Every text in this table parses, so the optional is dereferenced unchecked.
    const std::optional<LocalDateTime> local = local_creation_time(*parse_iso_date_time(c.text));
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(*local, c.expected);
    EXPECT_EQ(local->subsecond_digits, c.expected.subsecond_digits);
  }
}

class ReadVideoMetadata : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sample videos are made by ffmpeg, so without it these tests skip instead of failing.
    if (!testing::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed: cannot build the sample videos";
  }
  TempDir dir_;
};

TEST_F(ReadVideoMetadata, ReadsCreationTimeMakeAndModel) {
  const auto mov = dir_ / "MVI_0001.MOV";
  const auto mp4 = dir_ / "clip.mp4";
  ASSERT_TRUE(write_video(mov, {"creation_time=2024-07-14T16:32:05Z", "make=Apple", "model=iPhone 15 Pro"}));
  // The trailing space in "Apple " must be cleaned away, and these QuickTime keys must be found as
  // the plain keys are in the MOV file.
  ASSERT_TRUE(write_video(mp4, {"creation_time=2024-07-14T16:32:05Z", "com.apple.quicktime.make=Apple ",
                                "com.apple.quicktime.model=iPhone 15"}));
  struct Case {
    const char* zone;
    std::filesystem::path path;
    CaptureMetadata expected;
  } cases[] = {
      {kCentralEurope, mov, {"Apple", "iPhone 15 Pro", {}, at(2024, 7, 14, 18, 32, 5)}},
      {kEasternTime, mov, {"Apple", "iPhone 15 Pro", {}, at(2024, 7, 14, 12, 32, 5)}},
      {kEasternTime, mp4, {"Apple", "iPhone 15", {}, at(2024, 7, 14, 12, 32, 5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.path.filename().string());
    const ScopedTimeZone zone(c.zone);
    // CardFile::opens counts opens process-wide; the difference of one shows that libavformat
    // reads through the descriptor the path overload opened and opens no file of its own.
    const std::uint64_t opens = CardFile::opens();
    EXPECT_EQ(read_video_metadata(c.path), c.expected);
    EXPECT_EQ(CardFile::opens(), opens + 1) << "the container is read through one descriptor";
  }
}

// In central Europe the epoch converts to 01:00 and would pass a check made only after conversion;
// eastern time turns it into 1969. All three zones must refuse it, as well as the 1904 date and a
// file with no creation_time.
TEST_F(ReadVideoMetadata, ZeroDatesCountAsAbsentInEveryZone) {
  ASSERT_TRUE(write_video(dir_ / "epoch.mp4", {"creation_time=1970-01-01T00:00:00Z", "make=GoPro"}));
  ASSERT_TRUE(write_video(dir_ / "quicktime_zero.mov", {"creation_time=1904-01-01T00:00:00Z"}));
  ASSERT_TRUE(write_video(dir_ / "untagged.mov", {}));
  for (const char* zone_rule : {"UTC0", kCentralEurope, kEasternTime}) {
    const ScopedTimeZone zone(zone_rule);
    for (const char* name : {"epoch.mp4", "quicktime_zero.mov", "untagged.mov"}) {
      SCOPED_TRACE(std::string(zone_rule) + " " + name);
      EXPECT_EQ(read_video_metadata(dir_ / name), std::nullopt);
    }
  }
}

// Each case is written under a video file name, yet cut, malformed, playlist, concat-list or JPEG
// content must give nothing, as must a missing file.
TEST_F(ReadVideoMetadata, BrokenOrForeignFilesYieldNothing) {
  ASSERT_TRUE(write_video(dir_ / "whole.mov", {"creation_time=2024-07-14T16:32:05Z"}));
  const std::string whole = testing::read_file(dir_ / "whole.mov");
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty.mp4", ""},
      {"cut.mov", whole.substr(0, 40)},
      {"noise.mkv", "\x1A\x45\xDF\xA3\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF garbage"s},
      {"huge_atom.mp4", "\xFF\xFF\xFF\xFF" "moov\x00\x00\x00\x08mvhd"s},
      // Playlist and list formats that would open further files are refused outright.
      {"playlist.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nwhole.mov\n#EXT-X-ENDLIST\n"},
      {"list.mov", "ffconcat version 1.0\nfile whole.mov\n"},
      {"still.mp4", testing::tiny_jpeg()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_ / c.name, c.bytes);
    EXPECT_EQ(read_video_metadata(dir_ / c.name), std::nullopt);
  }
  EXPECT_EQ(read_video_metadata(dir_ / "missing.mov"), std::nullopt);
}

}  // namespace
}  // namespace pictavor
