// The import history on SQLite: prepared statements only, the write-ahead log so that a
// reader never waits for a writer, a busy timeout so that two windows share the file, and a
// damaged file moved aside rather than standing in the way of an import.
#include "history/import_history.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include "fsops/platform.h"
#include "text.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;

// "PICT": tells our history from any other SQLite file found at its name.
constexpr int kApplicationId = 0x50494354;
constexpr int kSchemaVersion = 1;
// Long enough for another window's group to commit, short enough that a file held by a
// hung process does not hold up an import for long.
constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS imports(
  id INTEGER PRIMARY KEY,
  started_at INTEGER NOT NULL,
  source TEXT NOT NULL,
  volume TEXT NOT NULL,
  library TEXT NOT NULL,
  backup TEXT,
  job TEXT,
  mode TEXT NOT NULL,
  finished INTEGER NOT NULL DEFAULT 0,
  copied INTEGER NOT NULL DEFAULT 0,
  identical INTEGER NOT NULL DEFAULT 0,
  skipped_imported INTEGER NOT NULL DEFAULT 0,
  removed INTEGER NOT NULL DEFAULT 0,
  errors INTEGER NOT NULL DEFAULT 0,
  cancelled INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS files(
  id INTEGER PRIMARY KEY,
  import_id INTEGER NOT NULL REFERENCES imports(id),
  volume TEXT NOT NULL,
  source_path TEXT NOT NULL,
  size INTEGER NOT NULL,
  modified_ns INTEGER NOT NULL,
  digest INTEGER,
  library TEXT NOT NULL,
  library_path TEXT NOT NULL,
  library_size INTEGER NOT NULL,
  library_modified_ns INTEGER NOT NULL,
  backup_path TEXT,
  imported_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS files_by_source ON files(volume, source_path, size, modified_ns, library);
)sql";

// Extended result codes keep the primary code in the low byte, so masking with 0xff maps, say,
// SQLITE_CORRUPT_INDEX to SQLITE_CORRUPT. Only corruption and a file that is not a database count
// as damage. A busy lock, a full disk or a denied permission therefore never makes with_recovery
// move the history aside.
bool is_damage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A prepared statement, finalized when it goes away.
class Statement {
 public:
  // A failed prepare leaves the handle null, so ok() reports false. The caller then reads the
  // reason from the connection's extended error code.
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) statement_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return statement_ != nullptr; }
  sqlite3_stmt* get() const { return statement_; }

  void bind(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  void bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away before step(). The
    // explicit length keeps any embedded NUL bytes.
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  // An absent value is stored as SQL NULL. This is how a missing backup, job or backup_path is
  // written.
  void bind(int index, const std::optional<std::string>& text) {
    if (text)
      bind(index, *text);
    else
      sqlite3_bind_null(statement_, index);
  }

  // SQLITE_ROW, SQLITE_DONE or the failure's code.
  int step() { return sqlite3_step(statement_); }
  // Clearing the bindings as well as resetting means a parameter left unbound on the next use is
  // NULL rather than the previous row's value. The reset also ends the statement's read of the
  // file.
  void reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  std::string text(int column) const {
    // The column is read as a blob with its byte count, so the text is taken whole even with NUL
    // bytes inside. A NULL column yields an empty string.
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    return data == nullptr ? std::string() : std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }
  // Unlike text(), this tells a NULL column apart from empty text.
  std::optional<std::string> optional_text(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    return text(column);
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// Builds ".broken-" followed by the local date and time as YYYYMMDD-HHMMSS. That is 23 characters
// with a four-digit year, within the 32-byte buffer.
std::string broken_suffix() {
  const std::time_t now = platform::current_time().tv_sec;
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, ".broken-%Y%m%d-%H%M%S", &local);
  return text;
}

std::string_view mode_text(ImportMode mode) { return to_string(mode); }

// Any text other than "move", including a value some other program wrote, reads back as copy.
ImportMode mode_from(const std::string& text) { return text == "move" ? ImportMode::move : ImportMode::copy; }

}  // namespace

// Owns the connection. It is replaced whole by start() and dropped by move_aside(), so nothing may
// keep its raw pointers across those calls.
struct ImportHistory::Database {
  sqlite3* db = nullptr;
  // The last failure's extended code, to tell damage from other failures.
  int last_code = SQLITE_OK;
  // The look-up runs once per file of a plan: prepared once.
  std::unique_ptr<Statement> find;

