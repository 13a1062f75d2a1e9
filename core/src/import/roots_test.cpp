// The roots check on real folders: missing, not a folder, not writable, and a backup that
// is the library under another name.
#include "import/roots.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fsops/platform.h"
#include "testing/temp_dir.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using platform::faults::Call;
using platform::faults::Fault;
using testing::TempDir;
using testing::write_file;

// Lists the entries of a folder, used to prove that the check left no probe file behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

class ImportRoots : public ::testing::Test {
 protected:
  // Clears faults even when an assertion ends a test early, so none leaks into the next test.
  void TearDown() override { platform::faults::clear_all(); }

  // The source folder is never created; only the destination and backup roots are checked.
  Config roots(const fs::path& destination, const std::optional<fs::path>& backup = std::nullopt) const {
    Config config;
    config.source = (dir / "card").string();
    config.destination = destination.string();
    if (backup) config.backup_destination = backup->string();
    return config;
  }

  TempDir dir;
};

TEST_F(ImportRoots, RefusesARootThatIsNotAFolderOrNotThere) {
  fs::create_directories(dir / "lib");
  fs::create_directories(dir / "backup");
  write_file(dir / "lib.txt", "a file where the library should be");
  // A link to a path that does not exist, so its status fails and the root counts as missing.
  fs::create_symlink(dir / "unplugged", dir / "dangling");
  const fs::path lib = dir / "lib";
  // The "destination below a file" case fails with ENOTDIR, and the last case shows the
  // destination is checked before the backup.
  struct Case {
    const char* name;
    fs::path destination;
    std::optional<fs::path> backup;
    std::string expected;  // empty: accepted
  } cases[] = {
      {"both there", lib, dir / "backup", ""},
      {"no backup set", lib, std::nullopt, ""},
      {"destination missing", dir / "Volumes/Photos", dir / "backup",
       "destination folder does not exist: " + (dir / "Volumes/Photos").string()},
      {"destination is a file", dir / "lib.txt", dir / "backup",
       "destination is not a folder: " + (dir / "lib.txt").string()},
      {"destination below a file", dir / "lib.txt/2024", std::nullopt,
       "destination folder does not exist: " + (dir / "lib.txt/2024").string()},
      {"destination is a link to nothing", dir / "dangling", std::nullopt,
       "destination folder does not exist: " + (dir / "dangling").string()},
      {"backup drive unplugged", lib, dir / "Volumes/Backup",
       "backup folder does not exist: " + (dir / "Volumes/Backup").string()},
      {"backup is a file", lib, dir / "lib.txt", "backup is not a folder: " + (dir / "lib.txt").string()},
      {"the destination is reported first", dir / "lib.txt", dir / "Volumes/Backup",
       "destination is not a folder: " + (dir / "lib.txt").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_import_roots(roots(c.destination, c.backup));
    if (c.expected.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), c.expected);
    }
  }
  // Nothing was created on the way: no missing root, and no probe left in those that exist.
  EXPECT_FALSE(fs::exists(dir / "Volumes"));
  // Both folders are still empty, so the probe each check created was removed again.
  EXPECT_EQ(names_in(lib), std::vector<std::string>{});
  EXPECT_EQ(names_in(dir / "backup"), std::vector<std::string>{});
}

TEST_F(ImportRoots, RefusesABackupThatIsTheLibrary) {
  const fs::path lib = dir / "lib";
  fs::create_directories(lib / "backup");
  fs::create_directories(dir / "drives/library");
  fs::create_directories(dir / "lib2");
  // lib-link names lib itself, backup-link names a folder inside lib, and drives/everything names
  // dir, which holds lib.
  fs::create_directory_symlink(lib, dir / "lib-link");
  fs::create_directory_symlink(lib / "backup", dir / "backup-link");
  fs::create_directory_symlink(dir.path(), dir / "drives/everything");
  // lib2 must be accepted: a name starting with "lib" is not inside lib, so containment is judged
  // by whole path parts or identities, not by string prefix.
  struct Case {
    const char* name;
    fs::path destination;
    fs::path backup;
    std::string expected;  // empty: accepted
  } cases[] = {
      {"a sibling whose name starts the same", lib, dir / "lib2", ""},
      {"the same folder", lib, lib, "backup folder is the destination folder: " + lib.string()},
      {"the same folder, spelt with a trailing separator", lib, lib.string() + "/",
       "backup folder is the destination folder: " + lib.string() + "/"},
      {"the same folder through a link", lib, dir / "lib-link",
       "backup folder is the destination folder: " + (dir / "lib-link").string()},
      {"inside the library", lib, lib / "backup",
       "backup folder is inside the destination folder: " + (lib / "backup").string()},
      {"inside the library through a link", lib, dir / "backup-link",
       "backup folder is inside the destination folder: " + (dir / "backup-link").string()},
      {"inside the library reached through a link", dir / "lib-link", lib / "backup",
       "backup folder is inside the destination folder: " + (lib / "backup").string()},
      {"containing the library", lib / "backup", lib,
       "backup folder contains the destination folder: " + lib.string()},
      {"containing the library through a link", lib, dir / "drives/everything",
       "backup folder contains the destination folder: " + (dir / "drives/everything").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_import_roots(roots(c.destination, c.backup));
    if (c.expected.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), c.expected);
    }
  }
}

