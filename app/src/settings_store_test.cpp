// The settings file: its exact bytes, the key-by-key loading rules, the first start's
// language, a file kept aside when nothing in it can be read, and failed saves.
#include "settings_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// These are the exact bytes save writes for a default Config: two-space indent, fixed key order,
// null for unset paths and no newline after the closing brace.
constexpr char kDefaultFile[] =
    "{\n"
    "  \"language\": \"fr\",\n"
    "  \"source\": null,\n"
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
    "  \"keywords\": [],\n"
    "  \"job\": \"\",\n"
    "  \"skip_imported\": true\n"
    "}";

// gtest builds a new fixture for each test, so each test has its own TempDir. folder() lies two
// levels below it and does not exist until a save creates it.
class SettingsStoreTest : public ::testing::Test {
 protected:
  fs::path folder() const { return temp_ / "settings" / "com.pictavor.app"; }
  fs::path file() const { return folder() / "config.json"; }
  // First starts answer "xx", which no default holds, so the test sees where it is used.
  SettingsStore store() const {
    // The locator always returns folder() without creating it, so each test sees only what load
    // and save themselves do to the disk.
    return SettingsStore([folder = folder()]() -> Result<fs::path> { return folder; }, [] { return "xx"; });
  }
  // This is what load returns when nothing is stored: defaults, with the language taken from the
  // first-start source.
  static Config first_start() {
    Config config;
    config.language = "xx";
    return config;
  }
  // The names of the folder's files, sorted.
  std::vector<std::string> files_in_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename().string());
    // Sorting fixes the order. "config.json" sorts before every "config.json.broken-..." name,
    // which the later names[0] and names[1] checks rely on.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir temp_;
};

TEST_F(SettingsStoreTest, FirstStartLoadsDefaultsAndFirstSaveCreatesTheFolder) {
  EXPECT_EQ(store().load(), first_start());
  // Load only reads, so the folder appears with the first save, not with the first lookup.
  EXPECT_FALSE(fs::exists(folder()));

  ASSERT_TRUE(store().save(Config()));
  EXPECT_EQ(read_file(file()), kDefaultFile);
  EXPECT_FALSE(fs::exists(folder() / "config.json.tmp"));
  // The saved default language "fr" is now read back instead of the first-start "xx".
  EXPECT_EQ(store().load(), Config());
}

TEST_F(SettingsStoreTest, SavesEveryFieldAndReadsItBack) {
  Config config;
  config.language = "en";
  config.source = "/Volumes/CARD";
  config.destination = "/Users/me/Photos \"2024\"";
  config.backup_destination = "";
  config.mode = ImportMode::move;
  config.video_mode = VideoMode::include;
  config.duplicates = DuplicatePolicy::overwrite;
  config.date_fallback = DateFallback::modified;
  config.pair_mode = PairMode::raw_only;
  config.open_photolab = true;
  config.keywords = {"Été", "Lieux|Nantes"};
  config.job = "Mariage \"Dupont\"";
  ASSERT_TRUE(store().save(config));

  const std::string text = read_file(file());
  // Quotes inside strings are escaped with a backslash, and an empty backup_destination is written
  // as "" rather than null.
  EXPECT_NE(text.find("  \"destination\": \"/Users/me/Photos \\\"2024\\\"\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  \"backup_destination\": \"\",\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("  \"keywords\": [\n    \"Été\",\n    \"Lieux|Nantes\"\n  ],\n"
                             "  \"job\": \"Mariage \\\"Dupont\\\"\",\n  \"skip_imported\": true\n}"))
      << text;
  EXPECT_EQ(store().load(), config);
}

