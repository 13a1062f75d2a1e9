// The page's files compiled into the program: all of them but the tests, byte for byte, found
// by URI path and served with the type the web view needs.
#include "assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "testing/temp_dir.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;

// Walks ui/ on disk and requires the embedded names to be exactly its regular files outside tests
// and node_modules, each with identical bytes.
TEST(EmbeddedAssets, HoldEveryPageFileByteForByteButTheTests) {
  const fs::path ui = PICTAVOR_UI_DIR;
  std::set<std::string> expected;
  for (auto entry = fs::recursive_directory_iterator(ui); entry != fs::recursive_directory_iterator(); ++entry) {
    const std::string name = fs::relative(entry->path(), ui).generic_string();
    // Relative names use "/" separators, so only the top-level tests and node_modules folders
    // match. disable_recursion_pending keeps the iterator out of them, rather than filtering every
    // file beneath.
    if (name == "tests" || name == "node_modules") {
      entry.disable_recursion_pending();
      continue;
    }
    if (entry->is_regular_file()) expected.insert(name);
  }
  std::set<std::string> embedded;
  for (const auto& asset : embedded_assets()) {
    embedded.insert(std::string(asset.name));
    SCOPED_TRACE(asset.name);
    // Compares through std::string so a mismatch shows both contents; the scoped trace names the
    // asset.
    EXPECT_EQ(std::string(asset.bytes.begin(), asset.bytes.end()), testing::read_file(ui / asset.name));
  }
  EXPECT_EQ(embedded, expected);
  // Guards against the walk and the embedded list agreeing while both miss a file: these page
  // files must be present whatever the walk found.
  for (const char* page_file : {"index.html", "main.js", "i18n.js", "styles.css", "i18n/fr.json", "i18n/en.json",
                                "help/fr.html", "help/en.html"})
    EXPECT_TRUE(embedded.contains(page_file)) << page_file;
}

TEST(EmbeddedAssets, AreFoundByTheirUriPath) {
  const unsigned char index[] = "<!doctype html>";
  const unsigned char help[] = "<h2>";
  // Spans built from these string literals include the trailing NUL. Only names are checked here,
  // never contents.
  const Asset assets[] = {{"help/fr.html", help}, {"index.html", index}};
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/index.html", "index.html"}, {"/", "index.html"},          {"", "index.html"},
      {"/help/fr.html", "help/fr.html"}, {"//help/fr.html", "help/fr.html"}, {"/help/../index.html", nullptr},
      {"/missing.js", nullptr},      {"/Index.html", nullptr},
  };
  // A null expectation means the lookup must fail: ".." is not resolved, and names match
  // case-sensitively.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    const Asset* found = find_asset(assets, test.path);
    if (test.expected == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      // ASSERT ends this case before a null result would be dereferenced.
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->name, test.expected);
    }
  }
}

// An upper-case extension is matched through lower-casing; a name without a dot gets the generic
// binary type.
TEST(EmbeddedAssets, CarryTheirMimeType) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"index.html", "text/html"},     {"main.js", "text/javascript"}, {"styles.css", "text/css"},
      {"i18n/fr.json", "application/json"}, {"logo.SVG", "image/svg+xml"},   {"README", "application/octet-stream"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(mime_type(test.name), test.type);
  }
}

}  // namespace
}  // namespace pictavor
