/*
 * Exercises place_group and its helpers against a temporary card folder and a dated library
 * folder. The table test writes library files, enters names "given earlier in the run" into
 * `taken`, and checks the stem, per-member dispositions, in_use flags, overwrite and rename
 * fields. Other tests cover find_copy_elsewhere's folder listing (which entries it keeps, read
 * once per FolderIndex until cleared), case-insensitive taken keys, the source reached through a
 * symbolic or hard link never counting as a copy, and a full run_import re-run after an injected
 * write fault. The fixture's `taken` and `index` live for a whole test, so each table case clears
 * them.
 */
#include "import/placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fsops/platform.h"
#include "import/run_import.h"
#include "testing/jpeg_sample.h"
#include "testing/temp_dir.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using testing::jpeg_sample;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

const std::string kRaw = "raw sensor data of photo A";
// Built from metadata text and image data; the samples below that reuse "image data of photo A"
// with other Exif have different bytes and sizes but equal image data, which is what the JPEG
// comparison must match.
const std::string kJpeg = jpeg_sample("Exif from the camera", "image data of photo A");
const std::string kDop = "dop settings of photo A";
const std::string kXmp = "<x:xmpmeta>photo A</x:xmpmeta>";

// One letter per member: T transfer, I identical, E existing.
std::string letters(const std::vector<MemberDisposition>& dispositions) {
  std::string out;
  for (auto d : dispositions)
    out += d == MemberDisposition::transfer ? 'T' : d == MemberDisposition::identical ? 'I' : 'E';
  return out;
}

class Placing : public ::testing::Test {
 protected:
  // The group IMG: a CR3, its JPEG and their two sidecars, on the card.
  PlannedGroup group(const std::string& new_stem = "IMG") {
    const std::pair<std::string, std::string> files[] = {
        {".CR3", kRaw}, {".JPG", kJpeg}, {".CR3.dop", kDop}, {".xmp", kXmp}};
    PlannedGroup planned;
    planned.name = "IMG";
    planned.new_stem = new_stem;
    for (const auto& [suffix, content] : files) {
      const fs::path path = card / ("IMG" + suffix);
      write_file(path, content);
      // Each SourceFile is {path, suffix, size}, the size being the content's length.
      planned.members.push_back({path, suffix, content.size()});
    }
    planned.leader = planned.members.front().path;
    return planned;
  }

  TempDir dir;
  fs::path card = dir / "card";
  fs::path lib = dir / "lib/2024/07/14";
  TakenPaths taken;
  FolderIndex index;
};

