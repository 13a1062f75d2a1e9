/*
 * Runs plan_import from settings to finished plan. It checks the order of the settings checks,
 * capture-time ordering with per-folder sequence numbers, the three video modes, pair mode keeping
 * the earlier leader's metadata, ignored files and totals, and empty, missing and file-as-source
 * cases. Cards are built in a temp folder in UTC, and each plan is turned into one line per group
 * for comparison.
 */
#include "scan/import_plan.h"

#include <gtest/gtest.h>

#include <functional>

#include "scan/scan_fixtures.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using testing::ScopedTimeZone;
using testing::TempDir;
using testing::tiff_text;
using testing::write_file;
using testing::write_jpeg;

// 2024-07-14 12:00:00 UTC.
constexpr std::time_t kNoonJuly14 = 1720958400;

// Every other Config field keeps its default, so the default templates render the "YYYY/MM/DD"
// folders and "date_time_seq" stems expected below.
Config settings(std::optional<std::string> source, std::optional<std::string> destination) {
  Config config;
  config.source = std::move(source);
  config.destination = std::move(destination);
  return config;
}

// Each failing case is chosen so that every earlier check passes and only the named one fails.
TEST(PlanImport, ChecksTheSettingsInOrder) {
  // Takes `config` by value, so each case changes its own copy of `card`.
  const auto with = [](Config config, auto change) {
    change(config);
    return config;
  };
  // Both paths are absent, so every case that passes the checks ends in "the source folder does
  // not exist". No real folder is needed.
  const Config card = settings("/nonexistent/CARD", "/nonexistent/Library");
  struct Case {
    const char* label;
    Config config;
    std::optional<std::string> error;
  } cases[] = {
      {"nothing set", settings(std::nullopt, std::nullopt), "no source"},
      {"no destination", settings("/nonexistent/CARD", std::nullopt), "no destination"},
      {"destination below the source", settings("/Volumes/CARD", "/Volumes/CARD/Library"),
       "destination is inside source"},
      {"destination equal to the source", settings("/Volumes/CARD", "/Volumes/CARD"), "destination is inside source"},
      {"source with a trailing slash", settings("/Volumes/CARD/", "/Volumes/CARD/Library"),
       "destination is inside source"},
      {"destination through . and ..", settings("/Volumes/CARD", "/Volumes/CARD/./x/../Library"),
       "destination is inside source"},
      // Accepted by the checks; the missing card is then said.
      {"sibling with a longer name", settings("/nonexistent/CARD", "/nonexistent/CARD2"),
       "the source folder does not exist"},
      {"destination above the source", settings("/nonexistent/CARD", "/nonexistent"),
       "the source folder does not exist"},
      {"bad folder template", with(card, [](Config& c) { c.folder_template = "{YYYY"; }), "folder: missing '}'"},
      {"bad video template, videos included",
       with(card, [](Config& c) {
         // The video template is parsed and rejected even when videos are only included: all three
         // templates are checked whatever the video mode.
         c.video_template = "{Bad}";
         c.video_mode = VideoMode::include;
       }),
       "video: unknown variable {Bad}"},
      {"bad file-name template", with(card, [](Config& c) { c.filename_template = "  "; }), "filename: empty template"},
      {"folder is checked before video",
       with(card, [](Config& c) {
         // Both templates are bad; only the folder error is reported, because parsing stops at the
         // first failure.
         c.folder_template = "{}";
         c.video_template = "{";
       }),
       "folder: unknown variable {}"},
      {"the source is checked before the templates",
       with(settings(std::nullopt, "/x"), [](Config& c) { c.folder_template = ""; }), "no source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto plan = plan_import(c.config);
    if (c.error) {
      ASSERT_FALSE(plan.has_value());
      EXPECT_EQ(plan.error().text(), *c.error);
    } else {
      ASSERT_TRUE(plan.has_value()) << plan.error().text();
      EXPECT_TRUE(plan->groups.empty());
    }
  }
}

// One planned group in a line: folder, new stem, kind and members relative to the source.
std::string describe(const PlannedGroup& group, const fs::path& source) {
  std::string folder;
  for (const std::string& segment : group.folder) folder += segment + "/";
  std::string out = folder + group.new_stem + " " + group.name + " [";
  for (const SourceFile& member : group.members) out += " " + fs::path(member.path).lexically_relative(source).string();
  return out + " ]";
}

std::vector<std::string> describe(const ImportPlan& plan, const fs::path& source) {
  std::vector<std::string> out;
  for (const PlannedGroup& group : plan.groups) out.push_back(describe(group, source));
  return out;
}

// Source-relative text of `ignored` or `excluded`, so expectations read as "MVI_3.MOV".
std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& source) {
  std::vector<std::string> out;
  for (const fs::path& path : paths) out.push_back(path.lexically_relative(source).string());
  return out;
}

