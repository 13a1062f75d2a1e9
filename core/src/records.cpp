// Reading and writing the records as JSON. Writing goes through nlohmann's serializer,
// whose escaping is the one the page and the settings file expect: quotation mark and
// backslash escaped, \b \t \n \f \r, other control characters as lower-case \u00xx,
// UTF-8 kept, solidus unescaped; invalid UTF-8 is carried with U+FFFD replacements.
#include "records.h"

#include <array>
#include <nlohmann/json.hpp>

#include "json_document.h"

namespace pictavor {
namespace {

using Json = nlohmann::ordered_json;
// Read values are looked up by key, never written back: the plain form, whose objects find a
// key in logarithmic time where the ordered form searches them one by one.
using ReadJson = nlohmann::json;

// Ties one JSON key to the text of each value of an enum. The same table serves writing (name) and
// reading (read), so the two spellings cannot drift apart.
template <typename Enum, size_t N>
struct Spellings {
  std::string_view key;
  std::array<std::pair<Enum, std::string_view>, N> values;

  // A value missing from the table gives an empty view. Callers that write it then produce an
  // empty string.
  std::string_view name(Enum value) const {
    for (const auto& [candidate, spelling] : values)
      if (candidate == value) return spelling;
    return {};
  }

  // The error names the value found and every spelling the key accepts.
  Result<Enum> read(const std::string& text) const {
    for (const auto& [candidate, spelling] : values)
      if (spelling == text) return candidate;
    // The accepted spellings are joined as a list, with "or" before the last. kModes gives "copy
    // or move"; kVideoModes gives "include, exclude or separate".
    std::string expected;
    for (size_t i = 0; i < N; ++i) {
      if (i > 0) expected += i + 1 == N ? " or " : ", ";
      expected += values[i].second;
    }
    return std::unexpected(std::string(key) + ": unknown value \"" + text + "\" (expected " + expected + ")");
  }
};

// Each table's key is the settings key used both in error messages and when writing JSON.
constexpr Spellings<ImportMode, 2> kModes{"mode", {{{ImportMode::copy, "copy"}, {ImportMode::move, "move"}}}};
constexpr Spellings<VideoMode, 3> kVideoModes{
    "video_mode",
    {{{VideoMode::include, "include"}, {VideoMode::exclude, "exclude"}, {VideoMode::separate, "separate"}}}};
constexpr Spellings<DuplicatePolicy, 4> kPolicies{"duplicates",
                                                  {{{DuplicatePolicy::hash_compare, "hash_compare"},
                                                    {DuplicatePolicy::skip, "skip"},
                                                    {DuplicatePolicy::rename, "rename"},
                                                    {DuplicatePolicy::overwrite, "overwrite"}}}};
constexpr Spellings<DateFallback, 3> kFallbacks{"date_fallback",
                                                {{{DateFallback::created_then_modified, "created_then_modified"},
                                                  {DateFallback::created, "created"},
                                                  {DateFallback::modified, "modified"}}}};
constexpr Spellings<PairMode, 3> kPairModes{
    "pair_mode", {{{PairMode::both, "both"}, {PairMode::raw_only, "raw_only"}, {PairMode::jpeg_only, "jpeg_only"}}}};
// Reasons and causes are only written into report rows; no settings key reads them.
constexpr Spellings<ConflictReason, 3> kReasons{"reason",
                                                {{{ConflictReason::different_content, "different_content"},
                                                  {ConflictReason::name_exists, "name_exists"},
                                                  {ConflictReason::same_import, "same_import"}}}};

constexpr Spellings<ErrorCause, 9> kCauses{"cause",
                                          {{{ErrorCause::destination_full, "destination_full"},
                                            {ErrorCause::backup_full, "backup_full"},
                                            {ErrorCause::destination_read_only, "destination_read_only"},
                                            {ErrorCause::backup_read_only, "backup_read_only"},
                                            {ErrorCause::permission_denied, "permission_denied"},
                                            {ErrorCause::source_unreadable, "source_unreadable"},
                                            {ErrorCause::name_too_long, "name_too_long"},
                                            {ErrorCause::verify_failed, "verify_failed"},
                                            {ErrorCause::other, "other"}}}};

// Type errors all share the form "key: expected ...", for example "mode: expected a string".
std::string type_error(std::string_view key, std::string_view expected) {
  return std::string(key) + ": expected " + std::string(expected);
}

Result<std::string> read_text(const ReadJson& value, std::string_view key) {
  if (!value.is_string()) return std::unexpected(type_error(key, "a string"));
  return value.get<std::string>();
}

// JSON null means the path is unset; any other non-string is an error.
Result<std::optional<std::string>> read_path(const ReadJson& value, std::string_view key) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return std::unexpected(type_error(key, "a string or null"));
  // The system calls would see the path cut at the NUL: another folder than the one shown.
  const auto& text = value.get_ref<const std::string&>();
  if (text.find('\0') != std::string::npos)
    return std::unexpected(std::string(key) + ": a path cannot contain a NUL character");
  return std::optional<std::string>(text);
}

Result<bool> read_bool(const ReadJson& value, std::string_view key) {
  if (!value.is_boolean()) return std::unexpected(type_error(key, "true or false"));
  return value.get<bool>();
}

// The type is checked before the spelling, so a number reports "expected a string" rather than an
// unknown value.
template <typename Enum, size_t N>
Result<Enum> read_enum(const ReadJson& value, const Spellings<Enum, N>& spellings) {
  if (!value.is_string()) return std::unexpected(type_error(spellings.key, "a string"));
  return spellings.read(value.get<std::string>());
}

// A single non-string item rejects the whole array, so no partial keyword list is ever returned.
Result<std::vector<std::string>> read_keywords(const ReadJson& value) {
  if (!value.is_array()) return std::unexpected(type_error("keywords", "an array of strings"));
  std::vector<std::string> keywords;
  for (const auto& item : value) {
    if (!item.is_string()) return std::unexpected(type_error("keywords", "an array of strings"));
    keywords.push_back(item.get<std::string>());
  }
  return keywords;
}

// Assigns the field named `key`; unknown keys are left alone.
Result<void> read_field(Config& config, const std::string& key, const ReadJson& value) {
  // The field is assigned only on success, so a failed read leaves it as it was.
  auto assign = [](auto& field, auto result) -> Result<void> {
    if (!result) return std::unexpected(result.error());
    field = std::move(*result);
    return {};
  };
  if (key == "language") return assign(config.language, read_text(value, key));
  if (key == "source") return assign(config.source, read_path(value, key));
  if (key == "destination") return assign(config.destination, read_path(value, key));
  if (key == "backup_destination") return assign(config.backup_destination, read_path(value, key));
  if (key == "mode") return assign(config.mode, read_enum(value, kModes));
  if (key == "folder_template") return assign(config.folder_template, read_text(value, key));
  if (key == "filename_template") return assign(config.filename_template, read_text(value, key));
  if (key == "video_mode") return assign(config.video_mode, read_enum(value, kVideoModes));
  if (key == "video_template") return assign(config.video_template, read_text(value, key));
  if (key == "duplicates") return assign(config.duplicates, read_enum(value, kPolicies));
  if (key == "date_fallback") return assign(config.date_fallback, read_enum(value, kFallbacks));
  if (key == "pair_mode") return assign(config.pair_mode, read_enum(value, kPairModes));
  if (key == "open_photolab") return assign(config.open_photolab, read_bool(value, key));
  if (key == "open_folder") return assign(config.open_folder, read_bool(value, key));
  if (key == "keywords") return assign(config.keywords, read_keywords(value));
  if (key == "job") return assign(config.job, read_text(value, key));
  if (key == "skip_imported") return assign(config.skip_imported, read_bool(value, key));
  // Unknown keys succeed without effect, so settings with extra keys still load.
  return {};
}

// An unset optional is written as JSON null, so the key is always present.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// ordered_json keeps insertion order, so keys come out in this fixed order. Every field is
// written, including those still at their defaults.
Json config_json(const Config& config) {
  Json out = Json::object();
  out["language"] = config.language;
  out["source"] = optional_text(config.source);
  out["destination"] = optional_text(config.destination);
  out["backup_destination"] = optional_text(config.backup_destination);
  out["mode"] = kModes.name(config.mode);
  out["folder_template"] = config.folder_template;
  out["filename_template"] = config.filename_template;
  out["video_mode"] = kVideoModes.name(config.video_mode);
  out["video_template"] = config.video_template;
  out["duplicates"] = kPolicies.name(config.duplicates);
  out["date_fallback"] = kFallbacks.name(config.date_fallback);
  out["pair_mode"] = kPairModes.name(config.pair_mode);
  out["open_photolab"] = config.open_photolab;
  out["open_folder"] = config.open_folder;
  out["keywords"] = Json::array();
  for (const auto& keyword : config.keywords) out["keywords"].push_back(keyword);
  out["job"] = config.job;
  out["skip_imported"] = config.skip_imported;
  return out;
}

// dst, detail, reason and wanted are always present, possibly as null. cause, xxh3 and size are
// left out entirely when unset.
Json report_row_json(const ReportRow& row) {
  Json out = Json::object();
  out["status"] = row.status;
  out["src"] = row.src;
  out["dst"] = optional_text(row.dst);
  out["removed"] = row.removed;
  out["detail"] = optional_text(row.detail);
  out["reason"] = row.reason ? Json(kReasons.name(*row.reason)) : Json(nullptr);
  out["wanted"] = optional_text(row.wanted);
  if (row.cause) out["cause"] = kCauses.name(*row.cause);
  // The digest is written as hexadecimal text of fixed width rather than as a JSON number.
  if (row.xxh3) out["xxh3"] = digest_hex(*row.xxh3);
  if (row.size) out["size"] = *row.size;
  return out;
}

// Counters come first, then the errors and warnings arrays, the folder, and the rows, each row in
// the same form as report_row_json.
Json summary_json(const ImportSummary& summary) {
  Json out = Json::object();
  out["copied"] = summary.copied;
  out["renamed"] = summary.renamed;
  out["overwritten"] = summary.overwritten;
  out["skipped_identical"] = summary.skipped_identical;
  out["skipped_existing"] = summary.skipped_existing;
  out["skipped_imported"] = summary.skipped_imported;
  out["removed"] = summary.removed;
  out["ignored"] = summary.ignored;
  out["excluded"] = summary.excluded;
  out["keywords_written"] = summary.keywords_written;
  out["keywords_updated"] = summary.keywords_updated;
  out["keywords_skipped"] = summary.keywords_skipped;
  out["cancelled"] = summary.cancelled;
  out["errors"] = Json::array();
  for (const auto& error : summary.errors) out["errors"].push_back(error);
  out["warnings"] = Json::array();
  for (const auto& warning : summary.warnings) out["warnings"].push_back(warning);
  out["folder"] = summary.folder;
  out["rows"] = Json::array();
  for (const auto& row : summary.rows) out["rows"].push_back(report_row_json(row));
  return out;
}

}  // namespace

