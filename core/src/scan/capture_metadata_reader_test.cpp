/*
 * Checks the file-time choice and the capture-metadata reader against files written on the fly
 * into a temporary folder: real JPEGs, hand-built TIFFs, damaged or crafted containers, sidecars,
 * links and, when ffmpeg is present, videos. The fixture pins the time zone and stamps each file
 * it makes with one known modification instant. Any reading that falls back to the file times must
 * therefore equal kModifiedLocal. Tests go through read_capture_metadata one path at a time,
 * through read_capture_metadata_each for ordered batches, and through plan_import to see a failure
 * note reach a group.
 */
#include "scan/capture_metadata_reader.h"

#include <gtest/gtest.h>

#include "scan/hostile_fixtures.h"
#include "scan/import_plan.h"
#include "scan/scan_fixtures.h"

namespace pictavor {
namespace {

using namespace std::string_literals;
using testing::ScopedTimeZone;
using testing::set_modified;
using testing::TempDir;
using testing::tiff_text;
using testing::TiffFile;
using testing::write_file;

constexpr char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";
// 2021-03-04 05:06:07 UTC, 06:06:07 in Central European winter time.
constexpr std::time_t kModifiedInstant = 1614834367;
const LocalDateTime kModifiedLocal{2021, 3, 4, 6, 6, 7};

LocalDateTime at(int year, int month, int day, int hour, int minute, int second) {
  return LocalDateTime{year, month, day, hour, minute, second};
}

// Each case drops one time or both; with neither, the result must be `now`, whichever fallback is
// chosen.
TEST(FallbackDate, PrefersTheChosenTimeThenTheOtherThenNow) {
  const LocalDateTime created = at(2020, 1, 1, 0, 0, 0);
  const LocalDateTime modified = at(2021, 1, 1, 0, 0, 0);
  const LocalDateTime now = at(2024, 1, 1, 0, 0, 0);
  struct Case {
    const char* label;
    FileTimes times;
    DateFallback fallback;
    LocalDateTime expected;
  } cases[] = {
      {"created_then_modified, both", {created, modified}, DateFallback::created_then_modified, created},
      {"created, both", {created, modified}, DateFallback::created, created},
      {"modified, both", {created, modified}, DateFallback::modified, modified},
      {"created, none created", {std::nullopt, modified}, DateFallback::created, modified},
      {"modified, none modified", {created, std::nullopt}, DateFallback::modified, created},
      {"created_then_modified, neither", {}, DateFallback::created_then_modified, now},
      {"modified, neither", {}, DateFallback::modified, now},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(fallback_date(c.times, c.fallback, now), c.expected);
  }
}

class ReadCaptureMetadata : public ::testing::Test {
 protected:
  // Writes the file with a known modification time.
  std::filesystem::path make(const char* name, const std::string& bytes) {
    const auto path = dir_ / name;
    write_file(path, bytes);
    // Stamped after writing, because the write itself sets the modification time to the present.
    set_modified(path, kModifiedInstant);
    return path;
  }
  CaptureReading reading(const std::filesystem::path& path) {
    // Every fixture read uses the modified fallback, so a file-time date is always the stamped
    // modification time and never a birth time the file system may keep.
    const Result<CaptureReading> result = read_capture_metadata(path, DateFallback::modified, worker_);
    EXPECT_TRUE(result.has_value()) << result.error();
    // On failure the expectation above is marked failed, but an empty reading is still returned so
    // the calling test goes on and reports its own mismatch.
    return result.value_or(CaptureReading{});
  }
  CaptureMetadata read(const std::filesystem::path& path) { return reading(path).metadata; }