  ~Database() {
    // The cached look-up statement is finalized before the connection closes, so sqlite3_close_v2
    // can release the connection at once.
    find.reset();
    sqlite3_close_v2(db);
  }

  // The code is recorded so that damaged() can judge the failure later. The message comes from the
  // connection when there is one, else from the code alone.
  std::string failure(int code) {
    last_code = code;
    return "import history: " + std::string(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
  }
  Result<void> execute(const char* sql) {
    const int code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return std::unexpected(failure(sqlite3_extended_errcode(db)));
    return {};
  }
  // Returns the first column of the first row. A statement that yields no row gives 0.
  Result<std::int64_t> single_integer(const char* sql) {
    Statement statement(db, sql);
    if (!statement.ok()) return std::unexpected(failure(sqlite3_extended_errcode(db)));
    const int code = statement.step();
    if (code == SQLITE_ROW) return statement.integer(0);
    if (code == SQLITE_DONE) return 0;
    return std::unexpected(failure(sqlite3_extended_errcode(db)));
  }
  // Meant for statements that return no rows: anything but SQLITE_DONE counts as a failure.
  Result<void> done(Statement& statement) {
    const int code = statement.step();
    if (code != SQLITE_DONE) return std::unexpected(failure(sqlite3_extended_errcode(db)));
    return {};
  }
  bool damaged() const { return is_damage(last_code); }
};

// Only stores its arguments; open() does the work that can fail.
ImportHistory::ImportHistory(fs::path file, OnDamage on_damage) : file_(std::move(file)), on_damage_(on_damage) {}

ImportHistory::~ImportHistory() = default;

Result<std::unique_ptr<ImportHistory>> ImportHistory::open(const fs::path& file, OnDamage on_damage) {
  // A look never creates a history: without one, nothing was imported before.
  if (file.has_parent_path() && on_damage == OnDamage::move_aside) {
    if (auto created = platform::create_folders(file.parent_path()); !created)
      return std::unexpected("import history: " + path_text(file.parent_path()) + ": " + os_error_text(created.error()));
  }
  // If start() fails in leave_alone mode, the file is left untouched and the error is returned as
  // is.
  std::unique_ptr<ImportHistory> history(new ImportHistory(file, on_damage));
  if (auto started = history->start(); !started) {
    if (on_damage == OnDamage::leave_alone) return std::unexpected(started.error());
    // Whatever stands in the way (damage, a foreign file, a lock nobody lets go, a file we
    // may not read) goes aside: the import must not wait on its history.
    if (auto moved = history->move_aside(started.error()); !moved) return std::unexpected(moved.error());
  }
  return history;
}

Result<void> ImportHistory::start() {
  database_ = std::make_unique<Database>();
  // Without SQLITE_OPEN_CREATE a missing file fails to open instead of being created. A
  // leave_alone look therefore never leaves an empty history behind.
  const int create = on_damage_ == OnDamage::move_aside ? SQLITE_OPEN_CREATE : 0;
  const int opened = sqlite3_open_v2(file_.c_str(), &database_->db, SQLITE_OPEN_READWRITE | create, nullptr);
  if (opened != SQLITE_OK) return std::unexpected(database_->failure(opened));
  // Extended codes are switched on so that last_code holds the detailed code that is_damage masks.
  sqlite3_extended_result_codes(database_->db, 1);
  sqlite3_busy_timeout(database_->db, kBusyTimeoutMs);
  // The first read of the file: a file that is not SQLite fails here.
  auto application_id = database_->single_integer("PRAGMA application_id");
  if (!application_id) return std::unexpected(application_id.error());
  auto pages = database_->single_integer("PRAGMA page_count");
  if (!pages) return std::unexpected(pages.error());
  // A brand-new file has zero pages and so passes, whatever its id. A file with content but
  // another id is marked SQLITE_NOTADB, so with_recovery and open() treat it as damage.
  if (*pages > 0 && *application_id != kApplicationId) {
    database_->last_code = SQLITE_NOTADB;
    return std::unexpected(std::string("import history: the file is not Pictavor's history"));
  }
  auto journal = database_->single_integer("PRAGMA journal_mode=WAL");
  if (!journal) return std::unexpected(journal.error());
  // A group's rows are written once its copies are verified; losing the last of them to a
  // power cut costs only a comparison at the next import, never a wrong decision.
  if (auto synchronous = database_->execute("PRAGMA synchronous=NORMAL"); !synchronous) return synchronous;
  if (auto schema = database_->execute(kSchema); !schema) return schema;
  // Only a file that was empty on opening is stamped. An existing file's id was already checked
  // above, and its user_version is left as it stands.
  if (*pages == 0) {
    const std::string stamp = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                              "; PRAGMA user_version=" + std::to_string(kSchemaVersion);
    if (auto stamped = database_->execute(stamp.c_str()); !stamped) return stamped;
  }
  // Every statement the history runs is prepared once here, so that a file with tables of
  // another shape is found out now rather than in the middle of an import.
  for (const char* probe : {"SELECT id, started_at, source, volume, library, backup, job, mode, finished, copied, "
                            "identical, skipped_imported, removed, errors, cancelled FROM imports LIMIT 0",
                            "SELECT import_id, volume, source_path, size, modified_ns, digest, library, library_path, "
                            "library_size, library_modified_ns, backup_path, imported_at FROM files LIMIT 0"}) {
    // LIMIT 0 makes each probe a preparation only. Preparing alone resolves every named column, so
    // a table missing one fails here.
    Statement statement(database_->db, probe);
    if (!statement.ok()) return std::unexpected(database_->failure(sqlite3_extended_errcode(database_->db)));
  }
  return {};
}

Result<void> ImportHistory::move_aside(const std::string& reason) {
  // The connection is closed first, so the file is not held open while it is renamed.
  database_.reset();
  const std::string suffix = broken_suffix();
  fs::path aside;
  // Tries the plain suffix, then "-2", "-3" and so on, up to 100 attempts while the name is taken.
  // Two failures in the same second give history.sqlite3.broken-…-2. ENOENT means the file is
  // already gone, so there is nothing to move.
  for (int attempt = 1;; ++attempt) {
    aside = file_;
    aside += suffix;
    if (attempt > 1) aside += "-" + std::to_string(attempt);
    auto renamed = platform::rename_no_replace(file_, aside);
    if (renamed || renamed.error() == ENOENT) break;
    if (renamed.error() != EEXIST || attempt >= 100)
      return std::unexpected(reason + "; it could not be moved aside: " + os_error_text(renamed.error()));
  }
  // The journal files belong to the old content: left at the new file's names, SQLite could
  // replay them into it.
  for (const char* journal : {"-wal", "-shm", "-journal"}) {
    fs::path from = file_;
    from += journal;
    fs::path to = aside;
    to += journal;
    if (platform::status(from)) {
      // A journal file that cannot be renamed is deleted instead, so it cannot be replayed into
      // the new history.
      if (!platform::rename_no_replace(from, to)) (void)platform::remove_file(from);
    }
  }
  // start() on the same path now creates a fresh history. If even that fails, the connection is
  // dropped, and later calls report "not open".
  if (auto started = start(); !started) {
    database_.reset();
    return std::unexpected(started.error());
  }
  warn(reason + "; it was moved aside to " + path_text(aside.filename()) + " and a new one was started");
  return {};
}

// Runs the step once. Only on damage in move_aside mode is the file moved aside and the step run a
// second time, and a second failure is returned as is. The lambdas reach database_ through this,
// so the retry uses the new connection.
template <typename Step>
auto ImportHistory::with_recovery(Step step) -> decltype(step()) {
  if (!database_) return std::unexpected(std::string("import history: not open"));
  auto result = step();
  if (result || !database_->damaged() || on_damage_ == OnDamage::leave_alone) return result;
  if (auto moved = move_aside(result.error()); !moved) return std::unexpected(moved.error());
  return step();
}

void ImportHistory::warn(std::string text) {
  // Identical texts are kept once, so a failure repeated for many files gives a single warning.
  if (std::find(warnings_.begin(), warnings_.end(), text) == warnings_.end()) warnings_.push_back(std::move(text));
}

// The list is handed over and left empty, so each warning is taken once.
std::vector<std::string> ImportHistory::take_warnings() { return std::exchange(warnings_, {}); }

// Returns the new row's id. finished and the counts keep their default of 0 until finish_import.
Result<std::int64_t> ImportHistory::begin_import(const ImportStart& start) {
  return with_recovery([&]() -> Result<std::int64_t> {
    Statement insert(database_->db,
                     "INSERT INTO imports(started_at, source, volume, library, backup, job, mode) "
                     "VALUES(?, ?, ?, ?, ?, ?, ?)");
    if (!insert.ok()) return std::unexpected(database_->failure(sqlite3_extended_errcode(database_->db)));
    insert.bind(1, static_cast<std::int64_t>(platform::current_time().tv_sec));
    insert.bind(2, start.source);
    insert.bind(3, start.volume);
    insert.bind(4, start.library);
    insert.bind(5, start.backup);
    insert.bind(6, start.job);
    insert.bind(7, std::string(mode_text(start.mode)));
    if (auto inserted = database_->done(insert); !inserted) return std::unexpected(inserted.error());
    return sqlite3_last_insert_rowid(database_->db);
  });
}

Result<void> ImportHistory::record_group(std::int64_t import_id, std::span<const HistoryFile> files) {
  // An empty group opens no transaction at all.
  if (files.empty()) return {};
  return with_recovery([&]() -> Result<void> {
    // IMMEDIATE takes the write lock up front, so a busy file is waited for here rather than
    // failing half-way through the group.
    if (auto begun = database_->execute("BEGIN IMMEDIATE"); !begun) return begun;
    Statement insert(database_->db,
                     "INSERT INTO files(import_id, volume, source_path, size, modified_ns, digest, library, "
                     "library_path, library_size, library_modified_ns, backup_path, imported_at) "
                     "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Starts as success. A failed prepare turns it into a failure, so the loop is skipped and the
    // ROLLBACK below runs.
    Result<void> written;
    if (!insert.ok()) written = std::unexpected(database_->failure(sqlite3_extended_errcode(database_->db)));
    for (const HistoryFile& file : files) {
      if (!written) break;
      insert.bind(1, import_id);
      insert.bind(2, file.source.volume);
      insert.bind(3, file.source.path);
      insert.bind(4, static_cast<std::int64_t>(file.source.size));
      insert.bind(5, file.source.modified_ns);
      if (file.digest)
        insert.bind(6, static_cast<std::int64_t>(*file.digest));
      else
        sqlite3_bind_null(insert.get(), 6);
      insert.bind(7, file.library);
      insert.bind(8, file.library_path);
      insert.bind(9, static_cast<std::int64_t>(file.library_size));
      insert.bind(10, file.library_modified_ns);
      insert.bind(11, file.backup_path);
      insert.bind(12, file.imported_at);
      written = database_->done(insert);
      // Resets and clears the bindings after each row, so the next file's parameters start clean.
      insert.reset();
    }
    // The group is written all or nothing. ROLLBACK would overwrite last_code, so the code of the
    // failing insert or COMMIT is restored. with_recovery then judges damage by the real cause.
    if (written) written = database_->execute("COMMIT");
    if (!written) {
      const int code = database_->last_code;
      (void)database_->execute("ROLLBACK");
      database_->last_code = code;
    }
    return written;
  });
}

// An id with no row changes nothing, and the update still ends in SQLITE_DONE, so it reports
// success.
Result<void> ImportHistory::finish_import(std::int64_t import_id, const ImportCounts& counts) {
  return with_recovery([&]() -> Result<void> {
    Statement update(database_->db,
                     "UPDATE imports SET finished = 1, copied = ?, identical = ?, skipped_imported = ?, "
                     "removed = ?, errors = ?, cancelled = ? WHERE id = ?");
    if (!update.ok()) return std::unexpected(database_->failure(sqlite3_extended_errcode(database_->db)));
    update.bind(1, static_cast<std::int64_t>(counts.copied));
    update.bind(2, static_cast<std::int64_t>(counts.identical));
    update.bind(3, static_cast<std::int64_t>(counts.skipped_imported));
    update.bind(4, static_cast<std::int64_t>(counts.removed));
    update.bind(5, static_cast<std::int64_t>(counts.errors));
    update.bind(6, std::int64_t{counts.cancelled ? 1 : 0});
    update.bind(7, import_id);
    return database_->done(update);
  });
}

Result<std::optional<HistoryFile>> ImportHistory::find(const SourceKey& source, const std::string& library) {
  return with_recovery([&]() -> Result<std::optional<HistoryFile>> {
    // Prepared on the first look-up against each connection. After move_aside the new Database has
    // no cached statement, so it is prepared again on the fresh file.
    if (!database_->find) {
      // ORDER BY id DESC LIMIT 1 picks the most recent record when the same file went into the
      // same library more than once.
      auto prepared = std::make_unique<Statement>(
          database_->db,
          "SELECT digest, library_path, library_size, library_modified_ns, backup_path, imported_at "
          "FROM files WHERE volume = ? AND source_path = ? AND size = ? AND modified_ns = ? "
          "AND library = ? ORDER BY id DESC LIMIT 1");
      if (!prepared->ok()) return std::unexpected(database_->failure(sqlite3_extended_errcode(database_->db)));
      database_->find = std::move(prepared);
    }
    Statement& select = *database_->find;
    // Reset on every way out, so that no read transaction stays open between look-ups.
    struct Reset {
      Statement& statement;
      ~Reset() { statement.reset(); }
    } reset{select};
    select.bind(1, source.volume);
    select.bind(2, source.path);
    select.bind(3, static_cast<std::int64_t>(source.size));
    select.bind(4, source.modified_ns);
    select.bind(5, library);
    const int code = select.step();
    // No matching row is success with an empty optional: the file was not imported into this
    // library before.
    if (code == SQLITE_DONE) return std::optional<HistoryFile>();
    if (code != SQLITE_ROW) return std::unexpected(database_->failure(sqlite3_extended_errcode(database_->db)));
    HistoryFile file;
    file.source = source;
    // A NULL digest column leaves file.digest empty.
    if (sqlite3_column_type(select.get(), 0) != SQLITE_NULL)
      file.digest = static_cast<std::uint64_t>(select.integer(0));
    file.library = library;
    file.library_path = select.text(1);
    file.library_size = static_cast<std::uint64_t>(select.integer(2));
    file.library_modified_ns = select.integer(3);
    file.backup_path = select.optional_text(4);
    file.imported_at = select.integer(5);
    return std::optional(std::move(file));
  });
}

// Newest first by start time. The id breaks ties between imports started in the same second.
Result<std::vector<ImportRecord>> ImportHistory::recent_imports(std::size_t limit) {
  return with_recovery([&]() -> Result<std::vector<ImportRecord>> {
    Statement select(database_->db,
                     "SELECT id, started_at, source, volume, library, backup, job, mode, finished, copied, "
                     "identical, skipped_imported, removed, errors, cancelled FROM imports "
                     "ORDER BY started_at DESC, id DESC LIMIT ?");
    if (!select.ok()) return std::unexpected(database_->failure(sqlite3_extended_errcode(database_->db)));
    // The limit is clamped so the cast cannot turn negative. SIZE_MAX, with a 64-bit size_t,
    // becomes INT64_MAX.
    select.bind(1, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
    std::vector<ImportRecord> records;
    int code;
    while ((code = select.step()) == SQLITE_ROW) {
      ImportRecord record;
      record.id = select.integer(0);
      record.started_at = select.integer(1);
      record.source = select.text(2);
      record.volume = select.text(3);
      record.library = select.text(4);
      record.backup = select.optional_text(5);
      record.job = select.optional_text(6);
      record.mode = mode_from(select.text(7));
      record.finished = select.integer(8) != 0;
      record.counts.copied = static_cast<std::uint64_t>(select.integer(9));
      record.counts.identical = static_cast<std::uint64_t>(select.integer(10));
      record.counts.skipped_imported = static_cast<std::uint64_t>(select.integer(11));
      record.counts.removed = static_cast<std::uint64_t>(select.integer(12));
      record.counts.errors = static_cast<std::uint64_t>(select.integer(13));
      record.counts.cancelled = select.integer(14) != 0;
      records.push_back(std::move(record));
    }
    // The loop stops on SQLITE_DONE or on a failure. Anything but SQLITE_DONE discards the rows
    // read so far.
    if (code != SQLITE_DONE) return std::unexpected(database_->failure(sqlite3_extended_errcode(database_->db)));
    return records;
  });
}

Result<fs::path> default_history_file() {
  auto folder = platform::data_folder();
  if (!folder) return std::unexpected(folder.error());
  return *folder / "history.sqlite3";
}

// Turns every failure into a warning and returns nullptr, so the caller can go on without a
// history. An explicit file takes precedence over the default one.
std::unique_ptr<ImportHistory> open_history_or_warn(const std::optional<fs::path>& file,
                                                    std::vector<std::string>& warnings, OnDamage on_damage) {
  auto path = file ? Result<fs::path>(*file) : default_history_file();
  if (!path) {
    warnings.push_back("import history: " + path.error());
    return nullptr;
  }
  auto history = ImportHistory::open(*path, on_damage);
  if (!history) {
    warnings.push_back(history.error());
    return nullptr;
  }
  return std::move(*history);
}

}  // namespace pictavor
