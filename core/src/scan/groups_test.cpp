/*
 * Checks grouping, video exclusion and pair mode on made-up paths under /card that never touch the
 * disk. scanned() turns names into the ScannedFile list the scan would pass, in path order.
 * expect_groups then compares each group's kind, name, members relative to /card, and leader. Each
 * table case builds its groups afresh, so cases share no state.
 */
#include "scan/groups.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pictavor {
namespace {

namespace fs = std::filesystem;

// The supported files among `names` (relative to /card), as the scan hands them over.
std::vector<ScannedFile> scanned(std::vector<std::string> names) {
  std::vector<fs::path> paths;
  for (const std::string& name : names) paths.push_back(fs::path("/card") / name);
  // build_groups expects its input in path order, so the names are sorted with path_less as the
  // scan would hand them over.
  std::stable_sort(paths.begin(), paths.end(), path_less);
  std::vector<ScannedFile> files;
  for (const fs::path& path : paths) {
    const SplitName split = split_file_name(path.filename().native());
    // The class comes from the full path and the folder key from its exact parent, so files under
    // sub/ get a key of their own.
    files.push_back({SourceFile{path, split.suffix, 1}, classify_file(path), split.stem,
                     path_order_key(path.parent_path())});
  }
  return files;
}

struct Expected {
  GroupKind kind;
  std::string name;
  std::vector<std::string> members;  // relative to /card; the first is the leader
};

// Renders the whole list, with the kind as its enum number, so a failed case shows what was
// actually built.
std::string describe(const std::vector<PlannedGroup>& groups) {
  std::string out;
  for (const PlannedGroup& group : groups) {
    out += "[" + std::to_string(static_cast<int>(group.kind)) + " " + group.name + ":";
    for (const SourceFile& member : group.members)
      out += " " + fs::path(member.path).lexically_relative("/card").string();
    out += " leader=" + fs::path(group.leader).lexically_relative("/card").string() + "] ";
  }
  return out;
}

void expect_groups(const std::vector<PlannedGroup>& groups, const std::vector<Expected>& expected) {
  SCOPED_TRACE(describe(groups));
  // Asserted rather than expected, since the loop below indexes both lists by the same i.
  ASSERT_EQ(groups.size(), expected.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(groups[i].kind, expected[i].kind) << "group " << i;
    EXPECT_EQ(groups[i].name, expected[i].name) << "group " << i;
    std::vector<std::string> members;
    for (const SourceFile& member : groups[i].members)
      members.push_back(fs::path(member.path).lexically_relative("/card").string());
    EXPECT_EQ(members, expected[i].members) << "group " << i;
    // The leader must be the first listed member.
    EXPECT_EQ(groups[i].leader, fs::path("/card") / expected[i].members.front()) << "group " << i;
  }
}

std::vector<std::string> relative(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& path : paths) out.push_back(path.lexically_relative("/card").string());
  return out;
}

TEST(BuildGroups, GroupsByFolderAndLowerCasedStem) {
  struct Case {
    const char* label;
    std::vector<std::string> files;
    std::vector<Expected> groups;
  } cases[] = {
      {"raw, jpeg and sidecar",
       {"IMG_0001.JPG", "IMG_0001.xmp", "IMG_0001.CR2"},
       {{GroupKind::Photo, "IMG_0001", {"IMG_0001.CR2", "IMG_0001.JPG", "IMG_0001.xmp"}}}},
      {"same stem in another folder",
       {"IMG_0001.JPG", "sub/IMG_0001.CR2"},
       {{GroupKind::Photo, "IMG_0001", {"IMG_0001.JPG"}}, {GroupKind::Photo, "IMG_0001", {"sub/IMG_0001.CR2"}}}},
      {"letter case differs; name from the last file in path order",
       {"DSC1.NEF", "dsc1.jpg"},
       {{GroupKind::Photo, "dsc1", {"DSC1.NEF", "dsc1.jpg"}}}},
      {"full Unicode lower-casing joins ÉTÉ and été",
       {"\xC3\x89T\xC3\x89.jpg", "\xC3\xA9t\xC3\xA9.CR3"},
       {{GroupKind::Photo, "\xC3\xA9t\xC3\xA9", {"\xC3\xA9t\xC3\xA9.CR3", "\xC3\x89T\xC3\x89.jpg"}}}},
      {"stems differing only in bytes that are not UTF-8 are two groups",
       {"IMG\xff.JPG", "IMG\xfe.JPG", "IMG\xfe.CR2", "img\xff.xmp"},
       {{GroupKind::Photo, "IMG\xfe", {"IMG\xfe.CR2", "IMG\xfe.JPG"}},
        {GroupKind::Photo, "img\xff", {"IMG\xff.JPG", "img\xff.xmp"}}}},
      {"two non-RAW photos keep path order",
       {"X.TIF", "X.JPG"},
       {{GroupKind::Photo, "X", {"X.JPG", "X.TIF"}}}},
      {"video with its thumbnail",
       {"MVI_0001.MOV", "MVI_0001.THM"},
       {{GroupKind::Video, "MVI_0001", {"MVI_0001.MOV", "MVI_0001.THM"}}}},
      {"two videos: the first carries the sidecar",
       {"MVI_0001.xmp", "MVI_0001.MP4", "MVI_0001.MOV"},
       {{GroupKind::Video, "MVI_0001", {"MVI_0001.MOV", "MVI_0001.xmp"}},
        {GroupKind::Video, "MVI_0001", {"MVI_0001.MP4"}}}},
      {"photo and video of one stem: the photo takes the sidecar",
       {"A.MOV", "A.JPG", "A.xmp"},
       {{GroupKind::Photo, "A", {"A.JPG", "A.xmp"}}, {GroupKind::Video, "A", {"A.MOV"}}}},
      {"sidecar alone",
       {"IMG_0002.xmp"},
       {{GroupKind::SidecarOnly, "IMG_0002", {"IMG_0002.xmp"}}}},
      {"keys ordered by folder path order, then stem bytes",
       {"b.jpg", "A.jpg", "a/x.jpg", "a.b/y.jpg", "c.JPG"},
       {{GroupKind::Photo, "A", {"A.jpg"}},
        {GroupKind::Photo, "b", {"b.jpg"}},
        {GroupKind::Photo, "c", {"c.JPG"}},
        {GroupKind::Photo, "x", {"a/x.jpg"}},
        {GroupKind::Photo, "y", {"a.b/y.jpg"}}}},
  };
  // In the letter-case case DSC1.NEF sorts before dsc1.jpg ('D' is a smaller byte than 'd'), and
  // the last file names the group, so it is dsc1. In the folder-order case, root files come first
  // and folder a comes before a.b, although '.' is a smaller byte than '/'.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // X.JPG before X.TIF shows that non-RAW photos keep path order; only RAW photos move to the
    // front.
    expect_groups(build_groups(scanned(c.files)), c.groups);
  }
}

