// The import history: a SQLite database of every file an import copied into a library,
// where it came from and where it went, so that a card put back in is recognised without
// reading it again, and a photo deleted from the library is not brought back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records.h"

namespace pictavor {

// A source file as the history knows it again: its volume, its path there, its size and
// its modification time. The same card mounted elsewhere gives the same key.
struct SourceKey {
  std::string volume;  // "uuid:...", "label:...", or "" when unknown
  std::string path;    // below the volume's root; the absolute path when the volume is unknown
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // nanoseconds since the epoch

  bool operator==(const SourceKey&) const = default;
};

// One imported file.
struct HistoryFile {
  SourceKey source;
  std::optional<std::uint64_t> digest;  // XXH3-64 of the content, as the copy verified it
  std::string library;                  // the library folder the import went to
  std::string library_path;             // the copy, absolute
  std::uint64_t library_size = 0;       // the copy as it stood once verified
  std::int64_t library_modified_ns = 0;
  std::optional<std::string> backup_path;
  std::int64_t imported_at = 0;  // seconds since the epoch

  bool operator==(const HistoryFile&) const = default;
};

// An import as it starts.
struct ImportStart {
  std::string source;
  std::string volume;
  std::string library;
  std::optional<std::string> backup;
  std::optional<std::string> job;
  ImportMode mode = ImportMode::copy;
};

// What an import did, counted at its end.
struct ImportCounts {
  std::uint64_t copied = 0;  // copied, renamed or overwritten
  std::uint64_t identical = 0;
  std::uint64_t skipped_imported = 0;
  std::uint64_t removed = 0;
  std::uint64_t errors = 0;
  bool cancelled = false;
};

// A past import, as the History panel lists it.
struct ImportRecord {
  std::int64_t id = 0;
  std::int64_t started_at = 0;  // seconds since the epoch
  std::string source;
  std::string volume;
  std::string library;
  std::optional<std::string> backup;
  std::optional<std::string> job;
  ImportMode mode = ImportMode::copy;
  bool finished = false;  // false: the import was killed or is still running
  ImportCounts counts;
};

// What opening does with a history file that cannot be used.
enum class OnDamage {
  move_aside,  // an import: rename it, start a new one, and say so in the warnings
  leave_alone,  // a look that reports nothing (the plan): no history this time, the file untouched
};

// One open history file. Not shared between threads: each user opens its own (SQLite's
// locks and a busy timeout let two processes, two windows, use one file at once).
class ImportHistory {
 public:
  ~ImportHistory();
  ImportHistory(const ImportHistory&) = delete;
  ImportHistory& operator=(const ImportHistory&) = delete;

  // Opens the history at `file`, creating it and its folder when missing. A file that is
  // damaged, not a history, or held locked past the busy timeout is renamed
  // "<name>.broken-YYYYMMDD-HHMMSS" (with its journal files) and a new one is started; the
  // warnings say so. Fails only when no history can be had at all (the folder cannot be
  // made, the new file cannot be written), with the text to show.
  // With OnDamage::leave_alone, such a file fails the open instead, and later damage is not
  // repaired either: the import that comes next moves it aside and says so; a missing file
  // is not created (nothing was imported before).
  static Result<std::unique_ptr<ImportHistory>> open(const std::filesystem::path& file,
                                                     OnDamage on_damage = OnDamage::move_aside);

  const std::filesystem::path& file() const { return file_; }

  // What went wrong with the history since the last call (moved aside, a group not
  // recorded), as lines for the summary; each distinct text once.
  std::vector<std::string> take_warnings();

  // Records the start of an import; gives its id.
  Result<std::int64_t> begin_import(const ImportStart& start);

  // Records the files of one group in one transaction: all or none of them.
  Result<void> record_group(std::int64_t import_id, std::span<const HistoryFile> files);

  // Records the end of an import and its counts.
  Result<void> finish_import(std::int64_t import_id, const ImportCounts& counts);

  // The latest record of the source file imported into the library folder `library`.
  Result<std::optional<HistoryFile>> find(const SourceKey& source, const std::string& library);

  // The past imports, newest first, at most `limit`.
  Result<std::vector<ImportRecord>> recent_imports(std::size_t limit);

 private:
  struct Database;
  ImportHistory(std::filesystem::path file, OnDamage on_damage);
  Result<void> start();
  Result<void> move_aside(const std::string& reason);
  // Runs `step`; when it fails because the file is damaged, moves the file aside, starts a
  // new one and runs `step` once more.
  template <typename Step>
  auto with_recovery(Step step) -> decltype(step());
  void warn(std::string text);

  std::filesystem::path file_;
  OnDamage on_damage_;
  std::unique_ptr<Database> database_;
  std::vector<std::string> warnings_;
};

// The history file in the data folder: "<data folder>/history.sqlite3".
Result<std::filesystem::path> default_history_file();

// The history at `file`, or the data folder's when none is given. Nothing when no history
// can be had at all: the reason then goes to `warnings`, for the summary.
std::unique_ptr<ImportHistory> open_history_or_warn(const std::optional<std::filesystem::path>& file,
                                                    std::vector<std::string>& warnings,
                                                    OnDamage on_damage = OnDamage::move_aside);

}  // namespace pictavor
