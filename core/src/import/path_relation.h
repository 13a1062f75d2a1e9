// Component-wise relations between paths: whether one lies below another, and what
// remains of it below a root.
#pragma once

#include <filesystem>
#include <optional>

namespace pictavor {

// Whether `path` is `root` or lies below it, comparing whole components (so "/Lib2" is not
// below "/Lib"); empty components, as a trailing separator gives, are not counted.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& root);

// The part of `path` after the components of `root`, when `path` starts with `root`
// (empty when they are equal).
std::optional<std::filesystem::path> path_below(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace pictavor