TEST_F(Placing, AppliesPoliciesToTemplateNames) {
  struct Case {
    const char* name;
    DuplicatePolicy policy;
    std::map<std::string, std::string> in_library;  // name in the folder -> content
    std::vector<std::string> taken_earlier;         // names given earlier in the run
    std::string stem;
    std::string dispositions;
    std::vector<bool> in_use;
    bool overwrite = false;
    // A reason means the case expects a rename; `wanted` is compared only then.
    std::optional<ConflictReason> reason = std::nullopt;  // set: renamed
    std::string wanted = "";
  };
  const std::string other_jpeg = jpeg_sample("Exif", "image data of photo B");
  const std::vector<bool> none(4, false);
  // Worked example, "pair renamed before": IMG.CR3 and IMG.JPG hold other photos, so both template
  // names are in use (in_use true, true); IMG_1.JPG holds kJpeg, so the group is taken to IMG_1
  // with the JPG identical and the rest transferred, "TITT". In "rename: every member's name is
  // tested", IMG.CR3.dop forces a rename and IMG_1.XMP, taken in another case, rules out _1 for
  // the xmp member, giving IMG_2. Under hash_compare a differing sidecar is kept (E) instead of
  // forcing a rename.
  const Case cases[] = {
      {"all free", DuplicatePolicy::hash_compare, {}, {}, "IMG", "TTTT", none},
      {"all free, rename", DuplicatePolicy::rename, {}, {}, "IMG", "TTTT", none},
      {"CR3 already there, no JPG", DuplicatePolicy::hash_compare, {{"IMG.CR3", kRaw}}, {}, "IMG", "ITTT",
       {true, false, false, false}},
      {"JPG whose metadata an editor rewrote", DuplicatePolicy::hash_compare,
       {{"IMG.JPG", jpeg_sample("Exif rewritten by the editor, longer", "image data of photo A")}}, {}, "IMG", "TITT",
       {false, true, false, false}},
      {"photo under another name is adopted", DuplicatePolicy::hash_compare, {{"Holiday.CR3", kRaw}}, {}, "Holiday",
       "ITTT", none},
      {"only the JPG of the pair is in the folder, under another name", DuplicatePolicy::hash_compare,
       {{"Holiday.JPG", kJpeg}}, {}, "Holiday", "TITT", none},
      {"pair renamed before, its JPG copied and its CR3 missing", DuplicatePolicy::hash_compare,
       {{"IMG.CR3", "another photo"}, {"IMG.JPG", other_jpeg}, {"IMG_1.JPG", kJpeg}}, {}, "IMG_1", "TITT",
       {true, true, false, false}},
      {"a copy of the JPG whose CR3 name holds another photo is not joined", DuplicatePolicy::hash_compare,
       {{"Holiday.JPG", kJpeg}, {"Holiday.CR3", "another photo"}}, {}, "IMG", "TTTT", none},
      {"different CR3 under the name", DuplicatePolicy::hash_compare, {{"IMG.CR3", "another photo"}}, {}, "IMG_1",
       "TTTT", {true, false, false, false}, false, ConflictReason::different_content, "IMG.CR3"},
      {"different CR3, and IMG_1.JPG in use", DuplicatePolicy::hash_compare,
       {{"IMG.CR3", "another photo"}, {"IMG_1.JPG", "x"}}, {}, "IMG_2", "TTTT", {true, false, false, false}, false,
       ConflictReason::different_content, "IMG.CR3"},
      {"renaming starts at _1 whatever exists", DuplicatePolicy::hash_compare,
       {{"IMG.CR3", "another photo"}, {"IMG_7.CR3", "x"}}, {}, "IMG_1", "TTTT", {true, false, false, false}, false,
       ConflictReason::different_content, "IMG.CR3"},
      {"identical CR3 but a different JPG", DuplicatePolicy::hash_compare, {{"IMG.CR3", kRaw}, {"IMG.JPG", other_jpeg}},
       {}, "IMG_1", "TTTT", {true, true, false, false}, false, ConflictReason::different_content, "IMG.JPG"},
      {"differing .dop is kept, CR3 free", DuplicatePolicy::hash_compare, {{"IMG.CR3.dop", "other settings"}}, {},
       "IMG", "TTET", {false, false, true, false}},
      {"differing xmp is kept", DuplicatePolicy::hash_compare, {{"IMG.xmp", "<other/>"}}, {}, "IMG", "TTTE",
       {false, false, false, true}},
      {"identical photo with a differing xmp", DuplicatePolicy::hash_compare,
       {{"IMG.CR3", kRaw}, {"IMG.JPG", kJpeg}, {"IMG.xmp", "<other/>"}}, {}, "IMG", "IITE",
       {true, true, false, true}},
      {"name given earlier in the run, same content", DuplicatePolicy::hash_compare, {{"IMG.CR3", kRaw}},
       {"IMG.CR3"}, "IMG_1", "TTTT", {true, false, false, false}, false, ConflictReason::same_import, "IMG.CR3"},
      {"name given earlier in another letter case", DuplicatePolicy::hash_compare, {}, {"img.cr3"}, "IMG_1", "TTTT",
       {true, false, false, false}, false, ConflictReason::same_import, "IMG.CR3"},
      {"rename: every member's name is tested for each n", DuplicatePolicy::rename, {{"IMG.CR3.dop", "x"}},
       {"IMG_1.XMP"}, "IMG_2", "TTTT", {false, false, true, false}, false, ConflictReason::name_exists,
       "IMG.CR3.dop"},
      {"rename: name given earlier in the run", DuplicatePolicy::rename, {}, {"IMG.JPG"}, "IMG_1", "TTTT",
       {false, true, false, false}, false, ConflictReason::same_import, "IMG.JPG"},
      {"skip: only the JPG's name in use", DuplicatePolicy::skip, {{"IMG.JPG", kJpeg}}, {}, "IMG", "EEEE",
       {false, true, false, false}},
      {"skip: name given earlier in the run", DuplicatePolicy::skip, {}, {"IMG.xmp"}, "IMG", "EEEE",
       {false, false, false, true}},
      {"overwrite: name in use on disk", DuplicatePolicy::overwrite, {{"IMG.CR3", "older file"}}, {}, "IMG", "TTTT",
       {true, false, false, false}, true},
      {"overwrite: never a name this run gave", DuplicatePolicy::overwrite, {{"IMG.CR3", "older file"}},
       {"IMG.JPG"}, "IMG_1", "TTTT", {true, true, false, false}, false, ConflictReason::same_import, "IMG.JPG"},
  };
  // Each case starts from an empty library and an empty run; clearing `index` matters because a
  // folder listing is never re-read within one index.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lib);
    fs::create_directories(lib);
    for (const auto& [name, content] : c.in_library) write_file(lib / name, content);
    taken.clear();
    index.clear();
    // Keys go through taken_key, so "img.cr3" counts against IMG.CR3 in a case below.
    for (const auto& name : c.taken_earlier) taken.insert(taken_key(lib / name));

    // group() rewrites the card files each time, so every case sees the same source content.
    const Placement placement = place_group(group(), lib, c.policy, taken, index);

    EXPECT_EQ(placement.stem, c.stem);
    EXPECT_EQ(letters(placement.dispositions), c.dispositions);
    EXPECT_EQ(placement.in_use, c.in_use);
    EXPECT_EQ(placement.overwrite, c.overwrite);
    EXPECT_EQ(placement.renamed, c.reason.has_value());
    EXPECT_EQ(placement.reason, c.reason);
    if (c.reason)
      EXPECT_EQ(placement.wanted, lib / c.wanted);
    else
      EXPECT_EQ(placement.wanted, std::nullopt);
  }
}