  // Declared first, so the zone is set before any file is stamped and is undone only after the
  // folder and worker are gone; kModifiedLocal holds only in this zone.
  ScopedTimeZone zone_{kCentralEurope};
  TempDir dir_;
  MetadataWorker worker_;
};

TEST_F(ReadCaptureMetadata, TakesEachSourceInTurn) {
  TiffFile camera;
  camera.magic = 0;  // Exiv2 does not take this for TIFF; the own reader does
  camera.ifd0 = {tiff_text(271, "Canon"), tiff_text(272, "Canon EOS 5D"), tiff_text(306, "2023:01:02 03:04:05")};
  camera.exif = {tiff_text(36867, "2023:01:02 03:04:00"), tiff_text(42036, "EF50mm f/1.8")};
  // Copy with a slash-separated date and no EXIF directory: the own reader finds no date, so the
  // record keeps the first two texts, loses the third text that lived in the EXIF directory, and
  // takes the file time.
  TiffFile slashed_date = camera;
  slashed_date.ifd0[2] = tiff_text(306, "2023/01/02 03:04:05");
  slashed_date.exif.clear();

  testing::write_jpeg(dir_ / "exif.jpg", {{"Exif.Photo.DateTimeOriginal", "2024:07:14 18:32:05"},
                                          {"Exif.Image.Make", "FUJIFILM"}});
  testing::write_jpeg(dir_ / "make_only.jpg", {{"Exif.Image.Make", "FUJIFILM"}});
  // write_jpeg does not go through make, so this file is stamped by hand; exif.jpg needs no stamp
  // because its date comes from Exiv2.
  set_modified(dir_ / "make_only.jpg", kModifiedInstant);

  struct Case {
    const char* label;
    std::filesystem::path path;
    CaptureMetadata expected;
  } cases[] = {
      {"Exiv2 finds the date", dir_ / "exif.jpg", {"FUJIFILM", {}, {}, at(2024, 7, 14, 18, 32, 5)}},
      {"no EXIF date: the reader's make is dropped", dir_ / "make_only.jpg", {{}, {}, {}, kModifiedLocal}},
      {"own TIFF reader: DateTimeOriginal wins",
       make("IMG_0001.CR2", testing::build_tiff(camera)),
       {"Canon", "Canon EOS 5D", "EF50mm f/1.8", at(2023, 1, 2, 3, 4, 0)}},
      {"own TIFF reader without a date keeps its texts",
       make("IMG_0002.CR2", testing::build_tiff(slashed_date)),
       {"Canon", "Canon EOS 5D", {}, kModifiedLocal}},
      {"sidecars are never opened", make("IMG_0001.xmp", testing::build_tiff(camera)), {{}, {}, {}, kModifiedLocal}},
      {"unsupported content", make("notes.jpg", "just text"), {{}, {}, {}, kModifiedLocal}},
  };
  // The first TIFF case expects the EXIF directory's 03:04:00 over the first directory's 03:04:05;
  // the make-only case shows Exiv2's make is dropped when it brings no date, leaving just the file
  // time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(read(c.path), c.expected);
  }
}

TEST_F(ReadCaptureMetadata, HostileFilesFallBackToTheFileTimes) {
  // ifd0_count claims 0xFFFF entries although one is written; the file must still read without
  // error.
  TiffFile looping;
  looping.ifd0 = {tiff_text(306, "2023:01:02 03:04:05")};
  looping.exif = {tiff_text(36867, "bad")};
  looping.exif_offset = 8;
  looping.ifd0_count = 0xFFFF;
  looping.ifd0[0].value_field = 0xFFFFFFF0;
  // Empty, header-only, truncated and filler files of several kinds; every one must read without
  // error and carry only the stamped file time.
  const std::vector<std::pair<const char*, std::string>> files = {
      {"empty.jpg", ""},
      {"empty.mov", ""},
      {"empty.NEF", ""},
      {"header_only.NEF", "MM\0*"s},
      {"loop.DNG", testing::build_tiff(looping)},
      {"truncated.jpg", testing::tiny_jpeg().substr(0, 20)},
      {"noise.mp4", std::string(4096, '\x5A')},
      {"noise.CR3", "\x00\x00\x00\x10" "ftypcrx \x00\x00\x00\x00\xFF\xFF\xFF\xFF" "uuid"s},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read(make(name, bytes)), (CaptureMetadata{{}, {}, {}, kModifiedLocal}));
  }
}

