// The settings file: its exact bytes, the all-or-nothing loading rules and failed saves.
#include "settings_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "testing/temp_dir.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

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
    "  \"keywords\": []\n"
    "}";

class SettingsStoreTest : public ::testing::Test {
 protected:
  fs::path folder() const { return temp_ / "settings" / "com.pictavor.app"; }
  fs::path file() const { return folder() / "config.json"; }
  SettingsStore store() const {
    return SettingsStore([folder = folder()]() -> Result<fs::path> { return folder; });
  }

  TempDir temp_;
};

TEST_F(SettingsStoreTest, FirstStartLoadsDefaultsAndFirstSaveCreatesTheFolder) {
  EXPECT_EQ(store().load(), Config());
  EXPECT_FALSE(fs::exists(folder()));

  ASSERT_TRUE(store().save(Config()));
  EXPECT_EQ(read_file(file()), kDefaultFile);
  EXPECT_FALSE(fs::exists(folder() / "config.json.tmp"));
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
  ASSERT_TRUE(store().save(config));

  const std::string text = read_file(file());
  EXPECT_NE(text.find("  \"destination\": \"/Users/me/Photos \\\"2024\\\"\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  \"backup_destination\": \"\",\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("  \"keywords\": [\n    \"Été\",\n    \"Lieux|Nantes\"\n  ]\n}")) << text;
  EXPECT_EQ(store().load(), config);
}

TEST_F(SettingsStoreTest, LoadsOnlyAWholeValidFile) {
  Config move;
  move.mode = ImportMode::move;
  Config migrated;  // the current default video template, "Videos"
  migrated.mode = ImportMode::move;
  Config shorter;
  shorter.video_template = "Videos/{YYYY}";
  Config lower_case;
  lower_case.video_template = "videos/{YYYY}/{MM}";

  struct Case {
    const char* name;
    std::string content;
    Config expected;
  } cases[] = {
      {"empty object", "{}", Config()},
      {"one key and a foreign one", R"({"mode": "move", "colour": {"any": [1, 2]}})", move},
      {"white space around", " \t\r\n{\"mode\":\"move\"}\n\n", move},
      {"one bad value discards the valid keys", R"({"mode": "move", "pair_mode": "raw"})", Config()},
      {"repeated key", R"({"mode": "move", "mode": "move"})", Config()},
      {"text after the value", R"({"mode": "move"} x)", Config()},
      {"not JSON", "mode=move", Config()},
      {"empty file", "", Config()},
      {"an array", "[]", Config()},
      {"old video template", R"({"mode": "move", "video_template": "Videos/{YYYY}/{MM}"})", migrated},
      {"shorter template kept", R"({"video_template": "Videos/{YYYY}"})", shorter},
      {"other letter case kept", R"({"video_template": "videos/{YYYY}/{MM}"})", lower_case},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    write_file(file(), test.content);
    EXPECT_EQ(store().load(), test.expected);
    // Loading never writes: a default or migrated record reaches the disk only when saved.
    EXPECT_EQ(read_file(file()), test.content);
  }
}

TEST_F(SettingsStoreTest, UnreadableFileOrFolderGivesDefaults) {
  fs::create_directories(file());
  EXPECT_EQ(store().load(), Config());

  const SettingsStore nowhere([]() -> Result<fs::path> { return std::unexpected(std::string("no home folder")); });
  EXPECT_EQ(nowhere.load(), Config());
  EXPECT_EQ(nowhere.save(Config()), std::unexpected(std::string("no home folder")));
}

TEST_F(SettingsStoreTest, FailedSavesKeepThePreviousFile) {
  Config previous;
  previous.language = "en";
  ASSERT_TRUE(store().save(previous));
  const std::string before = read_file(file());

  // The temporary file cannot be created: a folder holds its name.
  fs::create_directories(folder() / "config.json.tmp" / "inside");
  auto saved = store().save(Config());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(file()), before);
  fs::remove_all(folder() / "config.json.tmp");

  // The rename cannot replace "config.json" (now a folder that is not empty): the new
  // content stays in the temporary file for the next save to overwrite.
  fs::remove(file());
  fs::create_directories(file() / "inside");
  saved = store().save(Config());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().ends_with("(os error 21)") || saved.error().ends_with("(os error 39)")) << saved.error();
  EXPECT_EQ(read_file(folder() / "config.json.tmp"), kDefaultFile);
  fs::remove_all(file());
  ASSERT_TRUE(store().save(Config()));
  EXPECT_EQ(read_file(file()), kDefaultFile);
  EXPECT_FALSE(fs::exists(folder() / "config.json.tmp"));
}

TEST_F(SettingsStoreTest, FolderThatCannotBeCreatedFailsWithTheSystemText) {
  write_file(temp_ / "settings", "a file where the folder should be");
  const auto saved = store().save(Config());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().ends_with("(os error 17)") || saved.error().ends_with("(os error 20)")) << saved.error();
}

// Sets or unsets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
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
  const ScopedEnv home("HOME", "/home/tester");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const ScopedEnv xdg("XDG_CONFIG_HOME", test.xdg_config_home);
    const auto folder = config_dir();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->native(), test.expected);
  }
}

}  // namespace
}  // namespace pictavor
