// The few file-system calls the keyword sidecars make, all through the engine's platform
// seam. A sidecar is written the way a photo is: into a temporary file of its own, forced to
// storage, then renamed, so its final name never holds an empty or partial text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pictavor::xmp {

using IoResult = std::expected<void, std::string>;

// The failure carried when a file is larger than the caller allows.
inline constexpr std::string_view kFileTooLarge = "file too large";

// The whole content of a file of at most `max_bytes`. Fails with the system's error text,
// or with "file too large" before reading anything when the file is larger (and, should it
// grow while being read, as soon as more than `max_bytes` have come in).
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Creates a sidecar at `path` holding `text`: the text goes into a temporary file of this
// call's own in the same folder, is forced to stable storage and only then takes the name
// `path`, with a rename that refuses any existing entry (a file, a folder, a dangling
// link). On any failure the temporary file is removed and nothing is under `path`.
IoResult create_new_synced(const std::filesystem::path& path, std::string_view text);

// Replaces the content of `target` with `text` through a temporary file of this call's own,
// forced to storage and renamed onto `target` in one step, so `target` holds either its
// old bytes or all of the new ones, even after a kill or a power loss. On failure `target`
// is untouched and the temporary file is removed.
IoResult replace_through_temporary(const std::filesystem::path& target, std::string_view text);

}  // namespace pictavor::xmp