// The library holds a symbolic link to a copy, a directory named like a JPEG, a different photo, a
// .bak file with kJpeg's bytes, and Edited.jpg whose bytes and size differ but whose image data
// matches.
TEST_F(Placing, FindsPhotoUnderAnotherNameByContentOrImageData) {
  fs::create_directories(lib);
  write_file(dir / "elsewhere/Linked.JPG", kJpeg);
  fs::create_symlink(dir / "elsewhere/Linked.JPG", lib / "Linked.JPG");
  fs::create_directories(lib / "Folder.JPG");
  write_file(lib / "Other.JPG", jpeg_sample("Exif", "image data of photo B"));
  write_file(lib / "Beach.jpg.bak", kJpeg);
  write_file(lib / "Edited.jpg", jpeg_sample("Exif rewritten, and much longer than before", "image data of photo A"));
  const SourceFile jpeg{card / "IMG.JPG", ".JPG", kJpeg.size()};
  write_file(jpeg.path, kJpeg);

  // The expected answer is the base name of Edited.jpg, found by equal image data despite its
  // different size.
  EXPECT_EQ(find_copy_elsewhere(jpeg, lib, index), "Edited");
  ASSERT_TRUE(index.contains(lib.native()));
  // The listing keeps three entries: the symbolic link and the directory are left out, while the
  // .bak file is listed.
  EXPECT_EQ(index[lib.native()].size(), 3u);  // Other.JPG, Beach.jpg.bak, Edited.jpg
}

// The first call caches the folder's listing in `index`; a file written afterwards stays unseen
// until the index is cleared.
TEST_F(Placing, FolderListingIsReadOncePerRun) {
  fs::create_directories(lib);
  const SourceFile raw{card / "IMG.CR3", ".CR3", kRaw.size()};
  write_file(raw.path, kRaw);
  EXPECT_EQ(find_copy_elsewhere(raw, lib, index), std::nullopt);
  // Written after the listing was read, so the next lookup still answers nothing.
  write_file(lib / "Copied.CR3", kRaw);  // as if this run had just copied it
  EXPECT_EQ(find_copy_elsewhere(raw, lib, index), std::nullopt);
  index.clear();
  EXPECT_EQ(find_copy_elsewhere(raw, lib, index), "Copied");
}

// Keys are lower-cased per taken_key, so names differing only in letter case collide regardless of
// the volume's own case rules.
TEST_F(Placing, TakenPathsIgnoreLetterCaseOnAnyVolume) {
  taken.insert(taken_key(lib / "IMG.CR3"));
  EXPECT_TRUE(is_name_in_use(lib / "img.cr3", taken));
  EXPECT_TRUE(is_name_in_use(lib / "Img.Cr3", taken));
  EXPECT_FALSE(is_name_in_use(lib / "IMG.JPG", taken));
  // Case folding reaches non-ASCII letters too: the upper-case accented name matches its
  // lower-case form.
  taken.insert(taken_key(lib / "\u00C9T\u00C9.JPG"));
  EXPECT_TRUE(is_name_in_use(lib / "\u00E9t\u00E9.jpg", taken));
}

