/*
 * Exercises extension classification, extension text, the RAW and JPEG-like photo subsets, the
 * stem/suffix split, the two path orderings checked against each other, and the source walk on
 * real temporary trees. Each walk test gets a fresh `TempDir`, and its "card" root exists only
 * once a test writes into it. Trees that the temporary folder's own cleanup could not handle, such
 * as a locked folder or a chain near PATH_MAX, are unlocked or removed right after the listing and
 * before any assertion, so a failing assertion cannot leave them behind.
 */
#include "scan/source_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "testing/temp_dir.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The extension comes from the last path component only, so "dir.jpg/notes" has none. "x." gives
// an empty extension that no table holds, and ".jpg" is refused because a leading dot is not a
// cut.
TEST(ClassifyFile, SortsByExtensionIgnoringAsciiCase) {
  struct Case {
    const char* name;
    FileClass expected;
  } cases[] = {
      {"IMG_0001.JPG", FileClass::Photo},      {"img_0001.Jpg", FileClass::Photo},
      {"photo.JPEG", FileClass::Photo},        {"photo.jpeg", FileClass::Photo},
      {"a.gpr", FileClass::Photo},             {"a.3FR", FileClass::Photo},
      {"movie.M2TS", FileClass::Video},        {"clip.MP4", FileClass::Video},
      {"clip.3gp", FileClass::Video},          {"IMG_0001.THM", FileClass::Sidecar},
      {"IMG_0001.CR2.xmp", FileClass::Sidecar}, {"x.DOP", FileClass::Sidecar},
      {"archive.tar.gz", FileClass::Unsupported}, {"README", FileClass::Unsupported},
      {"x.", FileClass::Unsupported},          {".jpg", FileClass::Unsupported},
      {"photo.jpg.txt", FileClass::Unsupported}, {"dir.jpg/notes", FileClass::Unsupported},
      // Only A-Z are lower-cased: a Turkish dotted capital I is not "i".
      {"x.J\xC4\xB0PG", FileClass::Unsupported},
  };
  // SCOPED_TRACE names the failing case in the report, since the cases share one loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_file(c.name), c.expected);
  }
}

// A trailing dot gives an empty string, not nothing, and a dot in a folder name ("card.d") is
// never looked at.
TEST(FileExtension, IsLowerCasedTextAfterTheLastDot) {
  struct Case {
    const char* path;
    std::optional<std::string> expected;
  } cases[] = {
      {"/card/IMG.0001.JPG", "jpg"},
      {"/card.d/README", std::nullopt},
      {"/card/.hidden", std::nullopt},
      {"/card/x.", ""},
      {"/card/x.\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // ÉTÉ: only the ASCII T changes
      {"/card/x.j\xFFg", std::nullopt},                     // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_extension(c.path), c.expected);
  }
}

// Both answers come from the entry's position in the photo table. "hif" is fifth, so JPEG-like,
// "avif" is sixth, so only non-RAW, and "dng" is eleventh, so RAW. A sidecar, a video or no
// extension finds no position and gives false for both.
TEST(PhotoSubsets, SeparateRawFromNonRawAndJpegLike) {
  struct Case {
    const char* name;
    bool non_raw;
    bool jpeg_like;
  } cases[] = {
      {"a.JPG", true, true},   {"a.hif", true, true},    {"a.HEIC", true, true},
      {"a.avif", true, false}, {"a.tiff", true, false},  {"a.webp", true, false},
      {"a.DNG", false, false}, {"a.cr3", false, false},  {"a.gpr", false, false},
      {"a.xmp", false, false}, {"a.mov", false, false},  {"a", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_non_raw_photo(c.name), c.non_raw);
    EXPECT_EQ(is_jpeg_like(c.name), c.jpeg_like);
  }
}

// Trace of "IMG_0001.CR2.xmp.dop": "dop" and then "xmp" are cut as sidecars, and then "CR2" is cut
// once as a photo. In "notes.txt.xmp", "txt" is no media extension and stays in the stem.
TEST(SplitFileName, CutsSidecarExtensionsThenOneMediaExtension) {
  struct Case {
    const char* name;
    const char* stem;
    const char* suffix;
  } cases[] = {
      {"IMG_0001.CR2", "IMG_0001", ".CR2"},
      {"IMG_0001.CR2.xmp", "IMG_0001", ".CR2.xmp"},
      {"IMG_0001.xmp", "IMG_0001", ".xmp"},
      {"IMG_0001.JPG.dop", "IMG_0001", ".JPG.dop"},
      {"IMG.0001.JPG", "IMG.0001", ".JPG"},
      {"notes.txt.xmp", "notes.txt", ".xmp"},
      {"MVI_0002.THM", "MVI_0002", ".THM"},
      {"IMG_0001.CR2.xmp.dop", "IMG_0001", ".CR2.xmp.dop"},
      {"IMG_0001.JPG.CR2", "IMG_0001.JPG", ".CR2"},  // only one media extension is cut
      {"clip.MOV.thm", "clip", ".MOV.thm"},
      {"a\xFF.jpg", "a\xFF", ".jpg"},  // bytes that are not UTF-8 stay as they are
      {"a\xFE.JPG.xmp", "a\xFE", ".JPG.xmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_file_name(c.name), (SplitName{c.stem, c.suffix}));
  }
}

// Every case checks `path_less` and the key order together, because the walk sorts by keys while
// the unreadable list sorts by `path_less`, and the two must agree.
TEST(PathOrder, ComparesComponentByComponentAsBytes) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"/s/a/b.jpg", "/s/a.b/c.jpg", true},  // "/" would sort after "." in plain text
      {"/s/a.b/c.jpg", "/s/a/b.jpg", false},
      {"/s/a", "/s/a/b", true},              // running out first sorts first
      {"/s/a/b", "/s/a", false},
      {"/s/B.jpg", "/s/a.jpg", true},        // bytes, so upper case first
      {"/s/z.jpg", "/s/\xC3\xA9.jpg", true}, // bytes compare unsigned
      {"/s/a.jpg", "/s/a.jpg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " < " + c.b);
    EXPECT_EQ(path_less(c.a, c.b), c.less);
    EXPECT_EQ(path_order_key(c.a) < path_order_key(c.b), c.less);
  }
}

