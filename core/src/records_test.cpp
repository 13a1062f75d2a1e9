/*
 * Tests the two readers of `Config` (the strict one that rejects the whole record and the per-key
 * one that keeps every readable key), the writers of the records, and the repeated-key tracking of
 * the parsed JSON document. The strict reader is checked on partial objects laid over defaults, on
 * exact error messages, on malformed text that must come back as an error rather than a throw, and
 * on a nesting limit. The writers are checked on exact key order, indentation, string escaping and
 * which keys are left out. Each test builds its own input and shares no state with the others.
 */
#include "records.h"

#include <gtest/gtest.h>

#include "json_document.h"

namespace pictavor {
namespace {

// Every case compares the whole `Config` through its defaulted `operator==`, so a field read
// wrongly or moved off its default fails the case even when the JSON never mentions it.
TEST(ConfigJson, ReadsPartialObjectsOverDefaults) {
  struct Case {
    const char* name;
    const char* json;
    Config expected;
  };
  Config move;
  move.mode = ImportMode::move;
  Config empty_source;
  // The empty string is a set path: the "null source" case expects `Config{}` while the "" case
  // expects this record, so the two must never be merged.
  empty_source.source = "";
  Config full;
  full.language = "en";
  full.source = "/Volumes/CARD";
  full.destination = "/Photos";
  full.backup_destination = "/Backup";
  full.mode = ImportMode::move;
  full.folder_template = "{YYYY}";
  full.filename_template = "{Name}";
  full.video_mode = VideoMode::exclude;
  full.video_template = "Clips";
  full.duplicates = DuplicatePolicy::overwrite;
  full.date_fallback = DateFallback::modified;
  full.pair_mode = PairMode::jpeg_only;
  full.open_photolab = true;
  full.open_folder = true;
  full.keywords = {"Places|France", "été"};
  full.job = "Mariage Dupont";
  full.skip_imported = false;
  // The foreign key "zzz" hides a repeated "a" inside a nested object and is itself skipped; only
  // a repeat at the top level rejects the record, so "mode" is still read as move.
  const Case cases[] = {
      {"empty object", "{}", Config{}},
      {"surrounding whitespace", " \t\r\n{}\n ", Config{}},
      {"foreign key skipped whatever its value", R"({"mode":"move","zzz":{"a":[1,{"b":null}],"a":2}})", move},
      {"null source is unset", R"({"source":null})", Config{}},
      {"empty source is a value", R"({"source":""})", empty_source},
      {"every field",
       R"({"language":"en","source":"/Volumes/CARD","destination":"/Photos","backup_destination":"/Backup",
           "mode":"move","folder_template":"{YYYY}","filename_template":"{Name}","video_mode":"exclude",
           "video_template":"Clips","duplicates":"overwrite","date_fallback":"modified","pair_mode":"jpeg_only",
           "open_photolab":true,"open_folder":true,"keywords":["Places|France","\u00e9t\u00e9"],
           "job":"Mariage Dupont","skip_imported":false})",
       full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = config_from_json(c.json);
    // ASSERT rather than EXPECT, so a failed read stops this case before `*config` is
    // dereferenced.
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(*config, c.expected);
  }
}

// Messages are compared exactly: the key comes first, and an unknown enumeration spelling lists
// the accepted ones. Spellings are case-sensitive ("Move"), null is refused for plain strings but
// allowed for paths, and a repeated key is refused even when both values match or the key is
// unknown.
TEST(ConfigJson, RejectsTheWholeRecordOnAnyError) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"mode":"Move"})", "mode: unknown value \"Move\" (expected copy or move)"},
      {R"({"duplicates":"compare"})",
       "duplicates: unknown value \"compare\" (expected hash_compare, skip, rename or overwrite)"},
      {R"({"pair_mode":"raw"})", "pair_mode: unknown value \"raw\" (expected both, raw_only or jpeg_only)"},
      {R"({"language":null})", "language: expected a string"},
      {R"({"keywords":"a"})", "keywords: expected an array of strings"},
      {R"({"keywords":["a",1]})", "keywords: expected an array of strings"},
      {R"({"job":null})", "job: expected a string"},
      {R"({"skip_imported":0})", "skip_imported: expected true or false"},
      {R"({"mode":"copy","mode":"copy"})", "repeated key \"mode\""},
      {R"({"zzz":1,"zzz":2})", "repeated key \"zzz\""},
      {R"({"source":3})", "source: expected a string or null"},
      {R"({"open_folder":"true"})", "open_folder: expected true or false"},
      {R"({"mode":1})", "mode: expected a string"},
      {R"([])", "settings: expected a JSON object"},
      {R"(null)", "settings: expected a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto config = config_from_json(c.json);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(), c.error);
  }
}

