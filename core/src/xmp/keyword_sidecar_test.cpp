// Keyword preparation, and the sidecar files of a group on a real folder.
#include "xmp/keyword_sidecar.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fsops/platform.h"
#include "testing/temp_dir.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Handled = std::vector<std::pair<fs::path, SidecarOutcome>>;

// The temporary files a sidecar write left behind in `folder`.
std::vector<std::string> temporaries_in(const fs::path& folder) {
  // Only the folder's direct entries are scanned, and only names ending in ".pictavor-part" are
  // kept. Tests expect an empty result after success and after failure alike, so any temporary
  // left behind shows up here.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().native().ends_with(".pictavor-part")) names.push_back(entry.path().filename());
  return names;
}

// Each case compares the whole result vector, so both the kept entries and their order are
// checked. For example, " Places | France ||  Paris " splits into the levels "Places", "France",
// "" and "Paris"; once trimmed, the empty level is dropped and the rest are joined as
// "Places|France|Paris". In the repeats case, "|A|B|" also normalises to "A|B", so it is dropped
// as a repeat.
TEST(PrepareKeywords, NormalisesLevelsAndDropsEmptiesAndRepeats) {
  struct Case {
    const char* name;
    std::vector<std::string> raw;
    std::vector<std::string> expected;
  } cases[] = {
      {"plain and hierarchical kept in order", {"Holiday", "Places|France|Paris"}, {"Holiday", "Places|France|Paris"}},
      {"spaces around levels and empty levels", {" Places | France ||  Paris "}, {"Places|France|Paris"}},
      {"Unicode white space trimmed (no-break, ideographic, em space, tab, line feed)",
       {"\xC2\xA0Paris\xE3\x80\x80", "\xE2\x80\x83" "Beach\t|\nSand"}, {"Paris", "Beach|Sand"}},
      {"zero-width space is not white space", {"\xE2\x80\x8BParis"}, {"\xE2\x80\x8BParis"}},
      {"spaces inside a level stay", {"New York| Central Park"}, {"New York|Central Park"}},
      {"entries with nothing left are dropped", {"", "   ", "|", " | \xC2\xA0| "}, {}},
      {"repeats dropped after normalising, case-sensitive",
       {"Paris", " Paris", "paris", "A|B", "A | B", "|A|B|"}, {"Paris", "paris", "A|B"}},
  };
  // SCOPED_TRACE tags any failure with the case name, and EXPECT_EQ lets the remaining cases still
  // run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prepare_keywords(c.raw), c.expected);
  }
}

// This header starts the foreign sidecar and is also expected at the start of a newly created one,
// so the expected texts below are built from it.
const std::string kPacketHeader = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";

// A sidecar written by another program, with a subject bag but no hierarchical subjects.
const std::string kForeignSidecar = kPacketHeader + R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Adobe XMP Core 7.0">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
   xmp:Rating="4">
   <dc:subject>
    <rdf:Bag>
     <rdf:li>Paris</rdf:li>
     <rdf:li>Tom &amp; Jerry</rdf:li>
    </rdf:Bag>
   </dc:subject>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>
)";

// Each test gets its own TempDir as dir_, and the helpers treat it as the group's folder for
// write_keyword_sidecars.
class KeywordSidecarFiles : public ::testing::Test {
 protected:
  // Joins a bare file name onto the test folder, giving the paths that destinations and
  // expectations use.
  fs::path at(const std::string& name) const { return dir_ / name; }

  // Writes the group's files so the folder looks like it does after the transfers.
  std::vector<fs::path> group(const std::vector<std::string>& names) const {
    // Placeholder contents are written only for names not yet present, so a sidecar the test wrote
    // beforehand keeps its text while still being listed as a destination.
    std::vector<fs::path> paths;
    for (const std::string& name : names) {
      if (!fs::exists(at(name))) write_file(at(name), "image data of " + name);
      paths.push_back(at(name));
    }
    return paths;
  }

  // The default stem makes the group's own sidecar dir_/IMG_0001.xmp.
  Handled write(const std::vector<std::string>& keywords, const std::vector<fs::path>& destinations,
                std::string_view stem = "IMG_0001") const {
    return write_keyword_sidecars(keywords, dir_.path(), stem, destinations);
  }