// Files that once made the plan spin forever or take gigabytes: each now ends within a
// bound and is dated by its file time; where the reader failed, the reading says why.
TEST_F(ReadCaptureMetadata, CraftedFilesEndInBoundedTimeAtTheirFileTime) {
  // The same nested content is written under a .HEIC and a .JPG name, and only the .HEIC name is
  // expected to give a memory note.
  const std::string nested = testing::nested_ipco_boxes(20000);
  const auto packet = make("packet.jpg", testing::xpacket_head());
  // 64 << 20 is 67108864 bytes, 64 MiB, made by extending the short head; the resize moves the
  // modification time, so the file is stamped again after it.
  std::filesystem::resize_file(packet, std::uint64_t{64} << 20);  // sparse
  set_modified(packet, kModifiedInstant);
  struct Case {
    std::filesystem::path path;
    bool memory_note;
  } cases[] = {
      {make("nested.HEIC", nested), true},
      {make("nested.JPG", nested), false},
      {make("avi.JPG", testing::avi_head()), false},
      {make("quicktime.JPG", testing::damaged_quicktime()), false},
      {packet, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().native());
    const auto start = std::chrono::steady_clock::now();
    const CaptureReading found = reading(c.path);
    // Each case must end within 4 seconds of wall time, however the reader gave up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(found.metadata, (CaptureMetadata{{}, {}, {}, kModifiedLocal}));
#if !defined(__SANITIZE_ADDRESS__)  // no address-space limit under AddressSanitizer
    // Of the five, only the nested HEIC is expected to carry a note; the others end with no note
    // though no date was found.
    if (c.memory_note)
      EXPECT_EQ(found.note, "reading its metadata needed more than 256 MiB of memory");
    else
      EXPECT_EQ(found.note, std::nullopt);
#endif
  }
}

TEST_F(ReadCaptureMetadata, ThePlanKeepsTheReasonOnTheGroup) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "no address-space limit under AddressSanitizer";
#endif
  std::filesystem::create_directories(dir_ / "CARD");
  testing::write_jpeg(dir_ / "CARD" / "good.jpg", {{"Exif.Photo.DateTimeOriginal", "2024:07:14 18:32:05"}});
  write_file(dir_ / "CARD" / "nested.HEIC", testing::nested_ipco_boxes(20000));
  set_modified(dir_ / "CARD" / "nested.HEIC", kModifiedInstant);
  Config config;
  config.source = (dir_ / "CARD").native();
  config.destination = (dir_ / "Library").native();
  config.date_fallback = DateFallback::modified;
  const auto plan = plan_import(config);
  ASSERT_TRUE(plan.has_value()) << plan.error().text();
  ASSERT_EQ(plan->groups.size(), 2u);
  // nested.HEIC is expected first even though "good" sorts before it by stem, and its group keeps
  // the reader's memory note while good.jpg, read normally, has none.
  EXPECT_EQ(plan->groups[0].name, "nested");
  EXPECT_EQ(plan->groups[0].metadata.taken_at, kModifiedLocal);
  EXPECT_EQ(plan->groups[0].metadata_note, "reading its metadata needed more than 256 MiB of memory");
  EXPECT_EQ(plan->groups[1].name, "good");
  EXPECT_EQ(plan->groups[1].metadata_note, std::nullopt);
}