TEST(ExcludeVideos, MovesVideoGroupsWithTheirSidecarsToExcluded) {
  std::vector<PlannedGroup> groups = build_groups(scanned({"MVI_0001.MOV", "MVI_0001.THM", "IMG_0001.JPG"}));
  // Pre-filled to show that exclude_videos appends after what is already there.
  std::vector<fs::path> excluded = {"/card/earlier"};
  exclude_videos(groups, excluded);
  expect_groups(groups, {{GroupKind::Photo, "IMG_0001", {"IMG_0001.JPG"}}});
  // The THM sidecar leaves together with its video group.
  EXPECT_EQ(relative(excluded), (std::vector<std::string>{"earlier", "MVI_0001.MOV", "MVI_0001.THM"}));
}

TEST(ApplyPairMode, LeavesTheDroppedSideAndItsSidecarsOnTheSource) {
  struct Case {
    const char* label;
    PairMode mode;
    std::vector<std::string> files;
    std::vector<Expected> groups;
    std::vector<std::string> excluded;
  } cases[] = {
      {"jpeg_only drops the RAW and the sidecar named after it",
       PairMode::jpeg_only,
       {"IMG_0003.CR2", "IMG_0003.CR2.xmp", "IMG_0003.JPG", "IMG_0003.xmp"},
       {{GroupKind::Photo, "IMG_0003", {"IMG_0003.JPG", "IMG_0003.xmp"}}},
       {"IMG_0003.CR2", "IMG_0003.CR2.xmp"}},
      {"raw_only drops every JPEG-like photo",
       PairMode::raw_only,
       {"IMG_0004.CR2", "IMG_0004.HEIC", "IMG_0004.JPG"},
       {{GroupKind::Photo, "IMG_0004", {"IMG_0004.CR2"}}},
       {"IMG_0004.HEIC", "IMG_0004.JPG"}},
      {"raw_only: sidecar suffixes compare without letter case, stem-only and RAW sidecars stay",
       PairMode::raw_only,
       {"A.CR2", "A.CR2.dop", "A.jpg", "A.JPG.xmp", "A.jpg.dop.xmp", "A.xmp"},
       {{GroupKind::Photo, "A", {"A.CR2", "A.CR2.dop", "A.xmp"}}},
       {"A.jpg", "A.JPG.xmp", "A.jpg.dop.xmp"}},
      {"a TIF is on the RAW side: the leader moves to it",
       PairMode::raw_only,
       {"X.JPG", "X.TIF"},
       {{GroupKind::Photo, "X", {"X.TIF"}}},
       {"X.JPG"}},
      {"a lone JPEG is imported under raw_only",
       PairMode::raw_only,
       {"B.JPG", "B.xmp"},
       {{GroupKind::Photo, "B", {"B.JPG", "B.xmp"}}},
       {}},
      {"a lone RAW is imported under jpeg_only",
       PairMode::jpeg_only,
       {"C.NEF"},
       {{GroupKind::Photo, "C", {"C.NEF"}}},
       {}},
      {"both changes nothing",
       PairMode::both,
       {"D.CR2", "D.JPG"},
       {{GroupKind::Photo, "D", {"D.CR2", "D.JPG"}}},
       {}},
      {"video groups are not touched",
       PairMode::jpeg_only,
       {"E.MOV", "E.THM"},
       {{GroupKind::Video, "E", {"E.MOV", "E.THM"}}},
       {}},
  };
  // In the mixed-case sidecar case, raw_only collects the lower-cased suffix .jpg, so .JPG.xmp and
  // .jpg.dop.xmp follow it and go, while .xmp and .CR2.dop do not start with ".jpg." and stay with
  // A.CR2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The TIF case shows that pair mode counts a TIF on the RAW side, so its JPEG goes under
    // raw_only and the leader moves from X.JPG to X.TIF.
    std::vector<PlannedGroup> groups = build_groups(scanned(c.files));
    std::vector<fs::path> excluded;
    apply_pair_mode(groups, c.mode, excluded);
    expect_groups(groups, c.groups);
    // Excluded paths are compared in the order of the members they came from.
    EXPECT_EQ(relative(excluded), c.excluded);
  }
}

}  // namespace
}  // namespace pictavor