  // Sorting makes the comparison independent of directory iteration order; an exact listing also
  // proves that no temporary or extra file was left.
  std::vector<std::string> folder_listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
};

// None of these destinations has the extension "xmp" ("IMG_0001.CR3.dop" ends in "dop"), and no
// IMG_0001.xmp exists, so the list of sidecars is empty and exactly one new file is created at
// folder/stem.xmp.
TEST_F(KeywordSidecarFiles, CreatesOneNewSidecarWhenTheGroupHasNone) {
  const auto destinations = group({"IMG_0001.CR3", "IMG_0001.JPG", "IMG_0001.CR3.dop"});
  // A known mask of 022 makes the 0644 check below deterministic. The old mask is put back
  // straight after the write so later tests see what they expect.
  const mode_t mask = ::umask(022);
  const Handled handled = write({"Holiday", "Paris", "Places|France|Paris"}, destinations);
  ::umask(mask);

  EXPECT_EQ(handled, (Handled{{at("IMG_0001.xmp"), SidecarOutcome::created}}));
  // The leaf Paris of the hierarchical keyword is already there and is not repeated.
  EXPECT_EQ(read_file(at("IMG_0001.xmp")), kPacketHeader + R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Pictavor">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:lr="http://ns.adobe.com/lightroom/1.0/">
   <dc:subject>
    <rdf:Bag>
     <rdf:li>Holiday</rdf:li>
     <rdf:li>Paris</rdf:li>
    </rdf:Bag>
   </dc:subject>
   <lr:hierarchicalSubject>
    <rdf:Bag>
     <rdf:li>Places|France|Paris</rdf:li>
    </rdf:Bag>
   </lr:hierarchicalSubject>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>
)");
  EXPECT_EQ(fs::status(at("IMG_0001.xmp")).permissions(), static_cast<fs::perms>(0644));
  // The .dop file is a destination but not an xmp file, so its contents must come through
  // untouched.
  EXPECT_EQ(read_file(at("IMG_0001.CR3.dop")), "image data of IMG_0001.CR3.dop");
  EXPECT_EQ(folder_listing(),
            (std::vector<std::string>{"IMG_0001.CR3", "IMG_0001.CR3.dop", "IMG_0001.JPG", "IMG_0001.xmp"}));
}

// The sidecar exists only under the group's own name, not among the destinations, so it is found
// through the status query. "Paris" and "Tom & Jerry" are already in the subject bag, so only
// "Holiday" is added there. The hierarchical bag is inserted before dc:subject, and its namespace
// declaration is appended after the last attribute.
TEST_F(KeywordSidecarFiles, CompletesAnExistingSidecarKeepingEveryByte) {
  write_file(at("IMG_0001.xmp"), kForeignSidecar);
  // "Tom & Jerry" matches the stored "Tom &amp; Jerry", so it is not added again: existing values
  // are compared after their escaping is undone.
  const Handled handled = write({"Paris", "Places|France|Paris", "Tom & Jerry", "Holiday"}, group({"IMG_0001.CR3"}));

  EXPECT_EQ(handled, (Handled{{at("IMG_0001.xmp"), SidecarOutcome::updated}}));
  EXPECT_EQ(read_file(at("IMG_0001.xmp")), kPacketHeader + R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Adobe XMP Core 7.0">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
   xmp:Rating="4"
    xmlns:lr="http://ns.adobe.com/lightroom/1.0/">
   <lr:hierarchicalSubject>
    <rdf:Bag>
     <rdf:li>Places|France|Paris</rdf:li>
    </rdf:Bag>
   </lr:hierarchicalSubject>

   <dc:subject>
    <rdf:Bag>
     <rdf:li>Paris</rdf:li>
     <rdf:li>Tom &amp; Jerry</rdf:li>
         <rdf:li>Holiday</rdf:li>
    </rdf:Bag>
   </dc:subject>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>
)");
  // The exact listing shows that the completion left no temporary file behind.
  EXPECT_EQ(folder_listing(), (std::vector<std::string>{"IMG_0001.CR3", "IMG_0001.xmp"}));
}