class ListSourceFiles : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path root_ = dir_ / "card";
};

// Z.JPG sorts first because upper-case bytes come before lower-case ones. "a/..." comes before
// "a.b/..." because "a" is a prefix of "a.b" component-wise. notes.txt is kept because the walk
// lists every regular file whatever its class. The hidden file and folder, all three links (to a
// file, to an outside folder, dangling), the FIFO and the empty folder add nothing.
TEST_F(ListSourceFiles, ListsRegularFilesInPathOrderSkippingHiddenEntriesAndLinks) {
  write_file(root_ / "a.b" / "c.jpg", "x");
  write_file(root_ / "a" / "b.jpg", "x");
  write_file(root_ / "a" / "deep" / "er" / "d.CR2", "x");
  write_file(root_ / "Z.JPG", "x");
  write_file(root_ / "notes.txt", "x");
  write_file(root_ / ".DS_Store", "x");
  write_file(root_ / ".hidden" / "e.jpg", "x");
  write_file(dir_ / "outside" / "f.jpg", "x");
  fs::create_symlink(root_ / "Z.JPG", root_ / "link.jpg");
  fs::create_symlink(dir_ / "outside", root_ / "linked_folder");
  fs::create_symlink(root_ / "missing.jpg", root_ / "dangling.jpg");
  // The FIFO carries a photo extension to show that the entry's type, not its name, keeps it out.
  ASSERT_EQ(mkfifo((root_ / "pipe.jpg").c_str(), 0600), 0);
  fs::create_directories(root_ / "empty");

  const std::vector<fs::path> expected = {
      root_ / "Z.JPG", root_ / "a" / "b.jpg", root_ / "a" / "deep" / "er" / "d.CR2",
      root_ / "a.b" / "c.jpg", root_ / "notes.txt"};
  EXPECT_EQ(list_source_files(root_), expected);
}

// The listed paths are built on the root exactly as passed, so the expectation is built from the
// same slash-ended root.
TEST_F(ListSourceFiles, KeepsTheRootAsGiven) {
  write_file(root_ / "x.jpg", "x");
  const fs::path with_slash = root_.string() + "/";
  EXPECT_EQ(list_source_files(with_slash), std::vector<fs::path>{with_slash / "x.jpg"});
}

// `list_source_files` drops the unreadable list, so a root that is a file looks the same here as a
// missing one.
TEST_F(ListSourceFiles, MissingOrNonFolderRootGivesNothing) {
  write_file(dir_ / "file.jpg", "x");
  EXPECT_TRUE(list_source_files(root_).empty());
  EXPECT_TRUE(list_source_files(dir_ / "file.jpg").empty());
}

// Permissions are restored straight after listing, before any check, so the temporary folder can
// still be deleted.
TEST_F(ListSourceFiles, UnreadableFolderIsListedWithTheSystemText) {
  // Run as root, permissions do not bite; the CLI's shell test runs the same case as an
  // unprivileged user.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
  write_file(root_ / "locked" / "x.jpg", "x");
  write_file(root_ / "open" / "y.jpg", "x");
  fs::permissions(root_ / "locked", fs::perms::none);
  const SourceListing listing = list_source(root_);
  fs::permissions(root_ / "locked", fs::perms::owner_all);
  EXPECT_EQ(listing.paths, std::vector<std::string>{(root_ / "open" / "y.jpg").native()});
  ASSERT_EQ(listing.unreadable.size(), 1u);
  EXPECT_EQ(listing.unreadable[0].first, root_ / "locked");
  EXPECT_EQ(listing.unreadable[0].second, "Permission denied (os error 13)");
}

