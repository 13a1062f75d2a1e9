// Path comparison by components rather than by text prefix.
#include "import/path_relation.h"

#include <vector>

namespace pictavor {
namespace {

// Iterating a path yields an empty element after a trailing separator. Dropping it makes "/Lib/"
// and "/Lib" compare alike.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

}  // namespace

std::optional<std::filesystem::path> path_below(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto path_parts = components(path);
  const auto root_parts = components(root);
  // Components are compared as they stand; ".." is not resolved.
  if (root_parts.size() > path_parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < root_parts.size(); ++i)
    if (path_parts[i] != root_parts[i]) return std::nullopt;
  std::filesystem::path rest;
  // Example: /Lib/2024/A.JPG below /Lib gives 2024/A.JPG, and equal paths give an empty path.
  for (std::size_t i = root_parts.size(); i < path_parts.size(); ++i) rest /= path_parts[i];
  return rest;
}

bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& root) {
  return path_below(path, root).has_value();
}

}  // namespace pictavor