std::string_view to_string(ImportMode value) { return kModes.name(value); }
std::string_view to_string(VideoMode value) { return kVideoModes.name(value); }
std::string_view to_string(DuplicatePolicy value) { return kPolicies.name(value); }
std::string_view to_string(DateFallback value) { return kFallbacks.name(value); }
std::string_view to_string(PairMode value) { return kPairModes.name(value); }
std::string_view to_string(ConflictReason value) { return kReasons.name(value); }
std::string_view to_string(ErrorCause value) { return kCauses.name(value); }

// Fills hex digits from the right, four bits at a time. 0xfedcba9876543210 gives
// "fedcba9876543210"; 0x1 gives "0000000000000001", keeping its leading zeros.
std::string digest_hex(std::uint64_t digest) {
  std::string text(16, '0');
  for (std::size_t i = text.size(); i-- > 0; digest >>= 4) text[i] = "0123456789abcdef"[digest & 0xF];
  return text;
}

// The first key that fails to read ends the load with its error, and no Config is returned.
Result<Config> config_from_json_value(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(std::string("settings: expected a JSON object"));
  Config config;
  for (const auto& [key, field_value] : value.items()) {
    if (auto read = read_field(config, key, field_value); !read) return std::unexpected(read.error());
  }
  return config;
}

