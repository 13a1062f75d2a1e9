// The desktop commands against a temporary applications folder, temporary mount roots and
// fake `open`, `diskutil`, `xdg-open` and `gio` programs.
#include "desktop.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fake_tools.h"
#include "testing/temp_dir.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using testing::FakeTools;
using testing::TempDir;
using Arguments = std::vector<std::string>;

// Each test gets its own temporary folder. Both platforms take their applications folder from it,
// and the macOS one also its mount root, while Linux keeps its real /media/tester roots.
class DesktopTest : public ::testing::Test {
 protected:
  // The macOS volume folder is not created here; the tests that need it create it themselves.
  DesktopTest() {
    macos_ = macos_desktop();
    macos_.applications_folder = temp_ / "Applications";
    macos_.mount_roots = {(temp_ / "Volumes").string()};
    linux_ = linux_desktop("tester");
    linux_.applications_folder = temp_ / "Applications";
    fs::create_directories(temp_ / "Applications");
  }

  // An application is a plain folder here, because the lookup only reads entry names.
  void add_application(const std::string& name) { fs::create_directories(temp_ / "Applications" / name); }

  TempDir temp_;
  DesktopPlatform macos_;
  DesktopPlatform linux_;
};

// Each case rebuilds the applications folder from scratch, so entries left by one case cannot
// reach the next.
TEST_F(DesktopTest, FindsTheLastMatchingApplication) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::optional<std::string> expected;
  } cases[] = {
      {"none", {}, std::nullopt},
      {"one", {"DxO PhotoLab 8.app"}, "DxO PhotoLab 8.app"},
      {"newest by name", {"DxO PhotoLab 8.app", "DxO PhotoLab 7.app"}, "DxO PhotoLab 8.app"},
      {"byte order, not numbers", {"DxO PhotoLab 9.app", "DxO PhotoLab 10.app"}, "DxO PhotoLab 9.app"},
      {"words in either order, any case", {"PHOTOLAB by dXo.app"}, "PHOTOLAB by dXo.app"},
      {"extension in capitals", {"DxO PhotoLab 8.APP"}, std::nullopt},
      {"not an application", {"DxO PhotoLab 8.dmg", "DxO PhotoLab 8"}, std::nullopt},
      {"only one of the words", {"DxO PureRAW.app", "PhotoLab.app"}, std::nullopt},
      {"a leading dot is no extension", {".dxophotolabapp"}, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(temp_ / "Applications");
    fs::create_directories(temp_ / "Applications");
    for (const auto& entry : test.entries) add_application(entry);
    const auto found = find_photolab(macos_);
    // A found application is compared as a full path inside the temporary folder, not by its name
    // alone.
    if (test.expected)
      EXPECT_EQ(found, temp_ / "Applications" / *test.expected);
    else
      EXPECT_EQ(found, std::nullopt);
  }
}

// With nothing to list, open_photolab fails on the lookup before it ever checks the folder
// argument.
TEST_F(DesktopTest, NoApplicationsFolderFindsNothing) {
  fs::remove_all(temp_ / "Applications");
  EXPECT_EQ(find_photolab(macos_), std::nullopt);
  EXPECT_EQ(open_photolab(macos_, "/Pictures"), std::unexpected(std::string("DxO PhotoLab not found")));
}

TEST_F(DesktopTest, OpensPhotoLabOnTheFolderThroughOpen) {
  FakeTools tools(temp_.path());
  tools.add("open");
  add_application("DxO PhotoLab 7.app");
  add_application("DxO PhotoLab 8.app");
  // A folder that does not exist is the tool's business, not a failure.
  ASSERT_TRUE(open_photolab(macos_, "/Lib/2024 -x"));
  // The fake records the arguments after its program name: "-a", then the newest application (8
  // over 7), then the folder as one argument, with its space and "-x" intact.
  EXPECT_EQ(tools.wait_for_call("open"),
            (Arguments{"-a", (temp_ / "Applications" / "DxO PhotoLab 8.app").string(), "/Lib/2024 -x"}));
}

TEST_F(DesktopTest, RevealsTheFolderInTheFileManager) {
  FakeTools tools(temp_.path());
  // The exit status 1 shows that the reveal command is not waited on.
  tools.add("open", 1);  // not waited for, so its status does not matter
  tools.add("xdg-open");
  ASSERT_TRUE(reveal_folder(macos_, "/Lib/2024"));
  EXPECT_EQ(tools.wait_for_call("open"), Arguments{"/Lib/2024"});
  // The Linux platform reveals through xdg-open, with the folder as the only argument.
  ASSERT_TRUE(reveal_folder(linux_, "/Lib/2025"));
  EXPECT_EQ(tools.wait_for_call("xdg-open"), Arguments{"/Lib/2025"});
}

