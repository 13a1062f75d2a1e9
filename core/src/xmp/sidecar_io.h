// The few file-system calls the keyword sidecars make, kept in one place so that they can
// move behind the engine's platform seam as a whole.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pictavor::xmp {

using IoResult = std::expected<void, std::string>;

// The whole content of a file; fails with the system's error text.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// Creates `path` with an open that refuses any existing entry (a file, a folder, even a
// dangling symbolic link), writes `text` and forces it to stable storage. If writing or
// forcing fails, the file this call created is removed again, so no partial sidecar is
// ever left under its final name.
IoResult create_new_synced(const std::filesystem::path& path, std::string_view text);

// Writes `text` to `temporary` (created or truncated), forces it to stable storage and
// renames it onto `target` in one step, so `target` holds either its old bytes or all of
// the new ones, even after a power loss. On failure `target` is untouched.
IoResult replace_through_temporary(const std::filesystem::path& temporary,
                                   const std::filesystem::path& target, std::string_view text);

}  // namespace pictavor::xmp
