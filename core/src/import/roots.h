// The two folders an import writes below, checked before anything is copied: a library or
// backup drive that is not mounted must stop the import, not have its mount point recreated
// on the internal disk, and a backup that is the library is no second copy.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "records.h"

namespace pictavor {

// Checks that the destination root and, when one is set, the backup root already exist as
// folders this process can create files in (a file is created and removed in each), and
// that the backup is neither the destination, nor inside it, nor containing it, compared by
// real paths and by the device and inode of each root and its parents, so that no symbolic
// link or bind mount hides it. A root that is not set is left to the plan to report.
// Fails with one message naming the folder and what is wrong, for example
// "destination folder does not exist: /Volumes/Photos".
Result<void> check_import_roots(const Config& config);

// A refusal of `check_import_roots`: its message, and the cause where the system said why a
// root cannot be written (read-only, full, permission denied).
struct RootsRefusal {
  std::string message;
  std::optional<ErrorCause> cause;
};

// The same check, the refusal with its cause.
std::expected<void, RootsRefusal> check_import_roots_with_cause(const Config& config);

}  // namespace pictavor