// The Description is an empty element carrying neither property. The expected text shows it opened
// into a start and end tag, both namespaces declared, and both bags inserted with the hierarchical
// one first. This file has no packet header, and completion still works.
TEST_F(KeywordSidecarFiles, ASidecarWithNeitherPropertyGetsBothHierarchicalFirst) {
  write_file(at("IMG_0001.xmp"), R"(<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="2"/>
 </rdf:RDF>
</x:xmpmeta>
)");
  const Handled handled = write({"Holiday", "Paris", "Places|France|Paris"}, group({"IMG_0001.NEF"}));

  EXPECT_EQ(handled, (Handled{{at("IMG_0001.xmp"), SidecarOutcome::updated}}));
  EXPECT_EQ(read_file(at("IMG_0001.xmp")), R"(<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="2"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:lr="http://ns.adobe.com/lightroom/1.0/">
   <lr:hierarchicalSubject>
    <rdf:Bag>
     <rdf:li>Places|France|Paris</rdf:li>
    </rdf:Bag>
   </lr:hierarchicalSubject>

   <dc:subject>
    <rdf:Bag>
     <rdf:li>Holiday</rdf:li>
     <rdf:li>Paris</rdf:li>
    </rdf:Bag>
   </dc:subject>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
)");
}

// Every keyword is already present, so the merge returns the original text and the outcome is
// still updated. The write time is set far in the past, and an unchanged time shows that the file
// was not replaced through a temporary.
TEST_F(KeywordSidecarFiles, ACompleteSidecarIsNotRewritten) {
  write_file(at("IMG_0001.xmp"), kForeignSidecar);
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  fs::last_write_time(at("IMG_0001.xmp"), old_time);

  const Handled handled = write({"Tom & Jerry", "Paris"}, group({"IMG_0001.CR3"}));

  EXPECT_EQ(handled, (Handled{{at("IMG_0001.xmp"), SidecarOutcome::updated}}));
  EXPECT_EQ(read_file(at("IMG_0001.xmp")), kForeignSidecar);
  EXPECT_EQ(fs::last_write_time(at("IMG_0001.xmp")), old_time);
}

// The output is a two-byte mark followed by each input byte and then a zero byte, so every
// character becomes a little-endian 16-bit unit; the result is faithful only for ASCII input.
std::string as_utf16le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Each content is rejected at a different step: a Seq where a Bag is required, a subject tag with
// attributes, no Description at all, and two texts that fail the UTF-8 check before any merge is
// tried. In every case the file must stay byte-for-byte as written, with no temporary left.
TEST_F(KeywordSidecarFiles, SidecarsThatCannotBeCompletedAreSkippedUntouched) {
  std::string latin1 = kForeignSidecar;
  // The rest of the sidecar stays completable, so only the invalid bytes that replace "Jerry" can
  // be what makes it skipped.
  latin1.replace(latin1.find("Jerry"), 5, "J\xE9r\xF4me");
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"subject as an ordered list",
       "<rdf:Description rdf:about=\"\">\n <dc:subject>\n  <rdf:Seq>\n   <rdf:li>Beach</rdf:li>\n  </rdf:Seq>\n"
       " </dc:subject>\n</rdf:Description>\n"},
      {"subject start tag with attributes",
       "<rdf:Description rdf:about=\"\">\n <dc:subject rdf:parseType=\"Resource\"/>\n</rdf:Description>\n"},
      {"no rdf:Description", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n</x:xmpmeta>\n"},
      {"stored in UTF-16", as_utf16le(kForeignSidecar)},
      {"not valid UTF-8 though otherwise completable", latin1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh folder, so a file or leftover from one case cannot affect the next.
    TempDir dir;
    write_file(dir / "IMG_0001.xmp", c.content);
    // The single destination is never created and is not an xmp file, so the sidecar is reached
    // only through the status query on folder/stem.xmp.
    const Handled handled = write_keyword_sidecars({"Holiday"}, dir.path(), "IMG_0001", {dir / "IMG_0001.CR3"});
    EXPECT_EQ(handled, (Handled{{dir / "IMG_0001.xmp", SidecarOutcome::skipped}}));
    EXPECT_EQ(read_file(dir / "IMG_0001.xmp"), c.content);
    EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
  }
}