TEST_F(ImportRoots, RefusesARootWhereNoFileCanBeCreated) {
  fs::create_directories(dir / "lib");
  fs::create_directories(dir / "backup");
  struct Case {
    const char* name;
    Fault fault;
    std::string expected;
  } cases[] = {
      {"library on a read-only mount", Fault(Call::open_write, EROFS).only(1),
       "destination folder cannot be written: " + (dir / "lib").string()},
      {"backup drive full to its last inode", Fault(Call::open_write, ENOSPC).after(1).only(1),
       "backup folder cannot be written: " + (dir / "backup").string()},
  };
  // The destination's probe is the first file the check creates, the backup's the second.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults are cleared right after the call and before the assertions, so a failing case cannot
    // leave its fault for the next one.
    platform::faults::install(c.fault);
    const auto checked = check_import_roots(roots(dir / "lib", dir / "backup"));
    platform::faults::clear_all();
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), c.expected);
  }
}

// An import refused before any copy still says why in words the page can translate.
TEST_F(ImportRoots, RefusalSaysWhyTheRootCannotBeWritten) {
  fs::create_directories(dir / "lib");
  fs::create_directories(dir / "backup");
  struct Case {
    const char* name;
    Fault fault;
    std::optional<ErrorCause> cause;
  } cases[] = {
      {"library read-only", Fault(Call::open_write, EROFS).only(1), ErrorCause::destination_read_only},
      {"library full", Fault(Call::open_write, ENOSPC).only(1), ErrorCause::destination_full},
      {"library refuses", Fault(Call::open_write, EACCES).only(1), ErrorCause::permission_denied},
      {"backup read-only", Fault(Call::open_write, EROFS).after(1).only(1), ErrorCause::backup_read_only},
      {"backup over quota", Fault(Call::open_write, EDQUOT).after(1).only(1), ErrorCause::backup_full},
      {"library fails otherwise", Fault(Call::open_write, EIO).only(1), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::faults::install(c.fault);
    const auto checked = check_import_roots_with_cause(roots(dir / "lib", dir / "backup"));
    platform::faults::clear_all();
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().cause, c.cause);
    EXPECT_TRUE(checked.error().message.find(" cannot be written: ") != std::string::npos) << checked.error().message;
  }
  // A root that does not exist is refused with no cause, since no write was attempted.
  const auto missing = check_import_roots_with_cause(roots(dir / "none", dir / "backup"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "destination folder does not exist: " + (dir / "none").string());
  EXPECT_EQ(missing.error().cause, std::nullopt);
}

// Folder permissions as an unprivileged user meets them: root writes into a 0555 folder, so
// as root the check runs in a child that has dropped to the user "nobody".
TEST_F(ImportRoots, RefusesAFolderWithoutWritePermission) {
  // dir is 0755, so an unprivileged user can still reach lib and backup inside it.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(dir / "lib");
  fs::create_directories(dir / "backup");
  // The backup is writable by anyone, so only the destination's missing write permission can fail
  // the check.
  fs::permissions(dir / "backup", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  fs::permissions(dir / "lib", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const Config config = roots(dir / "lib", dir / "backup");

  std::string message;
  // An unprivileged run meets the permission directly, so the check runs in this process.
  if (::geteuid() != 0) {
    const auto checked = check_import_roots(config);
    message = checked ? "accepted" : checked.error();
  } else {
    int channel[2];
    // The child's message comes back through this pipe, since the child runs in its own process.
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(channel[0]);
      constexpr uid_t kNobody = 65534;
      // The group is changed before the user, because once the user is dropped changing the group
      // is no longer permitted; exit code 3 marks that dropping failed.
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
      const auto checked = check_import_roots(config);
      const std::string answer = checked ? "accepted" : checked.error();
      // A short write exits with 4, which the check of the exit status turns into a failure.
      const bool sent = ::write(channel[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
      ::_exit(sent ? 0 : 4);
    }
    ::close(channel[1]);
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(channel[0], buffer, sizeof buffer)) > 0) message.append(buffer, static_cast<size_t>(count));
    ::close(channel[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 3 means the child could not drop its privileges, so the test is skipped rather
    // than failed.
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop to an unprivileged user here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(message, "destination folder cannot be written: " + (dir / "lib").string());
  // The refused check still leaves no probe in the library folder.
  EXPECT_EQ(names_in(dir / "lib"), std::vector<std::string>{});
}

}  // namespace
}  // namespace pictavor