TEST(ConfigJson, MalformedTextIsAnErrorNeverAThrow) {
  // Covers empty text, an unclosed object, trailing text, two documents, a missing value, an
  // invalid UTF-8 byte, a truncated multi-byte sequence inside a string, unclosed nesting, a
  // truncated literal, a trailing comma and a lone high surrogate escape.
  const char* cases[] = {"", "{", "{}x", "{} {}", "{\"a\":}", "\xff", "{\"mode\":\"\xc3\"}", "[[[[[[[[[[", "nul",
                         "{\"a\":1,}", "\"\\ud800\""};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto config = config_from_json(text);
    ASSERT_FALSE(config.has_value());
    // Either prefix is accepted, because some cases fail in the parser and others parse to
    // something that is not an object.
    EXPECT_TRUE(config.error().starts_with("invalid JSON") || config.error().starts_with("settings:"))
        << config.error();
  }
}

TEST(ConfigJson, NestingInAForeignKeyIsSkippedUpToALimitAndNeverCrashes) {
  auto nested = [](size_t depth) {
    // The "[{" inside the string of "y" must not count as nesting, and "mode" comes after the deep
    // value, so it is read only if the skip ends at the right place.
    return "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"y\":\"[{\",\"mode\":\"move\"}";
  };
  auto config = config_from_json(nested(500));
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->mode, ImportMode::move);

  // A million levels must give the named error instead of exhausting the stack; the test pins only
  // that 500 levels pass and a million fail.
  auto hostile = config_from_json(nested(1000000));
  ASSERT_FALSE(hostile.has_value());
  EXPECT_EQ(hostile.error(), "invalid JSON: nesting too deep");
}

TEST(ConfigJson, DefaultWritesEveryKeyInOrderAndReadsBack) {
  const std::string compact = config_to_json(Config{});
  // The compact form has no spaces; unset paths are written as null and empty keywords as [], and
  // reading it back must give the defaults exactly.
  EXPECT_EQ(compact,
            R"({"language":"fr","source":null,"destination":null,"backup_destination":null,"mode":"copy",)"
            R"("folder_template":"{YYYY}/{MM}/{DD}","filename_template":"{YYYY}{MM}{DD}_{hh}{mm}{ss}_{seq}",)"
            R"("video_mode":"separate","video_template":"Videos","duplicates":"hash_compare",)"
            R"("date_fallback":"created_then_modified","pair_mode":"both","open_photolab":false,)"
            R"("open_folder":false,"keywords":[],"job":"","skip_imported":true})");
  auto back = config_from_json(compact);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, Config{});
}

TEST(ConfigJson, IndentedFormOfTheSettingsFile) {
  Config config;
  config.source = "/Volumes/CARD";
  config.keywords = {"a", "b"};
  // Two spaces per level, ": " after each key, one array element per line one level deeper, and no
  // newline after the closing brace.
  EXPECT_EQ(config_to_json_indented(config),
            "{\n"
            "  \"language\": \"fr\",\n"
            "  \"source\": \"/Volumes/CARD\",\n"
            "  \"destination\": null,\n"
            "  \"backup_destination\": null,\n"
            "  \"mode\": \"copy\",\n"
            "  \"folder_template\": \"{YYYY}/{MM}/{DD}\",\n"
            "  \"filename_template\": \"{YYYY}{MM}{DD}_{hh}{mm}{ss}_{seq}\",\n"
            "  \"video_mode\": \"separate\",\n"
            "  \"video_template\": \"Videos\",\n"
            "  \"duplicates\": \"hash_compare\",\n"
            "  \"date_fallback\": \"created_then_modified\",\n"
            "  \"pair_mode\": \"both\",\n"
            "  \"open_photolab\": false,\n"
            "  \"open_folder\": false,\n"
            "  \"keywords\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"job\": \"\",\n"
            "  \"skip_imported\": true\n"
            "}");
  // With no keywords the array stays "[]" on one line instead of opening onto lines of its own.
  EXPECT_TRUE(config_to_json_indented(Config{}).find("\"keywords\": [],\n  \"job\": \"\",\n  \"skip_imported\": true\n}") != std::string::npos);
}