// A directory under the sidecar's name passes the status query, so completion is tried. Its read
// fails for a reason other than size, which gives skipped rather than too_large, and the directory
// stays.
TEST_F(KeywordSidecarFiles, ASidecarThatCannotBeReadIsSkipped) {
  fs::create_directory(at("IMG_0001.xmp"));
  EXPECT_EQ(write({"Holiday"}, group({"IMG_0001.CR3"})), (Handled{{at("IMG_0001.xmp"), SidecarOutcome::skipped}}));
  EXPECT_TRUE(fs::is_directory(at("IMG_0001.xmp")));
}

// IMG_0001.CR3.xmp is listed first because it is a destination with the "xmp" extension.
// IMG_0001.xmp is not a destination but exists, so it is appended after the listed ones. Each of
// the two is completed exactly once.
TEST_F(KeywordSidecarFiles, TheGroupsOwnSidecarsComeFirstAndEachFileIsHandledOnce) {
  // A darktable-style sidecar of the group, the editor's .dop file, and the base-name sidecar.
  write_file(at("IMG_0001.CR3.xmp"), kForeignSidecar);
  write_file(at("IMG_0001.xmp"), kForeignSidecar);
  const auto destinations = group({"IMG_0001.CR3", "IMG_0001.CR3.xmp", "IMG_0001.CR3.dop"});

  const Handled handled = write({"Paris"}, destinations);

  EXPECT_EQ(handled, (Handled{{at("IMG_0001.CR3.xmp"), SidecarOutcome::updated},
                              {at("IMG_0001.xmp"), SidecarOutcome::updated}}));
  EXPECT_EQ(read_file(at("IMG_0001.CR3.dop")), "image data of IMG_0001.CR3.dop");
}

// names_same_file compares lowercased paths, so the listed IMG_0001.XMP counts as the group's own
// sidecar and IMG_0001.xmp is not appended. On this case-sensitive folder, that shows up as the
// lowercase file staying untouched.
TEST_F(KeywordSidecarFiles, ASidecarCopiedWithACapitalExtensionIsNotHandledTwice) {
  // Both spellings exist here, as they would be one file on a volume that ignores case.
  write_file(at("IMG_0001.XMP"), kForeignSidecar);
  write_file(at("IMG_0001.xmp"), kForeignSidecar);

  const Handled handled = write({"Holiday"}, group({"IMG_0001.CR3", "IMG_0001.XMP"}));

  EXPECT_EQ(handled, (Handled{{at("IMG_0001.XMP"), SidecarOutcome::updated}}));
  EXPECT_NE(read_file(at("IMG_0001.XMP")), kForeignSidecar);
  EXPECT_EQ(read_file(at("IMG_0001.xmp")), kForeignSidecar);
  EXPECT_EQ(temporaries_in(dir_.path()), std::vector<std::string>{});
}

// The write must report skipped, keep the link, and never create the file it points to.
TEST_F(KeywordSidecarFiles, ANameTakenByAnythingElseIsNeverWrittenOver) {
  // A dangling link fails the status query, so a new sidecar is wanted; the create-new open
  // must still refuse the name rather than write through the link.
  fs::create_symlink(at("elsewhere.xmp"), at("IMG_0001.xmp"));

  EXPECT_EQ(write({"Holiday"}, group({"IMG_0001.CR3"})), (Handled{{at("IMG_0001.xmp"), SidecarOutcome::skipped}}));
  EXPECT_TRUE(fs::is_symlink(at("IMG_0001.xmp")));
  EXPECT_FALSE(fs::exists(at("elsewhere.xmp")));
}

// The status query fails in the missing folder, so a new sidecar is wanted. Creating it then
// fails, and the outcome is skipped, without the folder being made.
TEST_F(KeywordSidecarFiles, ANewSidecarInAMissingFolderIsSkipped) {
  const Handled handled = write_keyword_sidecars({"Holiday"}, at("missing"), "IMG_0001", {at("missing/IMG_0001.CR3")});
  EXPECT_EQ(handled, (Handled{{at("missing/IMG_0001.xmp"), SidecarOutcome::skipped}}));
  EXPECT_FALSE(fs::exists(at("missing")));
}