TEST_F(ReadCaptureMetadata, ManyFilesAreAnsweredEachInItsTurn) {
  testing::write_jpeg(dir_ / "a.jpg", {{"Exif.Photo.DateTimeOriginal", "2024:07:14 18:32:05"}});
  testing::write_jpeg(dir_ / "b.jpg", {{"Exif.Photo.DateTimeOriginal", "2024:07:15 09:00:00"}});
  make("a.xmp", "x");
  make("noise.jpg", "just text");
  // Index 1 is a missing file and must yield the system's error text in its place without stopping
  // the batch; the sidecar and the unreadable JPEG fall to the stamped 2021-3-4, and answers come
  // in index order.
  const std::string paths[] = {(dir_ / "a.jpg").native(), (dir_ / "gone.jpg").native(), (dir_ / "a.xmp").native(),
                               (dir_ / "noise.jpg").native(), (dir_ / "b.jpg").native()};
  // The views borrow from `paths`, which must outlive the call.
  const std::vector<std::string_view> views(std::begin(paths), std::end(paths));
  std::vector<std::pair<size_t, std::string>> seen;
  read_capture_metadata_each(views, DateFallback::modified, worker_, [&](size_t index, Result<CaptureReading> result) {
    if (!result) {
      seen.emplace_back(index, result.error());
      return;
    }
    const LocalDateTime& at = result->metadata.taken_at;
    seen.emplace_back(index, std::to_string(at.year) + "-" + std::to_string(at.month) + "-" + std::to_string(at.day));
  });
  EXPECT_EQ(seen, (std::vector<std::pair<size_t, std::string>>{{0, "2024-7-14"},
                                                               {1, "No such file or directory (os error 2)"},
                                                               {2, "2021-3-4"},
                                                               {3, "2021-3-4"},
                                                               {4, "2024-7-15"}}));
}

TEST_F(ReadCaptureMetadata, ReadsVideosThroughTheContainer) {
  if (!testing::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed: cannot build the sample videos";
  ASSERT_TRUE(testing::write_video(dir_ / "clip.MOV", {"creation_time=2024-07-14T16:32:05Z", "make=Apple"}));
  // A creation_time at the epoch is expected to count as no date, so zero.MOV falls to its stamped
  // time; clip.MOV's 16:32:05 UTC reads as 18:32:05 because July in this zone is two hours ahead.
  ASSERT_TRUE(testing::write_video(dir_ / "zero.MOV", {"creation_time=1970-01-01T00:00:00Z", "make=Apple"}));
  set_modified(dir_ / "zero.MOV", kModifiedInstant);
  EXPECT_EQ(read(dir_ / "clip.MOV"), (CaptureMetadata{"Apple", {}, {}, at(2024, 7, 14, 18, 32, 5)}));
  EXPECT_EQ(read(dir_ / "zero.MOV"), (CaptureMetadata{{}, {}, {}, kModifiedLocal}));
}

TEST_F(ReadCaptureMetadata, FollowsLinksForTheFileTimes) {
  const auto target = make("target.xmp", "x");
  // The link itself is made now, so the stamped time comes out only when the reader follows it to
  // the target.
  std::filesystem::create_symlink(target, dir_ / "link.xmp");
  EXPECT_EQ(read(dir_ / "link.xmp").taken_at, kModifiedLocal);
}

TEST_F(ReadCaptureMetadata, FailsOnlyWhenTheFileCannotBeFound) {
  // Uses the created fallback to show the failure comes from the status read, whatever fallback is
  // chosen.
  const Result<CaptureReading> missing = read_capture_metadata(dir_ / "gone.jpg", DateFallback::created, worker_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(ReadCaptureMetadata, CreationTimeComesFirstUnlessModifiedIsChosen) {
  // The file is born now and back-dated; where the file system keeps no birth time, both
  // settings fall to the modification time.
  const auto path = make("IMG.xmp", "x");
  struct statx status {};
  // The mask that statx hands back says whether this file system keeps a birth time for the file
  // at all.
  ASSERT_EQ(statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &status), 0);
  const bool has_birth_time = (status.stx_mask & STATX_BTIME) != 0;
  const Result<CaptureReading> created = read_capture_metadata(path, DateFallback::created_then_modified, worker_);
  const Result<CaptureReading> modified = read_capture_metadata(path, DateFallback::modified, worker_);
  ASSERT_TRUE(created.has_value() && modified.has_value());
  EXPECT_EQ(modified->metadata.taken_at, kModifiedLocal);
  // With a birth time, the created reading must be after 2024-01-01, the file having been written
  // during the test, while the modified reading stays at the stamp.
  if (has_birth_time)
    EXPECT_GT(created->metadata.taken_at, at(2024, 1, 1, 0, 0, 0));
  else
    EXPECT_EQ(created->metadata.taken_at, kModifiedLocal);
}

}  // namespace
}  // namespace pictavor