TEST_F(SettingsStoreTest, LoadsEveryReadableKey) {
  Config move;
  move.mode = ImportMode::move;
  Config migrated;  // the current default video template, "Videos"
  migrated.mode = ImportMode::move;
  Config shorter;
  shorter.video_template = "Videos/{YYYY}";
  Config lower_case;
  lower_case.video_template = "videos/{YYYY}/{MM}";
  Config kept;
  kept.destination = "/Photos";
  kept.folder_template = "{YYYY}";
  kept.mode = ImportMode::move;

  // In the key-by-key cases, one bad key falls back to its default while mode, destination and
  // folder_template survive. That is why these cases share the kept record.
  struct Case {
    const char* name;
    std::string content;
    Config expected;
  } cases[] = {
      {"empty object", "{}", Config()},
      {"one key and a foreign one", R"({"mode": "move", "colour": {"any": [1, 2]}})", move},
      {"white space around", " \t\r\n{\"mode\":\"move\"}\n\n", move},
      {"an unknown spelling", R"({"mode": "move", "pair_mode": "raw", "destination": "/Photos", "folder_template": "{YYYY}"})", kept},
      {"a wrong type", R"({"mode": "move", "destination": "/Photos", "open_folder": "yes", "folder_template": "{YYYY}"})", kept},
      {"a NUL in a path", R"({"mode": "move", "source": "/a\u0000b", "destination": "/Photos", "folder_template": "{YYYY}"})", kept},
      {"a repeated key", R"({"mode": "move", "destination": "/Photos", "language": "en", "language": "en", "folder_template": "{YYYY}"})", kept},
      {"a language that is not text takes the default, not the system's", R"({"language": 1})", Config()},
      {"old video template", R"({"mode": "move", "video_template": "Videos/{YYYY}/{MM}"})", migrated},
      {"shorter template kept", R"({"video_template": "Videos/{YYYY}"})", shorter},
      {"other letter case kept", R"({"video_template": "videos/{YYYY}/{MM}"})", lower_case},
      {"text after the value", R"({"mode": "move"} x)", first_start()},
      {"not JSON", "mode=move", first_start()},
      {"empty file", "", first_start()},
      {"an array", "[]", first_start()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    write_file(file(), test.content);
    // Whole-file failures (trailing text, not JSON, empty, an array) give first_start() with "xx".
    // Any object keeps the Config default language, even when its language key is unreadable.
    EXPECT_EQ(store().load(), test.expected);
    // Loading never writes: a default or migrated record reaches the disk only when saved.
    EXPECT_EQ(read_file(file()), test.content);
    // No temporary or aside file appears, because only save creates them.
    EXPECT_EQ(files_in_folder(), std::vector<std::string>{"config.json"});
  }
}

TEST_F(SettingsStoreTest, AFileWithNothingReadableIsKeptAsideByTheNextSave) {
  // The missing brace makes the whole file unparseable, so none of its keys are loaded.
  const std::string broken = "{\"destination\": \"/Photos\", \"folder_template\": \"{YYYY}\"";  // no closing brace
  write_file(file(), broken);
  EXPECT_EQ(store().load(), first_start());

  Config config;
  config.mode = ImportMode::move;
  // This save first renames the broken file aside, then writes the new config.json.
  ASSERT_TRUE(store().save(config));
  EXPECT_EQ(store().load(), config);
  std::vector<std::string> names = files_in_folder();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "config.json");
  // "config.json.broken-YYYYMMDD-HHMMSS"
  EXPECT_TRUE(names[1].starts_with("config.json.broken-")) << names[1];
  // Only the length is checked, since the exact time is unknown; every stamp of the form
  // YYYYMMDD-HHMMSS has this length.
  EXPECT_EQ(names[1].size(), std::string("config.json.broken-20250314-093000").size()) << names[1];
  EXPECT_EQ(read_file(folder() / names[1]), broken);

  // A readable file, even with a bad value, is simply replaced; so is the next good one.
  write_file(file(), R"({"mode": "sideways"})");
  // A file that parses as an object is not set aside, even with an unknown mode value, so the
  // count stays at two.
  ASSERT_TRUE(store().save(config));
  EXPECT_EQ(files_in_folder().size(), 2u);

  // Broken again within the same second: a second name, the first aside file untouched.
  write_file(file(), "not json");
  ASSERT_TRUE(store().save(config));
  // If this save falls in the same second as the last one, lstat finds the stamped name taken and
  // the "-2" suffix is used. Either way, both contents must be found.
  write_file(file(), "still not json");
  ASSERT_TRUE(store().save(config));
  names = files_in_folder();
  ASSERT_GE(names.size(), 4u);
  // The first aside file sorts right after config.json: stamps sort by time, and a "-2" name sorts
  // after its base and before any later second.
  EXPECT_EQ(read_file(folder() / names[1]), broken);
  std::vector<std::string> contents;
  for (size_t i = 1; i < names.size(); ++i) contents.push_back(read_file(folder() / names[i]));
  EXPECT_NE(std::find(contents.begin(), contents.end(), "not json"), contents.end());
  EXPECT_NE(std::find(contents.begin(), contents.end(), "still not json"), contents.end());
  EXPECT_EQ(store().load(), config);
}

TEST_F(SettingsStoreTest, UnreadableFileOrFolderGivesDefaults) {
  // A directory at config.json's path opens, but fstat reports a directory, so read_whole_file
  // gives nothing and load falls back to first-start defaults.
  fs::create_directories(file());
  EXPECT_EQ(store().load(), first_start());

  // A failing locator makes load use first-start defaults and makes save return the locator's own
  // text unchanged.
  const SettingsStore nowhere([]() -> Result<fs::path> { return std::unexpected(std::string("no home folder")); },
                              [] { return "xx"; });
  EXPECT_EQ(nowhere.load(), first_start());
  EXPECT_EQ(nowhere.save(Config()), std::unexpected(std::string("no home folder")));
}

