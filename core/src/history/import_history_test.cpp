/*
 * Exercises ImportHistory against real SQLite files in a temporary folder. The helpers build
 * records with one fixed volume, size and time, and starts aimed at the "/photos" library, so the
 * tests vary only paths and digests. Some tests write through begin_import, record_group and
 * finish_import, close the history, reopen it and read back through find and recent_imports.
 * Others hold SQLite locks from a second raw connection, or spoil the file before opening. They
 * then check what open moves aside, which warnings it leaves, and that the history it starts
 * works.
 */
#include "history/import_history.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>

#include "testing/temp_dir.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Every record made here shares the volume, the size 4000 and the modification time, so two
// records differ only by source path; that is why a later find can look one up with imported(path,
// "", 0).source.
HistoryFile imported(std::string source_path, std::string library_path, std::uint64_t digest) {
  return HistoryFile{
      .source = {.volume = "uuid:1234-ABCD", .path = std::move(source_path), .size = 4000, .modified_ns = 1'700'000'000'123'456'789},
      .digest = digest,
      .library = "/photos",
      .library_path = std::move(library_path),
      .library_size = 4000,
      .library_modified_ns = 1'700'000'000'123'456'789,
      .backup_path = std::nullopt,
      .imported_at = 1'700'000'100,
  };
}

ImportStart start_of(std::string source) {
  return ImportStart{.source = std::move(source), .volume = "uuid:1234-ABCD", .library = "/photos",
                     .backup = std::nullopt, .job = "Wedding", .mode = ImportMode::copy};
}

// Collects the entries beside the history whose names carry the prefix open gives a file it moves
// aside; the tests count them to see that exactly one file was moved, or none after a look.
std::vector<fs::path> aside_files(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("history.sqlite3.broken-")) found.push_back(entry.path());
  return found;
}

TEST(ImportHistory, KeepsWhatWasRecordedAcrossOpens) {
  TempDir dir;
  const fs::path file = dir / "data" / "history.sqlite3";
  {
    // The "data" folder does not exist yet; open has to create it along with the file, and a fresh
    // history leaves no warnings.
    auto history = ImportHistory::open(file);
    ASSERT_TRUE(history) << history.error();
    EXPECT_TRUE((*history)->take_warnings().empty());
    auto first = (*history)->begin_import(start_of("/media/card"));
    ASSERT_TRUE(first) << first.error();
    const HistoryFile files[] = {imported("DCIM/IMG_1.CR3", "/photos/2024/a.CR3", 0xFEDCBA9876543210),
                                 imported("DCIM/IMG_1.JPG", "/photos/2024/a.JPG", 7)};
    ASSERT_TRUE((*history)->record_group(*first, files));
    // copied=2 with errors=1 is read back unchanged below, so counts are stored as given, not
    // worked out from the recorded files.
    ASSERT_TRUE((*history)->finish_import(*first, {.copied = 2, .identical = 0, .skipped_imported = 0, .removed = 0,
                                                   .errors = 1, .cancelled = false}));
    // A later import of the same file into the same library supersedes the first record.
    auto second = (*history)->begin_import(start_of("/media/other"));
    ASSERT_TRUE(second);
    const HistoryFile again[] = {imported("DCIM/IMG_1.CR3", "/photos/2024/a_1.CR3", 1)};
    // The second import is never finished, and the scope ends here, closing the history before it
    // is opened again.
    ASSERT_TRUE((*history)->record_group(*second, again));
  }
  // A second open of the same file must give back what the closed one wrote.
  auto history = ImportHistory::open(file);
  ASSERT_TRUE(history);
  const HistoryFile jpeg = imported("DCIM/IMG_1.JPG", "/photos/2024/a.JPG", 7);
  EXPECT_EQ((*history)->find(jpeg.source, "/photos").value(), std::optional(jpeg));
  // Only the key matters to find: library path and digest are not part of SourceKey. Of the two
  // CR3 records, the later one (a_1) is the one returned.
  auto raw = (*history)->find(imported("DCIM/IMG_1.CR3", "", 0).source, "/photos");
  ASSERT_TRUE(raw && *raw);
  EXPECT_EQ((*raw)->library_path, "/photos/2024/a_1.CR3");

  // Each miss changes one part of the JPEG's key, or the library, and must find nothing, so every
  // field takes part in the match.
  struct Case {
    const char* name;
    SourceKey key;
    std::string library;
  } misses[] = {
      {"another library", jpeg.source, "/elsewhere"},
      {"another volume", {"uuid:9999", jpeg.source.path, jpeg.source.size, jpeg.source.modified_ns}, "/photos"},
      {"another size", {jpeg.source.volume, jpeg.source.path, 4001, jpeg.source.modified_ns}, "/photos"},
      {"another time", {jpeg.source.volume, jpeg.source.path, jpeg.source.size, jpeg.source.modified_ns + 1}, "/photos"},
  };
  for (const auto& miss : misses) {
    SCOPED_TRACE(miss.name);
    EXPECT_EQ((*history)->find(miss.key, miss.library).value(), std::optional<HistoryFile>());
  }

  // Newest first: the unfinished second import comes before the finished first one, which keeps
  // its job and its counts.
  auto imports = (*history)->recent_imports(10);
  ASSERT_TRUE(imports);
  ASSERT_EQ(imports->size(), 2u);
  EXPECT_EQ((*imports)[0].source, "/media/other");
  EXPECT_FALSE((*imports)[0].finished);
  EXPECT_EQ((*imports)[1].source, "/media/card");
  EXPECT_TRUE((*imports)[1].finished);
  EXPECT_EQ((*imports)[1].job, std::optional<std::string>("Wedding"));
  EXPECT_EQ((*imports)[1].counts.copied, 2u);
  EXPECT_EQ((*imports)[1].counts.errors, 1u);
}