TEST_F(KeywordSidecarFiles, ALeftoverAtTheOldTemporaryNameNeitherBlocksNorIsTouched) {
  write_file(at("IMG_0001.XMP"), kForeignSidecar);
  // What an interrupted writer of an earlier version may leave under its fixed name.
  fs::create_directory(at("IMG_0001.xmp.pictavor-part"));

  EXPECT_EQ(write({"Holiday"}, group({"IMG_0001.CR3", "IMG_0001.XMP"})),
            (Handled{{at("IMG_0001.XMP"), SidecarOutcome::updated}}));
  EXPECT_NE(read_file(at("IMG_0001.XMP")).find("<rdf:li>Holiday</rdf:li>"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(at("IMG_0001.xmp.pictavor-part")));
}

// A sidecar from a card is completed in memory; one far larger than any real sidecar is
// never read, whatever it holds.
TEST_F(KeywordSidecarFiles, ASidecarAboveSixteenMegabytesIsSkippedUnread) {
  // This matches kMaxSidecarBytes in the implementation, and the cases sit on either side of it.
  constexpr std::uint64_t kLimit = 16 * 1024 * 1024;
  const std::string closing = "</x:xmpmeta>";
  struct Case {
    const char* name;
    std::uint64_t size;
    SidecarOutcome expected;
  } cases[] = {
      {"exactly the limit", kLimit, SidecarOutcome::updated},
      {"one byte above", kLimit + 1, SidecarOutcome::too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A completable sidecar, padded with white space inside the packet to the size wanted.
    std::string content = kForeignSidecar;
    // The padding is the wanted size minus the current size, in spaces, inserted before the
    // closing tag. The file then measures exactly c.size and still parses as completable, so only
    // its size decides the outcome.
    content.insert(content.find(closing), std::string(c.size - content.size(), ' '));
    ASSERT_EQ(content.size(), c.size);
    write_file(dir / "IMG_0001.xmp", content);

    const Handled handled = write_keyword_sidecars({"Holiday"}, dir.path(), "IMG_0001", {dir / "IMG_0001.CR3"});

    EXPECT_EQ(handled, (Handled{{dir / "IMG_0001.xmp", c.expected}}));
    // The file must be unchanged exactly when it was too large; at the limit, "Holiday" must have
    // been added.
    EXPECT_EQ(read_file(dir / "IMG_0001.xmp") == content, c.expected == SidecarOutcome::too_large);
  }
}

// A process killed part-way through a new sidecar's write leaves either no sidecar or the
// whole one under its name: never an empty or partial file that a later run would take as
// complete. The kill lands at an exact byte: past the file size limit, the system stops the
// process with SIGXFSZ in the middle of its write.
TEST_F(KeywordSidecarFiles, AKillWhileWritingNeverLeavesAPartialSidecar) {
  const std::vector<std::string> keywords = {"Holiday", "Places|France|Paris"};
  // The leaves passed here are "Holiday" and "Paris", the latter being the last level of
  // "Places|France|Paris". This mirrors what write_keyword_sidecars derives from the keywords.
  const std::string whole = new_sidecar_text({"Holiday", "Paris"}, {"Places|France|Paris"});
  struct Case {
    const char* name;
    std::optional<rlim_t> bytes_written;  // none: not killed
  } cases[] = {
      {"killed before the first byte", 0},
      {"killed after one byte", 1},
      {"killed half-way", whole.size() / 2},
      {"killed one byte short", whole.size() - 1},
      {"not killed", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Forking confines the file-size limit, and the signal it raises, to the child; the test
    // process itself is never stopped.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.bytes_written) {
        // The soft and hard limits are both set to the byte count, so a write past it raises
        // SIGXFSZ, whose default action ends the child; with 0, the first byte written does it. If
        // the limit cannot be set, the child exits with 3, and the signal assertion below fails.
        const rlimit limit{*c.bytes_written, *c.bytes_written};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
      }
      (void)write_keyword_sidecars(keywords, dir.path(), "IMG_0001", {dir / "IMG_0001.CR3"});
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.bytes_written) {
      // Death by SIGXFSZ proves the kill happened during the write and not after it. The assertion
      // that follows then checks that nothing reached the sidecar's name.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
      EXPECT_FALSE(fs::exists(dir / "IMG_0001.xmp"));
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      EXPECT_EQ(read_file(dir / "IMG_0001.xmp"), whole);
    }
    // What the kill left lies only under a temporary name, which the next run clears away.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      // Any entry other than the finished sidecar must carry the temporary suffix.
      const std::string name = entry.path().filename();
      EXPECT_TRUE(name == "IMG_0001.xmp" || name.ends_with(".pictavor-part")) << name;
    }
  }
}

