// The records that cross the boundary between the page and the native side: the import
// settings (`Config`, also the settings file) and the run's progress, summary and report rows.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pictavor {

template <typename T>
using Result = std::expected<T, std::string>;

enum class ImportMode { copy, move };
enum class VideoMode { include, exclude, separate };
enum class DuplicatePolicy { hash_compare, skip, rename, overwrite };
enum class DateFallback { created_then_modified, created, modified };
enum class PairMode { both, raw_only, jpeg_only };
enum class ConflictReason { different_content, name_exists, same_import };
// Why a file failed, as the page puts it in words.
enum class ErrorCause {
  destination_full,
  backup_full,
  destination_read_only,
  backup_read_only,
  permission_denied,
  source_unreadable,
  name_too_long,
  verify_failed,
  other,
};

// The import settings. Paths are absolute folder paths carried as UTF-8 text; an unset
// path is nullopt, which is not the same as the empty string.
struct Config {
  std::string language = "fr";
  std::optional<std::string> source;
  std::optional<std::string> destination;
  std::optional<std::string> backup_destination;
  ImportMode mode = ImportMode::copy;
  std::string folder_template = "{YYYY}/{MM}/{DD}";
  std::string filename_template = "{YYYY}{MM}{DD}_{hh}{mm}{ss}_{seq}";
  VideoMode video_mode = VideoMode::separate;
  std::string video_template = "Videos";
  DuplicatePolicy duplicates = DuplicatePolicy::hash_compare;
  DateFallback date_fallback = DateFallback::created_then_modified;
  PairMode pair_mode = PairMode::both;
  bool open_photolab = false;
  bool open_folder = false;
  std::vector<std::string> keywords;
  // The name of this import's job or client, for the {Job} template variable.
  std::string job;
  // A group imported into this library before and deleted from it since is left on the
  // card; false imports it again.
  bool skip_imported = true;

  bool operator==(const Config&) const = default;
};

struct ImportProgress {
  std::uint64_t done_files = 0;
  std::uint64_t total_files = 0;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::string current;

  bool operator==(const ImportProgress&) const = default;
};

// One line of the import report. `status` is one of: copied, renamed, overwritten,
// identical, existing, error, skipped_imported, xmp_created, xmp_updated, xmp_skipped,
// excluded, ignored.
// In JSON, "cause", "xxh3" and "size" are left out when unset.
struct ReportRow {
  std::string status;
  std::string src;
  std::optional<std::string> dst;
  bool removed = false;
  std::optional<std::string> detail;
  std::optional<ConflictReason> reason;
  std::optional<std::string> wanted;
  // Set on every error row; the detail keeps the system's own text.
  std::optional<ErrorCause> cause;
  // The XXH3 digest the file's copy was verified with, on rows that copied or verified one.
  std::optional<std::uint64_t> xxh3;
  // The file's size in bytes, where the run knew it.
  std::optional<std::uint64_t> size;

  bool operator==(const ReportRow&) const = default;
};

struct ImportSummary {
  std::uint64_t copied = 0;
  std::uint64_t renamed = 0;
  std::uint64_t overwritten = 0;
  std::uint64_t skipped_identical = 0;
  std::uint64_t skipped_existing = 0;
  std::uint64_t skipped_imported = 0;
  std::uint64_t removed = 0;
  std::uint64_t ignored = 0;
  std::uint64_t excluded = 0;
  std::uint64_t keywords_written = 0;
  std::uint64_t keywords_updated = 0;
  std::uint64_t keywords_skipped = 0;
  bool cancelled = false;
  std::vector<std::string> errors;
  // Troubles that did not stop the import (the import history moved aside or unwritable).
  std::vector<std::string> warnings;
  std::string folder;
  std::vector<ReportRow> rows;

  bool operator==(const ImportSummary&) const = default;
};

// Spellings of the enumerations, exactly as they appear in JSON.
std::string_view to_string(ImportMode value);
std::string_view to_string(VideoMode value);
std::string_view to_string(DuplicatePolicy value);
std::string_view to_string(DateFallback value);
std::string_view to_string(PairMode value);
std::string_view to_string(ConflictReason value);
std::string_view to_string(ErrorCause value);

// A digest as the report writes it: 16 lower-case hexadecimal digits.
std::string digest_hex(std::uint64_t digest);

// Reads a `Config` from JSON text: unknown keys are skipped, a repeated key, a value of the
// wrong type, an unknown enumeration spelling or a path holding a NUL rejects the whole
// record with a message naming the problem; absent keys take their defaults. Never throws.
Result<Config> config_from_json(std::string_view json_text);

// Reads a `Config` key by key, for a settings file that a person may have edited or an
// older or newer program written: a key whose value cannot be read (wrong type, unknown
// spelling, a NUL in a path, given twice) takes its default and the other keys are kept.
// Fails only when the text is not JSON or not an object, so that nothing can be read.
Result<Config> config_from_json_per_key(std::string_view json_text);

// Writers. Keys in record order, every key always present, strings escaped as described
// in json_writer.h. `config_to_json_indented` is the form of the settings file.
std::string config_to_json(const Config& config);
std::string config_to_json_indented(const Config& config);
std::string progress_to_json(const ImportProgress& progress);
std::string report_row_to_json(const ReportRow& row);
std::string summary_to_json(const ImportSummary& summary);

}  // namespace pictavor