// Another window writing its group is waited for; one that never lets go makes this group
// unrecorded (the import goes on), and the next group is recorded once the file is free.
TEST(ImportHistory, WaitsForAnotherWriterThenGivesUpOnTheGroup) {
  TempDir dir;
  auto history = ImportHistory::open(dir / "history.sqlite3");
  ASSERT_TRUE(history);
  auto id = (*history)->begin_import(start_of("/media/card"));
  ASSERT_TRUE(id);
  // A second raw connection takes the write lock with BEGIN IMMEDIATE and keeps its transaction
  // open, as another window in the middle of its group would.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "history.sqlite3").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO imports(started_at, source, volume, library, mode) "
                                "VALUES(0, 's', '', '/photos', 'copy')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const HistoryFile files[] = {imported("A.CR3", "/photos/A.CR3", 1), imported("A.JPG", "/photos/A.JPG", 2)};
  const auto started = std::chrono::steady_clock::now();
  // The group fails instead of the call blocking for good, and nothing of it is kept.
  EXPECT_FALSE((*history)->record_group(*id, files));
  // At least four seconds shows record_group waited on the lock before giving up, rather than
  // failing at once.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // Neither file of the failed group was recorded: a group goes in whole or not at all.
  EXPECT_EQ((*history)->find(files[0].source, "/photos").value(), std::optional<HistoryFile>());
  // The lock is gone: the same group goes in.
  EXPECT_TRUE((*history)->record_group(*id, files));
  EXPECT_EQ((*history)->find(files[1].source, "/photos").value(), std::optional(files[1]));
}

// A valid SQLite file with only a table of its own: it opens as a database but is not a history.
void make_foreign_database(const fs::path& file) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES('mine')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

// Makes a real history holding one record, then overwrites its first 100 bytes, the SQLite file
// header, so the file is large but no longer reads as a database.
void damage_header(const fs::path& file) {
  {
    auto history = ImportHistory::open(file);
    ASSERT_TRUE(history);
    auto id = (*history)->begin_import(start_of("/media/card"));
    ASSERT_TRUE(id);
    const HistoryFile files[] = {imported("A.CR3", "/photos/A.CR3", 1)};
    ASSERT_TRUE((*history)->record_group(*id, files));
  }
  std::string bytes = read_file(file);
  ASSERT_GT(bytes.size(), 100u);
  for (std::size_t i = 0; i < 100; ++i) bytes[i] = static_cast<char>(0xA5);
  write_file(file, bytes);
}