// The strict form: any repeated top-level key rejects the whole text, naming the first key
// repeated.
Result<Config> config_from_json(std::string_view json_text) {
  auto document = parse_json_document(json_text);
  if (!document) return std::unexpected(document.error());
  if (const auto& repeated = document->first_repeated_key; repeated)
    return std::unexpected("repeated key \"" + *repeated + "\"");
  return config_from_json_value(document->value);
}

// The lenient form: a key whose value is malformed, or a key given twice, keeps its default, while
// every other key still loads.
Result<Config> config_from_json_per_key(std::string_view json_text) {
  auto document = parse_json_document(json_text);
  if (!document) return std::unexpected(document.error());
  if (!document->value.is_object()) return std::unexpected(std::string("settings: expected a JSON object"));
  Config config;
  for (const auto& [key, field_value] : document->value.items()) {
    // Which of two values was meant cannot be told: neither is taken.
    if (document->is_repeated(key)) continue;
    // A failed read leaves the field as it was, the default.
    (void)read_field(config, key, field_value);
  }
  return config;
}

std::string config_to_json(const Config& config) { return json_text(config_json(config)); }

// The indented form uses two spaces per level; config_to_json above writes compact text.
std::string config_to_json_indented(const Config& config) { return json_text(config_json(config), 2); }

// Progress is written through the same escaping as every other record.
std::string progress_to_json(const ImportProgress& progress) {
  Json out = Json::object();
  out["done_files"] = progress.done_files;
  out["total_files"] = progress.total_files;
  out["done_bytes"] = progress.done_bytes;
  out["total_bytes"] = progress.total_bytes;
  out["current"] = progress.current;
  return json_text(out);
}

// A single row, in the same form as the rows inside a summary.
std::string report_row_to_json(const ReportRow& row) { return json_text(report_row_json(row)); }

// The summary written as one compact JSON text.
std::string summary_to_json(const ImportSummary& summary) { return json_text(summary_json(summary)); }

}  // namespace pictavor