// A file as root yields ENOTDIR, which is reported. A missing root yields ENOENT, which the walk
// keeps silent.
TEST_F(ListSourceFiles, ARootThatIsAFileIsUnreadableAndAMissingOneIsEmpty) {
  write_file(dir_ / "file.jpg", "x");
  const SourceListing file = list_source(dir_ / "file.jpg");
  EXPECT_TRUE(file.paths.empty());
  ASSERT_EQ(file.unreadable.size(), 1u);
  EXPECT_EQ(file.unreadable[0].first, dir_ / "file.jpg");
  EXPECT_EQ(file.unreadable[0].second, "Not a directory (os error 20)");

  const SourceListing missing = list_source(root_);
  EXPECT_TRUE(missing.paths.empty());
  EXPECT_TRUE(missing.unreadable.empty());
}

// Removes `name` below the folder `parent` and everything in it, by descriptors: paths this
// deep are beyond what path-based calls (and so std::filesystem::remove_all) accept.
void remove_deep(int parent, const char* name) {
  // O_NOFOLLOW with O_DIRECTORY fails on files and links, which are then unlinked as plain entries
  // instead of being followed.
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlinkat(parent, name, 0);
    return;
  }
  // The DIR stream takes over `fd`, and `closedir` below closes it. That is why children are
  // removed through `fd` before it.
  DIR* listing = ::fdopendir(fd);
  std::vector<std::string> names;
  // Names are collected first so that the folder is not changed while it is still being read.
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  for (const std::string& child : names) remove_deep(fd, child.c_str());
  ::closedir(listing);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

TEST_F(ListSourceFiles, PathsBeyondTheSystemLimitAreListedAsUnreadable) {
  fs::create_directories(root_);
  // A chain of folders whose last one ends 100 bytes short of PATH_MAX.
  std::vector<std::string> chain;
  size_t length = root_.native().size();
  const size_t target = PATH_MAX - 100;
  // Names stay 200 bytes while more than 250 bytes of room remain, so the last name fills the gap
  // exactly and none passes the 255-byte name limit. With 260 bytes left, room 259 gives a
  // 200-byte name, then room 59 gives a 59-byte one that ends on `target`.
  while (length < target) {
    const size_t room = target - length - 1;
    chain.push_back(std::string(room > 250 ? 200 : room, 'd'));
    length += 1 + chain.back().size();
  }
  int folder = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (const std::string& name : chain) {
    ASSERT_EQ(::mkdirat(folder, name.c_str(), 0755), 0) << std::strerror(errno);
    const int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    folder = next;
    ASSERT_GE(folder, 0);
  }
  const std::string long_file = std::string(120, 'b') + ".jpg";
  const std::string long_folder(120, 'c');
  // deep/ok.jpg ends 93 bytes below PATH_MAX. deep/ plus the 124-byte file name or the 120-byte
  // folder name reaches PATH_MAX, so both must be created relative to a descriptor.
  for (const std::string& name : {std::string("ok.jpg"), long_file}) {
    const int file = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0) << name;
    ::close(file);
  }
  ASSERT_EQ(::mkdirat(folder, long_folder.c_str(), 0755), 0);
  ::close(folder);
  write_file(root_ / "near.jpg", "x");

  fs::path deep = root_;
  for (const std::string& name : chain) deep /= name;
  ASSERT_EQ(deep.native().size(), target);
  const SourceListing listing = list_source(root_);
  const int root_fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The chain goes before the checks, since path-based cleanup cannot reach this deep.
  remove_deep(root_fd, chain.front().c_str());
  ::close(root_fd);

  // The chain's first component is all 'd' and sorts before "near.jpg". Among the unreadable
  // entries, the 'b' file name sorts before the 'c' folder name.
  EXPECT_EQ(listing.paths, (std::vector<std::string>{(deep / "ok.jpg").native(), (root_ / "near.jpg").native()}));
  ASSERT_EQ(listing.unreadable.size(), 2u);
  EXPECT_EQ(listing.unreadable[0].first, deep / long_file);
  EXPECT_EQ(listing.unreadable[1].first, deep / long_folder);
  for (const auto& [path, message] : listing.unreadable) EXPECT_EQ(message, "File name too long (os error 36)");
}

}  // namespace
}  // namespace pictavor