using platform::faults::Call;
using platform::faults::Fault;

// TearDown clears faults even when an assertion ends a test early, so an installed fault cannot
// reach other tests.
class KeywordSidecarFaults : public KeywordSidecarFiles {
 protected:
  void TearDown() override { platform::faults::clear_all(); }
};

// Each case makes one platform call fail while a new sidecar is written. The result must be
// skipped, with neither the sidecar nor a temporary left in the folder.
TEST_F(KeywordSidecarFaults, AFailedNewSidecarLeavesNothingUnderItsName) {
  struct Case {
    const char* name;
    Fault fault;
  } cases[] = {
      {"write fails", Fault(Call::write, ENOSPC)},
      {"forcing to storage fails", Fault(Call::sync_file, EIO)},
      {"close fails", Fault(Call::close, EIO)},
      {"the rename fails", Fault(Call::rename, EIO)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    platform::faults::install(c.fault);
    const Handled handled = write_keyword_sidecars({"Holiday"}, dir.path(), "IMG_0001", {dir / "IMG_0001.CR3"});
    // Clearing straight after the call means only write_keyword_sidecars runs under the fault, not
    // the checks that follow.
    platform::faults::clear_all();
    EXPECT_EQ(handled, (Handled{{dir / "IMG_0001.xmp", SidecarOutcome::skipped}}));
    EXPECT_FALSE(fs::exists(dir / "IMG_0001.xmp"));
    EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
  }
}

// A failure at any step, from reading the original to the final rename, must leave the foreign
// sidecar byte-for-byte as it was, with no temporary left.
TEST_F(KeywordSidecarFaults, AFailedCompletionLeavesTheSidecarAsItWas) {
  struct Case {
    const char* name;
    Fault fault;
  } cases[] = {
      {"temporary file cannot be opened", Fault(Call::open_write, EACCES)},
      {"write fails", Fault(Call::write, ENOSPC)},
      {"forcing to storage fails", Fault(Call::sync_file, EIO)},
      {"close fails", Fault(Call::close, EIO)},
      {"rename fails", Fault(Call::rename, EACCES)},
      {"reading fails", Fault(Call::read, EIO)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "IMG_0001.xmp", kForeignSidecar);
    platform::faults::install(c.fault);
    const Handled handled = write_keyword_sidecars({"Holiday"}, dir.path(), "IMG_0001", {dir / "IMG_0001.CR3"});
    platform::faults::clear_all();
    EXPECT_EQ(handled, (Handled{{dir / "IMG_0001.xmp", SidecarOutcome::skipped}}));
    EXPECT_EQ(read_file(dir / "IMG_0001.xmp"), kForeignSidecar);
    EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
  }
}

// The write fails once with EINTR, yet the sidecar is still created with its contents. So an
// interrupted write must be repeated rather than treated as a failure.
TEST_F(KeywordSidecarFaults, AnInterruptedWriteIsRepeated) {
  platform::faults::install(Fault(Call::write, EINTR).only(1));
  EXPECT_EQ(write({"Holiday"}, group({"IMG_0001.CR3"})), (Handled{{at("IMG_0001.xmp"), SidecarOutcome::created}}));
  EXPECT_NE(read_file(at("IMG_0001.xmp")).find("<rdf:li>Holiday</rdf:li>"), std::string::npos);
}

}  // namespace
}  // namespace pictavor