// Garbage, another program's database or a history whose header was overwritten: the import
// goes on with a new history, the old file is kept aside for whoever wants to look, and the
// new history works from the next import on.
TEST(ImportHistory, MovesAnUnusableFileAsideAndStartsAnew) {
  // Four unusable things at the history's path: plain bytes, another program's database, a history
  // with its header spoiled, and a directory. Each must end with exactly one entry moved aside.
  struct Case {
    const char* name;
    void (*make)(const fs::path&);
  } cases[] = {
      {"garbage", [](const fs::path& file) { write_file(file, std::string(5000, 'x') + "not a database"); }},
      {"another program's database", make_foreign_database},
      {"overwritten header", damage_header},
      {"a folder in its place", [](const fs::path& file) { fs::create_directories(file / "inside"); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    const fs::path file = dir / "history.sqlite3";
    test.make(file);
    // A folder has no bytes to compare, so for it only the move itself is checked.
    const bool was_folder = fs::is_directory(file);
    const std::string before = was_folder ? "" : read_file(file);
    {
      auto history = ImportHistory::open(file);
      ASSERT_TRUE(history) << history.error();
      const auto warnings = (*history)->take_warnings();
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find("moved aside to history.sqlite3.broken-"), std::string::npos) << warnings[0];
      const auto aside = aside_files(dir.path());
      ASSERT_EQ(aside.size(), 1u);
      if (!was_folder) {
        // The entry set aside holds exactly the bytes the path held before open, so the move kept
        // the old content intact.
        EXPECT_EQ(read_file(aside[0]), before);
      }
      auto id = (*history)->begin_import(start_of("/media/card"));
      ASSERT_TRUE(id) << id.error();
      const HistoryFile files[] = {imported("B.JPG", "/photos/B.JPG", 9)};
      ASSERT_TRUE((*history)->record_group(*id, files));
    }
    // Reopening gives no warning, and the aside count stays at one: the new history is accepted
    // and not moved again.
    auto reopened = ImportHistory::open(file);
    ASSERT_TRUE(reopened);
    EXPECT_TRUE((*reopened)->take_warnings().empty());
    EXPECT_EQ((*reopened)->find(imported("B.JPG", "", 0).source, "/photos").value(),
              std::optional(imported("B.JPG", "/photos/B.JPG", 9)));
    EXPECT_EQ(aside_files(dir.path()).size(), 1u);
  }
}

// A look at the history (the plan) leaves a damaged file where it is, for the import that
// comes next to move aside and to say so in its summary.
TEST(ImportHistory, ALookLeavesADamagedFileForTheImport) {
  TempDir dir;
  const fs::path file = dir / "history.sqlite3";
  const std::string garbage(4096, 'g');
  write_file(file, garbage);
  // With leave_alone, open fails and the garbage stays in place byte for byte, with nothing
  // renamed.
  auto look = ImportHistory::open(file, OnDamage::leave_alone);
  ASSERT_FALSE(look);
  EXPECT_EQ(read_file(file), garbage);
  EXPECT_TRUE(aside_files(dir.path()).empty());

  // The import that follows moves that same file aside and warns once.
  auto import = ImportHistory::open(file, OnDamage::move_aside);
  ASSERT_TRUE(import);
  EXPECT_EQ((*import)->take_warnings().size(), 1u);
  EXPECT_EQ(aside_files(dir.path()).size(), 1u);

  // Nor does a look create a history where there is none.
  EXPECT_FALSE(ImportHistory::open(dir / "data" / "history.sqlite3", OnDamage::leave_alone));
  EXPECT_FALSE(fs::exists(dir / "data"));
}

TEST(ImportHistory, OpensAfterAnotherProcessHoldsTheFileLockedTooLong) {
  TempDir dir;
  const fs::path file = dir / "history.sqlite3";
  ASSERT_TRUE(ImportHistory::open(file));
  // A process that keeps the file to itself: not even a reader gets in.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
  // An exclusive locking mode with an open exclusive transaction keeps even readers out, so open
  // cannot read the file at all.
  ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                                 "INSERT INTO imports(started_at, source, volume, library, mode) VALUES(0, 's', '', '/p', 'copy')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Open still succeeds: the locked file goes aside with one warning and a new file is started,
  // which begin_import can then write to.
  auto history = ImportHistory::open(file);
  ASSERT_TRUE(history) << history.error();
  EXPECT_EQ((*history)->take_warnings().size(), 1u);
  auto id = (*history)->begin_import(start_of("/media/card"));
  EXPECT_TRUE(id) << id.error();
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
}

TEST(ImportHistory, FailsOnlyWhenNoHistoryCanBeMade) {
  TempDir dir;
  // A plain file named "data" stops the history's folder from being made, the one case with no
  // history at all; the error carries the "import history: " prefix.
  write_file(dir / "data", "a file where the folder should be");
  auto history = ImportHistory::open(dir / "data" / "history.sqlite3");
  ASSERT_FALSE(history);
  EXPECT_NE(history.error().find("import history: "), std::string::npos) << history.error();
}

}  // namespace
}  // namespace pictavor