// Escaping goes through the "current" field of `progress_to_json`, so every case is wrapped in the
// same fixed progress record.
TEST(JsonWriting, EscapesExactly) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"/a/b", R"("/a/b")"},
      {"été — ✓", "\"été — ✓\""},
      {"bad\xff\xfe.jpg", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD.jpg\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    ImportProgress progress;
    progress.current = c.text;
    EXPECT_EQ(progress_to_json(progress),
              R"({"done_files":0,"total_files":0,"done_bytes":0,"total_bytes":0,"current":)" + c.written + "}");
  }
}

TEST(RecordWriting, ReportRowsAndSummaryKeepKeyOrder) {
  // Positional initialisation follows the field order: status, src, dst, removed, detail, reason,
  // wanted, cause, xxh3, size.
  ReportRow copied{"copied", "DCIM/IMG_1.CR3", "2024/07/14/IMG_1.CR3", false, std::nullopt, std::nullopt, std::nullopt,
                   std::nullopt, 0x00ab'0000'0000'0f01ull, 4096};
  // With cause unset its key is absent, yet dst, detail, reason and wanted still appear as null;
  // the digest is a string of 16 hex digits that keeps its leading zeros.
  EXPECT_EQ(report_row_to_json(copied),
            R"({"status":"copied","src":"DCIM/IMG_1.CR3","dst":"2024/07/14/IMG_1.CR3","removed":false,)"
            R"("detail":null,"reason":null,"wanted":null,"xxh3":"00ab000000000f01","size":4096})");
  ReportRow renamed{"renamed", "a.jpg", "x/a_1.jpg", true, std::nullopt, ConflictReason::same_import, "x/a.jpg",
                    std::nullopt, std::nullopt, std::nullopt};
  // With cause, xxh3 and size all unset, none of the three keys is written.
  EXPECT_EQ(report_row_to_json(renamed),
            R"({"status":"renamed","src":"a.jpg","dst":"x/a_1.jpg","removed":true,)"
            R"("detail":null,"reason":"same_import","wanted":"x/a.jpg"})");

  ImportSummary summary;
  summary.copied = 1;
  // The largest 64-bit value must be written as all 20 of its decimal digits.
  summary.removed = 18446744073709551615ull;
  summary.cancelled = true;
  summary.errors = {"/Card/IMG_1.CR2 — checksum mismatch"};
  summary.folder = "/Lib/2024";
  // An error row carries its cause, and sits inside the summary's "rows" array with its keys in
  // the same order as a lone row.
  summary.rows = {ReportRow{"error", "IMG_1.CR2", std::nullopt, false, "checksum mismatch", std::nullopt, std::nullopt,
                            ErrorCause::verify_failed, std::nullopt, std::nullopt}};
  EXPECT_EQ(summary_to_json(summary),
            R"({"copied":1,"renamed":0,"overwritten":0,"skipped_identical":0,"skipped_existing":0,"skipped_imported":0,)"
            R"("removed":18446744073709551615,"ignored":0,"excluded":0,"keywords_written":0,)"
            R"("keywords_updated":0,"keywords_skipped":0,"cancelled":true,)"
            R"("errors":["/Card/IMG_1.CR2 — checksum mismatch"],"warnings":[],"folder":"/Lib/2024",)"
            R"("rows":[{"status":"error","src":"IMG_1.CR2","dst":null,"removed":false,)"
            R"("detail":"checksum mismatch","reason":null,"wanted":null,"cause":"verify_failed"}]})");
}

TEST(JsonDocument, FindsTheKeysTheTopLevelObjectRepeats) {
  // "mode" repeats at the third key and "x" only at the seventh, so "mode" is the first repeated
  // key; the duplicates inside "config" and inside the array are not counted.
  auto document =
      parse_json_document(R"({"mode":1,"config":{"a":1,"a":2},"mode":2,"list":[{"b":1,"b":2}],"x":0,"mode":3,"x":1})");
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(document->repeated_keys, (std::set<std::string, std::less<>>{"mode", "x"}));
  EXPECT_EQ(document->first_repeated_key, "mode");
  EXPECT_TRUE(document->is_repeated("x"));
  EXPECT_FALSE(document->is_repeated("a"));
  EXPECT_FALSE(document->is_repeated("config"));

  // With an array at the top level there is no top-level object, so no repeat is recorded.
  auto nested_only = parse_json_document(R"([{"a":1,"a":2}])");
  ASSERT_TRUE(nested_only.has_value());
  EXPECT_EQ(nested_only->first_repeated_key, std::nullopt);
  EXPECT_TRUE(nested_only->repeated_keys.empty());
}

TEST(ConfigJson, PathsHoldingANulAreRefused) {
  struct Case {
    const char* key;
    std::string json;
  };
  const Case cases[] = {
      {"source", std::string(R"({"source":"/Volumes/CARD\u0000/x"})")},
      {"destination", std::string(R"({"destination":"\u0000"})")},
      {"backup_destination", std::string(R"({"backup_destination":"/Backup/\u0000"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto config = config_from_json(c.json);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(), std::string(c.key) + ": a path cannot contain a NUL character");
  }
}

// Every bad fragment is tried both before and after the kept keys, so the result must not depend
// on the order in which keys appear.
TEST(ConfigJson, PerKeyReadingDefaultsOnlyTheUnreadableKeys) {
  // Every other key carries a value that differs from its default, so a reader that
  // dropped the whole record would be seen.
  const std::string kept = R"("destination":"/Photos","folder_template":"{YYYY}","keywords":["a"],"open_folder":true)";
  Config expected_kept;
  expected_kept.destination = "/Photos";
  expected_kept.folder_template = "{YYYY}";
  expected_kept.keywords = {"a"};
  expected_kept.open_folder = true;
  struct Case {
    const char* name;
    std::string bad;
  };
  const Case cases[] = {
      {"unknown spelling", R"("pair_mode":"raw")"},
      {"other letter case", R"("mode":"Move")"},
      {"wrong type", R"("video_template":3)"},
      {"null text", R"("language":null)"},
      {"repeated key, two values", R"("filename_template":"x","filename_template":"y")"},
      {"repeated key, one value", R"("mode":"move","mode":"move")"},
      {"NUL in a path", R"("source":"/Volumes/CA\u0000RD")"},
      {"foreign key", R"("zzz":{"a":1,"a":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& text : {"{" + c.bad + "," + kept + "}", "{" + kept + "," + c.bad + "}"}) {
      auto config = config_from_json_per_key(text);
      ASSERT_TRUE(config.has_value()) << config.error();
      EXPECT_EQ(*config, expected_kept);
    }
  }

  // One non-string element drops the whole keywords array to its empty default, not just that
  // element, while the neighbouring mode is still read.
  auto keywords = config_from_json_per_key(R"({"keywords":["a",1],"mode":"move"})");
  ASSERT_TRUE(keywords.has_value());
  EXPECT_TRUE(keywords->keywords.empty());
  EXPECT_EQ(keywords->mode, ImportMode::move);
}

TEST(ConfigJson, PerKeyReadingFailsOnlyWhenNothingCanBeRead) {
  // Empty text, truncated text, trailing text, a top-level array, a string, null and an invalid
  // byte all leave nothing to read key by key.
  for (const char* text : {"", "{\"mode\":", "{} x", "[]", "\"move\"", "null", "\xff"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(config_from_json_per_key(text).has_value());
  }
}

}  // namespace
}  // namespace pictavor