// The library folder sits beside the card, never inside it. UTC0 makes file times convert to UTC
// wall-clock times, so kNoonJuly14 renders as 12:00:00.
class PlanImportCard : public ::testing::Test {
 protected:
  void photo(const std::string& name, const std::string& date_time) {
    write_jpeg(card_ / name, {{"Exif.Photo.DateTimeOriginal", date_time}});
  }
  // A file without readable metadata, dated by its modification time.
  void plain(const std::string& name, std::time_t modified = kNoonJuly14, const std::string& bytes = "x") {
    write_file(card_ / name, bytes);
    testing::set_modified(card_ / name, modified);
  }
  ImportPlan plan(const std::function<void(Config&)>& change = {}) {
    Config config = settings(card_.string(), (dir_ / "Library").string());
    // Set before `change`, so a test may still override it.
    config.date_fallback = DateFallback::modified;
    if (change) change(config);
    auto result = plan_import(config);
    EXPECT_TRUE(result.has_value()) << result.error().text();
    return result.value_or(ImportPlan{});
  }

  ScopedTimeZone zone_{"UTC0"};
  TempDir dir_;
  fs::path card_ = dir_ / "CARD";
};

// a and b share 10:00:01 and are ordered by leader path, a first. Sequence numbers count per
// rendered folder: the 15th restarts at 001, and sub/e.jpg at 07:00 precedes d.jpg at 08:00.
TEST_F(PlanImportCard, OrdersByCaptureTimeAndCountsPerFolder) {
  photo("c.jpg", "2024:07:14 10:00:02");
  photo("b.jpg", "2024:07:14 10:00:01");
  photo("a.jpg", "2024:07:14 10:00:01");
  photo("d.jpg", "2024:07:15 08:00:00");
  photo("sub/e.jpg", "2024:07:15 07:00:00");
  EXPECT_EQ(describe(plan(), card_), (std::vector<std::string>{
                                         "2024/07/14/20240714_100001_001 a [ a.jpg ]",
                                         "2024/07/14/20240714_100001_002 b [ b.jpg ]",
                                         "2024/07/14/20240714_100002_003 c [ c.jpg ]",
                                         "2024/07/15/20240715_070000_001 e [ sub/e.jpg ]",
                                         "2024/07/15/20240715_080000_002 d [ d.jpg ]",
                                     }));
}

// Sub-seconds compare as fractions: "3" is 0.3 s and "80" is 0.80 s, so b precedes a though 3 < 80
// as text.
TEST_F(PlanImportCard, SubSecondsOrderBurstShots) {
  write_jpeg(card_ / "a.jpg", {{"Exif.Photo.DateTimeOriginal", "2024:07:14 10:00:01"},
                               {"Exif.Photo.SubSecTimeOriginal", "80"}});
  write_jpeg(card_ / "b.jpg", {{"Exif.Photo.DateTimeOriginal", "2024:07:14 10:00:01"},
                               {"Exif.Photo.SubSecTimeOriginal", "3"}});
  EXPECT_EQ(describe(plan(), card_), (std::vector<std::string>{"2024/07/14/20240714_100001_001 b [ b.jpg ]",
                                                               "2024/07/14/20240714_100001_002 a [ a.jpg ]"}));
}