TEST_F(SettingsStoreTest, FailedSavesKeepThePreviousFile) {
  Config previous;
  previous.language = "en";
  ASSERT_TRUE(store().save(previous));
  const std::string before = read_file(file());

  // The temporary file cannot be created: a folder holds its name.
  fs::create_directories(folder() / "config.json.tmp" / "inside");
  // write_durably cannot open a directory for writing (EISDIR), so save stops before the rename
  // and config.json keeps its bytes.
  auto saved = store().save(Config());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(file()), before);
  fs::remove_all(folder() / "config.json.tmp");

  // The rename cannot replace "config.json" (now a folder that is not empty): the new
  // content stays in the temporary file for the next save to overwrite.
  fs::remove(file());
  // read_whole_file refuses this directory, so nothing is set aside and the failure comes from the
  // final rename. The code is 21 (EISDIR) or 39 (ENOTEMPTY), depending on the system.
  fs::create_directories(file() / "inside");
  saved = store().save(Config());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().ends_with("(os error 21)") || saved.error().ends_with("(os error 39)")) << saved.error();
  // The content was written and synced before the rename failed, so the temporary file holds the
  // full default bytes.
  EXPECT_EQ(read_file(folder() / "config.json.tmp"), kDefaultFile);
  fs::remove_all(file());
  // This save truncates the leftover temporary file through O_TRUNC and completes the rename.
  ASSERT_TRUE(store().save(Config()));
  EXPECT_EQ(read_file(file()), kDefaultFile);
  EXPECT_FALSE(fs::exists(folder() / "config.json.tmp"));
}

TEST_F(SettingsStoreTest, FolderThatCannotBeCreatedFailsWithTheSystemText) {
  // A regular file named "settings" makes create_directories fail, with 17 (EEXIST) or 20
  // (ENOTDIR) depending on the library.
  write_file(temp_ / "settings", "a file where the folder should be");
  const auto saved = store().save(Config());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().ends_with("(os error 17)") || saved.error().ends_with("(os error 20)")) << saved.error();
}

// Sets or unsets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  // old_ records whether the variable existed, so the destructor can tell unset from empty and
  // restore exactly that.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ConfigDir, FollowsTheXdgRulesUnderTheHomeFolder) {
  struct Case {
    const char* name;
    const char* xdg_config_home;
    const char* expected;
  } cases[] = {
      {"XDG_CONFIG_HOME set", "/tmp/xdg", "/tmp/xdg/com.pictavor.app"},
      {"XDG_CONFIG_HOME unset", nullptr, "/home/tester/.config/com.pictavor.app"},
      {"XDG_CONFIG_HOME empty", "", "/home/tester/.config/com.pictavor.app"},
      {"XDG_CONFIG_HOME relative", "relative/xdg", "/home/tester/.config/com.pictavor.app"},
  };
  // HOME is fixed so the fallback path is predictable. The empty and relative cases expect a
  // non-absolute XDG_CONFIG_HOME to be ignored.
  const ScopedEnv home("HOME", "/home/tester");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const ScopedEnv xdg("XDG_CONFIG_HOME", test.xdg_config_home);
    const auto folder = config_dir();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->native(), test.expected);
  }
}

TEST(SystemLanguage, FrenchForFrenchLocalesAndForNoneEnglishForTheRest) {
  struct Case {
    const char* locale;
    const char* language;
  } cases[] = {
      {"fr_FR.UTF-8", "fr"}, {"fr", "fr"},   {"fr_CA", "fr"},        {"FR_be@euro", "fr"}, {"fr-FR", "fr"},
      {"C", "fr"},           {"C.UTF-8", "fr"}, {"POSIX", "fr"},     {"", "fr"},           {"en_US.UTF-8", "en"},
      {"de_DE", "en"},       {"en", "en"},   {"fra_FR", "en"},       {"frisian", "en"},    {"pt-BR", "en"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.locale);
    EXPECT_EQ(language_for_locale(test.locale), test.language);
  }
}

#ifndef __APPLE__
TEST(SystemLanguage, LinuxTakesTheFirstSetOfLcAllLcMessagesAndLang) {
  struct Case {
    const char* name;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* language;
  } cases[] = {
      {"LANG alone", nullptr, nullptr, "de_DE.UTF-8", "en"},
      {"LC_MESSAGES over LANG", nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", "fr"},
      {"LC_ALL over both", "en_GB.UTF-8", "fr_FR.UTF-8", "fr_FR.UTF-8", "en"},
      {"an empty LC_ALL counts as unset", "", nullptr, "en_US.UTF-8", "en"},
      {"nothing set", nullptr, nullptr, nullptr, "fr"},
      {"C", nullptr, nullptr, "C.UTF-8", "fr"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const ScopedEnv lc_all("LC_ALL", test.lc_all);
    const ScopedEnv lc_messages("LC_MESSAGES", test.lc_messages);
    const ScopedEnv lang("LANG", test.lang);
    // The cases expect LC_ALL over LC_MESSAGES over LANG, an empty value to count as unset, and
    // French when nothing is set.
    EXPECT_EQ(system_language(), test.language);
  }
}
#endif

}  // namespace
}  // namespace pictavor
