/*
 * Tests the mount-table parser, the choice of offered volumes and their JSON. The fixture tests
 * build each "volume" as a folder in a temporary directory and hand its path to offered_volumes as
 * a mount entry, so no real mount is needed.
 */
#include "volume_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(MountTable, ReadsPointsAndTypesWithEscapes) {
  // The octal escapes \040, \011 and \134 must decode to a space, a tab and a backslash.
  // "broken-line" has too few fields and must be skipped without losing the lines after it.
  const auto entries = parse_mount_table(
      "proc /proc proc rw,nosuid 0 0\n"
      "/dev/sdb1 /media/me/EOS\\040DIGITAL vfat rw,uid=1000 0 0\n"
      "broken-line\n"
      "/dev/loop0 /run/media/me/tab\\011and\\134back exfat rw 0 0\n");
  const std::vector<MountEntry> expected = {
      {"/proc", "proc"}, {"/media/me/EOS DIGITAL", "vfat"}, {"/run/media/me/tab\tand\\back", "exfat"}};
  EXPECT_EQ(entries, expected);
}

class OfferedVolumes : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path media = dir / "media";
};

TEST_F(OfferedVolumes, CardsAndRemovableMediaWithTheirCounts) {
  const fs::path card = media / "me" / "EOS DIGITAL";
  write_file(card / "DCIM/100CANON/IMG_0001.CR3", "raw");
  write_file(card / "DCIM/100CANON/IMG_0001.JPG", "jpeg");
  write_file(card / "DCIM/101CANON/IMG_0002.HEIC", "heic");
  write_file(card / "DCIM/100CANON/MVI_0003.MP4", "video");
  write_file(card / "DCIM/100CANON/IMG_0001.xmp", "sidecar");
  write_file(card / "DCIM/.hidden.jpg", "hidden");
  write_file(card / "MISC/readme.txt", "text");
  const fs::path camcorder = dir / "drives" / "HANDYCAM";
  write_file(camcorder / "PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", "video");
  const fs::path stick = media / "me" / "STICK";  // removable, no camera folders
  write_file(stick / "notes.txt", "text");
  const fs::path disk = dir / "drives" / "DATA";  // neither
  write_file(disk / "IMG_9.JPG", "jpeg");
  const fs::path pseudo = dir / "sys";
  write_file(pseudo / "DCIM/IMG_1.JPG", "jpeg");
  const fs::path gone = media / "me" / "GONE";  // in the table, not on disk

  const std::vector<MountEntry> table = {
      {"/", "ext4"},
      {pseudo.string(), "sysfs"},
      {card.string(), "vfat"},
      {camcorder.string(), "exfat"},
      {stick.string(), "vfat"},
      {disk.string(), "ext4"},
      {gone.string(), "vfat"},
  };
  // Only `media` is a removable root. The card counts 3 photos (CR3, JPG, HEIC) and 1 video; the
  // .xmp sidecar and the hidden .jpg are not counted. The sysfs mount is dropped despite its DCIM
  // folder, and so are "/", the plain ext4 DATA disk and GONE, which has no folder on disk.
  const auto volumes = offered_volumes(table, {media.string()}, {});
  ASSERT_EQ(volumes.size(), 3u);
  // Results are sorted by path, and "drives/HANDYCAM" sorts before "media/me/...".
  EXPECT_EQ(volumes[0].path, camcorder.string());
  EXPECT_EQ(volumes[0].name, "HANDYCAM");
  EXPECT_EQ(volumes[0].photos, 0u);
  EXPECT_EQ(volumes[0].videos, 1u);
  EXPECT_EQ(volumes[1].path, card.string());
  EXPECT_EQ(volumes[1].name, "EOS DIGITAL");
  EXPECT_EQ(volumes[1].photos, 3u);
  EXPECT_EQ(volumes[1].videos, 1u);
  EXPECT_GT(volumes[1].bytes, 0u);
  EXPECT_EQ(volumes[2].path, stick.string());
  EXPECT_EQ(volumes[2].photos + volumes[2].videos, 0u);

  // The desktop may call a drive removable that lies outside the media folders.
  const auto with_hint = offered_volumes(table, {media.string()}, {disk.string()});
  // Named in removable_mounts, DATA is offered without camera folders and sorts first, with
  // IMG_9.JPG as its one photo.
  ASSERT_EQ(with_hint.size(), 4u);
  EXPECT_EQ(with_hint[0].path, disk.string());
  EXPECT_EQ(with_hint[0].photos, 1u);
}

TEST_F(OfferedVolumes, ARemountedPointIsOfferedOnce) {
  const fs::path card = media / "CARD";
  write_file(card / "DCIM/IMG_1.JPG", "jpeg");
  // The same mount point listed twice, even with different types, gives a single entry.
  const auto volumes = offered_volumes({{card.string(), "vfat"}, {card.string(), "exfat"}}, {media.string()}, {});
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0].photos, 1u);
  // A media root itself is no volume, and a sibling sharing its name's beginning is no child.
  fs::create_directories(dir / "media-other" / "DATA");
  // "media-other" begins with the text "media" but is not below the media root, and the root
  // itself is no volume.
  EXPECT_TRUE(offered_volumes({{media.string(), "ext4"}, {(dir / "media-other/DATA").string(), "ext4"}},
                              {media.string()}, {})
                  .empty());
}

TEST(VolumesJson, EveryFieldInOrder) {
  // 32000000000 does not fit in 32 bits, so it must be written whole. Quotes in the path and name
  // must be escaped.
  EXPECT_EQ(volumes_to_json({{"/media/me/CARD \"1\"", "CARD \"1\"", 12, 3, 32000000000}}),
            R"([{"path":"/media/me/CARD \"1\"","name":"CARD \"1\"","photos":12,"videos":3,"bytes":32000000000}])");
  EXPECT_EQ(volumes_to_json({}), "[]");
}

}  // namespace
}  // namespace pictavor