// MVI_3.THM joins the MOV's group, dated noon from the MOV's file time.
TEST_F(PlanImportCard, PlacesVideosByVideoMode) {
  photo("IMG_1.jpg", "2024:07:14 10:00:00");
  photo("IMG_2.jpg", "2024:07:14 13:00:00");
  plain("MVI_3.MOV");  // noon by its file time
  plain("MVI_3.THM");
  struct Case {
    VideoMode mode;
    std::vector<std::string> groups;
    std::vector<std::string> excluded;
  } cases[] = {
      {VideoMode::separate,
       {"2024/07/14/20240714_100000_001 IMG_1 [ IMG_1.jpg ]",
        "2024/07/14/Videos/20240714_120000_001 MVI_3 [ MVI_3.MOV MVI_3.THM ]",
        "2024/07/14/20240714_130000_002 IMG_2 [ IMG_2.jpg ]"},
       {}},
      {VideoMode::include,
       {"2024/07/14/20240714_100000_001 IMG_1 [ IMG_1.jpg ]",
        "2024/07/14/20240714_120000_002 MVI_3 [ MVI_3.MOV MVI_3.THM ]",
        "2024/07/14/20240714_130000_003 IMG_2 [ IMG_2.jpg ]"},
       {}},
      {VideoMode::exclude,
       {"2024/07/14/20240714_100000_001 IMG_1 [ IMG_1.jpg ]", "2024/07/14/20240714_130000_002 IMG_2 [ IMG_2.jpg ]"},
       {"MVI_3.MOV", "MVI_3.THM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(to_string(c.mode)));
    const ImportPlan result = plan([&](Config& config) { config.video_mode = c.mode; });
    EXPECT_EQ(describe(result, card_), c.groups);
    EXPECT_EQ(relative(result.excluded, card_), c.excluded);
  }
}

// The JPG's 09:00 date and "Other" make must not appear: the group keeps the NEF's metadata read
// before jpeg_only dropped the NEF.
TEST_F(PlanImportCard, PairModeKeepsTheMetadataOfTheFirstLeader) {
  testing::TiffFile raw;
  raw.ifd0 = {tiff_text(271, "NIKON CORPORATION"), tiff_text(272, "NIKON Z 6_2")};
  raw.exif = {tiff_text(36867, "2024:07:14 18:32:05"), tiff_text(42036, "NIKKOR Z 24-70mm f/4 S")};
  write_file(card_ / "DSC_0042.NEF", testing::build_tiff(raw));
  write_jpeg(card_ / "DSC_0042.JPG", {{"Exif.Photo.DateTimeOriginal", "2024:07:14 09:00:00"},
                                      {"Exif.Image.Make", "Other"}});
  const ImportPlan result = plan([](Config& config) {
    config.pair_mode = PairMode::jpeg_only;
    config.language = "en";
    config.filename_template = "{Make}_{Lens}_{Ext}_{Name}";
  });
  ASSERT_EQ(result.groups.size(), 1u);
  const PlannedGroup& group = result.groups[0];
  EXPECT_EQ(group.leader, card_ / "DSC_0042.JPG");
  EXPECT_EQ(group.metadata.taken_at, (LocalDateTime{2024, 7, 14, 18, 32, 5}));
  // {Ext} comes from the leader after filtering, lower-cased "jpg", and the "/" in the lens text
  // renders as "_".
  EXPECT_EQ(group.new_stem, "NIKON CORPORATION_NIKKOR Z 24-70mm f_4 S_jpg_DSC_0042");
  EXPECT_EQ(relative(result.excluded, card_), std::vector<std::string>{"DSC_0042.NEF"});
}

// The CR2 has no date and leads the group by its noon file time, although the JPG says 10:00. The
// lone IMG_9.xmp is a sidecar-only group at 13:00.
TEST_F(PlanImportCard, ListsIgnoredFilesAndCountsMembers) {
  photo("IMG_1.JPG", "2024:07:14 10:00:00");
  write_file(card_ / "IMG_1.CR2", std::string(1000, 'r'));  // no date: its file time leads
  testing::set_modified(card_ / "IMG_1.CR2", kNoonJuly14);
  plain("IMG_1.xmp", kNoonJuly14, std::string(20, 'x'));
  plain("IMG_9.xmp", kNoonJuly14 + 3600, std::string(7, 'x'));
  plain("b/notes.txt");
  plain("README");
  plain("a.b/x.tar.gz");
  plain(".hidden/IMG_5.JPG");
  const ImportPlan result = plan();
  EXPECT_EQ(describe(result, card_), (std::vector<std::string>{
                                         "2024/07/14/20240714_120000_001 IMG_1 [ IMG_1.CR2 IMG_1.JPG IMG_1.xmp ]",
                                         "2024/07/14/20240714_130000_002 IMG_9 [ IMG_9.xmp ]",
                                     }));
  ASSERT_EQ(result.groups.size(), 2u);
  EXPECT_EQ(result.groups[0].kind, GroupKind::Photo);
  EXPECT_EQ(result.groups[1].kind, GroupKind::SidecarOnly);
  // Ignored paths are in path order. The file under .hidden appears neither here nor in any group.
  EXPECT_EQ(relative(result.ignored, card_), (std::vector<std::string>{"README", "a.b/x.tar.gz", "b/notes.txt"}));
  // Four members: IMG_1.CR2, IMG_1.JPG, IMG_1.xmp and IMG_9.xmp. The bytes are their sizes summed.
  EXPECT_EQ(result.total_files, 4u);
  EXPECT_EQ(result.total_bytes, 1000u + fs::file_size(card_ / "IMG_1.JPG") + 20u + 7u);
}

TEST_F(PlanImportCard, AnEmptySourceGivesAnEmptyPlanAndAMissingOneIsAnError) {
  fs::create_directories(card_);
  const ImportPlan result = plan();
  EXPECT_TRUE(result.groups.empty());
  EXPECT_TRUE(result.ignored.empty());
  EXPECT_TRUE(result.excluded.empty());
  EXPECT_TRUE(result.unreadable.empty());
  EXPECT_EQ(result.total_files, 0u);
  EXPECT_EQ(result.total_bytes, 0u);

  // A path that was never made and a symlink to nothing: both fail stat with ENOENT, as stat
  // follows the link.
  for (const fs::path& missing : {card_ / "gone", dir_ / "dangling"}) {
    SCOPED_TRACE(missing.string());
    // Made and removed in every pass, so creating it never fails on an existing link.
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    const auto failed = plan_import(settings(missing.string(), (dir_ / "Library").string()));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), "the source folder does not exist");
    fs::remove(dir_ / "dangling");
  }
}