// The destination folder is the card's folder reached through a symbolic link: the
// originals are at the template names but they are not copies of themselves.
TEST_F(Placing, SourceFileItselfIsNeverACopy) {
  // dir/lib/2024 links to the card itself, so the template names are the source files.
  PlannedGroup planned = group();
  fs::create_directories(dir / "lib");
  fs::create_directory_symlink(card, dir / "lib/2024");

  // The originals are at IMG.*, but same_content refuses the source itself, so the names count as
  // taken by different content and the group becomes IMG_1.
  const Placement at_own_name = place_group(planned, dir / "lib/2024", DuplicatePolicy::hash_compare, taken, index);
  EXPECT_EQ(at_own_name.stem, "IMG_1");
  EXPECT_EQ(letters(at_own_name.dispositions), "TTTT");
  EXPECT_EQ(at_own_name.reason, ConflictReason::different_content);

  // The second placement starts from an empty listing, as a new run would.
  index.clear();
  planned.new_stem = "20240714_120000_001";
  // With a new stem nothing is at the template names, and the originals under "IMG" are not
  // adopted as copies, so nothing is renamed.
  const Placement elsewhere = place_group(planned, dir / "lib/2024", DuplicatePolicy::hash_compare, taken, index);
  EXPECT_EQ(elsewhere.stem, "20240714_120000_001");
  EXPECT_EQ(letters(elsewhere.dispositions), "TTTT");
  EXPECT_FALSE(elsewhere.renamed);
}

// A hard link shares the source's file, so it is the source and not an identical copy: the group
// is renamed to IMG_1 and every member transferred.
TEST_F(Placing, HardLinkToTheSourceIsNotIdentical) {
  PlannedGroup planned = group();
  fs::create_directories(lib);
  fs::create_hard_link(card / "IMG.CR3", lib / "IMG.CR3");
  const Placement placement = place_group(planned, lib, DuplicatePolicy::hash_compare, taken, index);
  EXPECT_EQ(placement.stem, "IMG_1");
  EXPECT_EQ(letters(placement.dispositions), "TTTT");
}

// The RAW of a pair fails to copy after its JPEG made it (the pair was renamed because the
// library holds another photo under its name). The re-run finds the JPEG's copy and puts
// the RAW beside it, instead of a whole new pair under yet another name.
TEST_F(Placing, ARerunCompletesAPairBesideTheMemberAlreadyCopied) {
  // The library's IMG.CR3 holds another photo, so the pair goes under IMG_1 on both runs.
  const fs::path day = dir / "lib/2024/07/14";
  write_file(day / "IMG.CR3", "another photo");
  ImportPlan plan;
  PlannedGroup planned;
  planned.name = "IMG";
  planned.new_stem = "IMG";
  planned.kind = GroupKind::Photo;
  planned.folder = {"2024", "07", "14"};
  for (const auto& [suffix, content] : {std::pair{".CR3", kRaw}, std::pair{".JPG", kJpeg}}) {
    write_file(card / ("IMG" + std::string(suffix)), content);
    planned.members.push_back({card / ("IMG" + std::string(suffix)), suffix, content.size()});
    // The plan's totals are filled by hand to match its members.
    plan.total_files += 1;
    plan.total_bytes += content.size();
  }
  planned.leader = planned.members.front().path;
  plan.groups.push_back(planned);
  Config config;
  config.source = card.string();
  config.destination = (dir / "lib").string();
  config.mode = ImportMode::move;
  const CancelFlag cancel{false};

  // The first write is the RAW's: it fails, the JPEG's copy goes through.
  platform::faults::install(platform::faults::Fault(platform::faults::Call::write, EIO).only(1));
  const RunResult first = run_import(config, plan, cancel, nullptr);
  // Removed before the re-run so that the second run writes normally.
  platform::faults::clear_all();
  ASSERT_EQ(first.actions.size(), 2u);
  ASSERT_EQ(first.actions[0].outcome, ActionOutcome::error);
  ASSERT_EQ(first.actions[1].dst, day / "IMG_1.JPG");

  // The same plan again: place_group finds IMG_1.JPG holding the JPEG's content and IMG_1.CR3
  // free, so the group goes to IMG_1, the RAW is copied and the JPEG is identical.
  const RunResult second = run_import(config, plan, cancel, nullptr);

  ASSERT_EQ(second.actions.size(), 2u);
  EXPECT_EQ(second.actions[0].outcome, ActionOutcome::copied);
  EXPECT_EQ(second.actions[0].dst, day / "IMG_1.CR3");
  EXPECT_EQ(second.actions[1].outcome, ActionOutcome::identical);
  EXPECT_EQ(second.actions[1].dst, day / "IMG_1.JPG");
  std::vector<std::string> in_library;
  for (const auto& entry : fs::directory_iterator(day)) in_library.push_back(entry.path().filename());
  std::sort(in_library.begin(), in_library.end());
  // Exactly three files: no new pair under IMG_2.
  EXPECT_EQ(in_library, (std::vector<std::string>{"IMG.CR3", "IMG_1.CR3", "IMG_1.JPG"}));
  EXPECT_EQ(read_file(day / "IMG_1.CR3"), kRaw);
  // Both copies are in place, so move mode lets both originals go.
  EXPECT_TRUE(second.actions[0].removed);
  EXPECT_TRUE(second.actions[1].removed);
}

}  // namespace
}  // namespace pictavor