// Every refusal is checked before any tool runs; the last two checks show that neither fake was
// started.
TEST_F(DesktopTest, RefusesFoldersThatAreNotAbsolutePaths) {
  FakeTools tools(temp_.path());
  tools.add("open");
  tools.add("diskutil");
  add_application("DxO PhotoLab 8.app");
  struct Case {
    const char* name;
    Result<void> result;
    const char* expected;
  } cases[] = {
      {"reveal an option", reveal_folder(macos_, "-a"), "folder is not an absolute path: -a"},
      {"reveal a relative path", reveal_folder(macos_, "Pictures"), "folder is not an absolute path: Pictures"},
      {"reveal the empty path", reveal_folder(macos_, ""), "folder is not an absolute path: "},
      {"PhotoLab on an option", open_photolab(macos_, "--help"), "folder is not an absolute path: --help"},
      {"eject an option", eject_volume(macos_, "-all"), "volume is not an absolute path: -all"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(test.result, std::unexpected(std::string(test.expected)));
  }
  EXPECT_EQ(tools.call_of("open"), std::nullopt);
  EXPECT_EQ(tools.call_of("diskutil"), std::nullopt);
}

TEST_F(DesktopTest, MissingToolFailsWithTheSystemText) {
  // No fake is added, so each command fails to start. The same system text comes back from the
  // detached starts and from the eject that waits.
  FakeTools tools(temp_.path(), FakeTools::SearchPath::fakes_only);
  add_application("DxO PhotoLab 8.app");
  const auto missing = std::unexpected(std::string("No such file or directory (os error 2)"));
  EXPECT_EQ(reveal_folder(macos_, "/Lib"), missing);
  EXPECT_EQ(open_photolab(macos_, "/Lib"), missing);
  EXPECT_EQ(eject_volume(macos_, "/Volumes/CARD"), missing);
  EXPECT_EQ(eject_volume(linux_, "/media/tester/CARD"), missing);
}

// A tool that succeeds yields success whatever it prints. A failing tool's error output is
// trimmed, empty output gives an empty error text, and a stray invalid byte is replaced, not
// refused.
TEST_F(DesktopTest, EjectsThroughTheToolAndReportsItsTrimmedErrorOutput) {
  struct Case {
    const char* name;
    int status;
    std::string error_output;
    Result<void> expected;
  } cases[] = {
      {"success with output", 0, "some warning\n", {}},
      {"failure", 1, "\n  Volume CARD failed to eject: busy\n", std::unexpected(std::string("Volume CARD failed to eject: busy"))},
      {"failure without a message", 1, "", std::unexpected(std::string())},
      {"invalid UTF-8", 2, "carte \xff bloqu\xc3\xa9" "e \n", std::unexpected(std::string("carte \xEF\xBF\xBD bloquée"))},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Fresh fakes for each case, so call_of sees only this case's call.
    FakeTools tools(temp_.path());
    // Standard output is filled too, to show it never reaches the result.
    tools.add("diskutil", test.status, test.error_output, "standard output is discarded");
    EXPECT_EQ(eject_volume(macos_, "/Volumes/CARD"), test.expected);
    EXPECT_EQ(tools.call_of("diskutil"), (Arguments{"eject", "/Volumes/CARD"}));
  }
}

TEST_F(DesktopTest, EjectsWithGioOnLinux) {
  FakeTools tools(temp_.path());
  // gio exits with status 2, and its error output, trimmed of the newline, becomes the message.
  tools.add("gio", 2, "gio: file:///media/tester/CARD: volume busy\n");
  EXPECT_EQ(eject_volume(linux_, "/media/tester/CARD"),
            std::unexpected(std::string("gio: file:///media/tester/CARD: volume busy")));
  // The Linux eject command puts "mount --eject" before the volume.
  EXPECT_EQ(tools.call_of("gio"), (Arguments{"mount", "--eject", "/media/tester/CARD"}));
}

// A card sits under the macOS mount root, and a lower-case "volumes" look-alike sits beside it, to
// show the match is case-sensitive.
TEST_F(DesktopTest, FindsTheSourceVolumeUnderAMountRoot) {
  const std::string volumes = (temp_ / "Volumes").string();
  fs::create_directories(volumes + "/CARD/DCIM");
  fs::create_directories(temp_ / "volumes" / "CARD");
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> expected;
  } cases[] = {
      {"inside the volume", volumes + "/CARD/DCIM/100CANON", volumes + "/CARD"},
      {"the volume itself", volumes + "/CARD", volumes + "/CARD"},
      {"doubled separators", volumes + "//CARD/./DCIM", volumes + "/CARD"},
      {"the mount root itself", volumes, std::nullopt},
      {"the mount root with a slash", volumes + "/", std::nullopt},
      {"a volume that has disappeared", volumes + "/GONE/DCIM", std::nullopt},
      {"another letter case", (temp_ / "volumes" / "CARD").string(), std::nullopt},
      {"a relative path", "Volumes/CARD", std::nullopt},
      {"elsewhere", temp_.path().string(), std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(source_volume(macos_, test.path), test.expected);
  }
}

TEST(DesktopPlatforms, NameTheirToolsAndPlaces) {
  const auto mac = macos_desktop();
  EXPECT_EQ(mac.applications_folder, "/Applications");
  EXPECT_EQ(mac.mount_roots, Arguments{"/Volumes"});
  // Neither path has a component beyond the real /Volumes root, so neither names a volume, and no
  // folder is examined.
  EXPECT_EQ(source_volume(mac, "/Users/me/Pictures"), std::nullopt);
  EXPECT_EQ(source_volume(mac, "/"), std::nullopt);

  EXPECT_EQ(linux_desktop("alice").mount_roots, (Arguments{"/media/alice", "/run/media/alice"}));
  // An empty user name and one holding "/" both give no mount roots at all.
  EXPECT_EQ(linux_desktop("").mount_roots, Arguments{});
  EXPECT_EQ(linux_desktop("../etc").mount_roots, Arguments{});
}

// ".." is kept as a name and not resolved, a trailing slash adds nothing, and the empty path gives
// no components.
TEST(PathComponents, SplitsLikeTheFileSystem) {
  struct Case {
    const char* path;
    Arguments expected;
  } cases[] = {
      {"/Volumes/CARD/DCIM", {"/", "Volumes", "CARD", "DCIM"}},
      {"/Volumes/", {"/", "Volumes"}},
      {"//Volumes/./CARD", {"/", "Volumes", "CARD"}},
      {"Volumes/CARD", {"Volumes", "CARD"}},
      {"/a/../b", {"/", "a", "..", "b"}},
      {"", {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    EXPECT_EQ(path_components(test.path), test.expected);
  }
}

}  // namespace
}  // namespace pictavor