TEST_F(PlanImportCard, ASourceThatIsAFileIsAnUnreadableEntry) {
  plain("IMG_1.JPG");
  // stat succeeds on a regular file, so this is not SourceMissing. Listing it fails instead and
  // becomes one `unreadable` entry with the system's text.
  const auto result = plan_import(settings((card_ / "IMG_1.JPG").string(), (dir_ / "Library").string()));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_TRUE(result->groups.empty());
  ASSERT_EQ(result->unreadable.size(), 1u);
  EXPECT_EQ(result->unreadable[0].first, card_ / "IMG_1.JPG");
  EXPECT_EQ(result->unreadable[0].second, "Not a directory (os error 20)");
}

// 0xFE and 0xFF are not valid UTF-8, yet the two stems stay distinct groups. The \xfe group sorts
// first and takes the sidecar.
TEST_F(PlanImportCard, NamesDifferingOnlyInBytesThatAreNotUtf8AreTwoGroups) {
  plain("IMG\xff.JPG", kNoonJuly14, "first");
  plain("IMG\xfe.JPG", kNoonJuly14, "second");
  plain("IMG\xfe.xmp", kNoonJuly14, "sidecar");
  const ImportPlan result = plan([](Config& config) { config.filename_template = "{Name}_{seq}"; });
  ASSERT_EQ(result.groups.size(), 2u);
  EXPECT_EQ(result.groups[0].leader, card_ / "IMG\xfe.JPG");
  EXPECT_EQ(result.groups[0].members.size(), 2u);
  EXPECT_EQ(result.groups[1].leader, card_ / "IMG\xff.JPG");
  EXPECT_EQ(result.groups[1].members.size(), 1u);
  // The name is shown as text; the two groups still get two names.
  EXPECT_EQ(result.groups[0].new_stem, "IMG\uFFFD_001");
  EXPECT_EQ(result.groups[1].new_stem, "IMG\uFFFD_002");
  EXPECT_EQ(result.total_files, 3u);
}

}  // namespace
}  // namespace pictavor
