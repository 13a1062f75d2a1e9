// The check of the destination and backup roots that comes before any copy.
#include "import/roots.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "fsops/copy_verified.h"
#include "fsops/platform.h"
#include "import/error_cause.h"
#include "import/path_relation.h"
#include "text.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;

struct Root {
  std::string_view folder_label;  // "destination folder", "backup folder"
  std::string_view label;         // "destination", "backup"
  FailedRoot failed_root;
};

constexpr Root kDestination{"destination folder", "destination", FailedRoot::destination};
constexpr Root kBackup{"backup folder", "backup", FailedRoot::backup};

std::unexpected<RootsRefusal> refused(std::string_view what, const fs::path& path,
                                      std::optional<ErrorCause> cause = std::nullopt) {
  return std::unexpected(RootsRefusal{std::string(what) + ": " + path_text(path), cause});
}

// Why a root cannot be written, when the errno says something the user can act on.
std::optional<ErrorCause> write_cause(int error_number, const Root& root) {
  const ErrorCause cause = classify_error(error_number, root.failed_root);
  if (cause == ErrorCause::other) return std::nullopt;
  return cause;
}

// Creating a file is the only sure test: permissions, access lists, a read-only mount and
// a full inode table all show there and nowhere else.
// Returns 0, or the errno of the failed creation.
int can_create_files_in(const fs::path& folder) {
  // A probe left by a killed run is cleared here: copies never write at the root itself, so
  // no later step would find it.
  remove_leftover_temporaries(folder);
  const fs::path probe = temporary_path_for(folder / "write-check");
  auto file = platform::open_create_new(probe);
  if (!file) return file.error();
  (void)platform::close(*file);
  (void)platform::remove_file(probe);
  return 0;
}

std::expected<void, RootsRefusal> check_root(const Root& root, const fs::path& path) {
  const auto status = platform::status(path);
  if (!status) {
    if (status.error() == ENOENT || status.error() == ENOTDIR || status.error() == ELOOP)
      return refused(std::string(root.folder_label) + " does not exist", path);
    return refused(std::string(root.folder_label) + " cannot be written", path, write_cause(status.error(), root));
  }
  if (status->type != platform::FileType::folder) return refused(std::string(root.label) + " is not a folder", path);
  if (const int error = can_create_files_in(path); error != 0)
    return refused(std::string(root.folder_label) + " cannot be written", path, write_cause(error, root));
  return {};
}

using Identity = std::pair<dev_t, ino_t>;

// The identities of the folder and of each of its parents up to the file system's root,
// the folder's own first. A parent whose status fails ends the chain.
std::vector<Identity> identity_chain(const fs::path& real_path) {
  std::vector<Identity> chain;
  fs::path current = real_path;
  for (;;) {
    const auto status = platform::status(current);
    if (!status) break;
    chain.emplace_back(status->device, status->inode);
    if (!current.has_relative_path()) break;
    current = current.parent_path();
  }
  return chain;
}

bool holds(const std::vector<Identity>& chain, std::size_t from, const Identity& identity) {
  return chain.size() > from && std::find(chain.begin() + static_cast<std::ptrdiff_t>(from), chain.end(), identity) != chain.end();
}

std::expected<void, RootsRefusal> check_backup_apart(const fs::path& destination, const fs::path& backup) {
  std::error_code error;
  const fs::path real_destination = fs::canonical(destination, error);
  if (error) return refused("destination folder does not exist", destination);
  const fs::path real_backup = fs::canonical(backup, error);
  if (error) return refused("backup folder does not exist", backup);

  const auto destination_chain = identity_chain(real_destination);
  const auto backup_chain = identity_chain(real_backup);
  const bool same = real_backup == real_destination ||
                    (!destination_chain.empty() && !backup_chain.empty() && destination_chain[0] == backup_chain[0]);
  if (same) return refused("backup folder is the destination folder", backup);
  const bool inside = path_starts_with(real_backup, real_destination) ||
                      (!destination_chain.empty() && holds(backup_chain, 1, destination_chain[0]));
  if (inside) return refused("backup folder is inside the destination folder", backup);
  const bool containing = path_starts_with(real_destination, real_backup) ||
                          (!backup_chain.empty() && holds(destination_chain, 1, backup_chain[0]));
  if (containing) return refused("backup folder contains the destination folder", backup);
  return {};
}

}  // namespace

Result<void> check_import_roots(const Config& config) {
  auto checked = check_import_roots_with_cause(config);
  if (!checked) return std::unexpected(std::move(checked.error().message));
  return {};
}

std::expected<void, RootsRefusal> check_import_roots_with_cause(const Config& config) {
  if (config.destination) {
    if (auto checked = check_root(kDestination, fs::path(*config.destination)); !checked) return checked;
  }
  if (!config.backup_destination) return {};
  if (auto checked = check_root(kBackup, fs::path(*config.backup_destination)); !checked) return checked;
  if (!config.destination) return {};
  return check_backup_apart(fs::path(*config.destination), fs::path(*config.backup_destination));
}

}  // namespace pictavor
