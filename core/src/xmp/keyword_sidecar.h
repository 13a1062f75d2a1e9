// XMP keyword sidecars: written next to imported photos with the user's keywords, or an
// existing sidecar completed without losing a byte of what it already holds.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pictavor {

// `too_large`: a sidecar far larger than any real one (above 16 MB), left unread and
// unchanged; reported like `skipped`, with the reason.
enum class SidecarOutcome { created, updated, skipped, too_large };

// Levels split at "|", trimmed of Unicode whitespace, empty levels and entries dropped,
// duplicates removed; the order of first appearance is kept.
std::vector<std::string> prepare_keywords(const std::vector<std::string>& raw_keywords);

// Creates or completes the sidecar(s) of one imported group in `folder`, named after
// `stem`; `destinations` are the group's recorded destination paths in member order.
// Returns one (sidecar path, outcome) per sidecar file handled, in the order handled.
// Never fails: a sidecar that cannot be written or completed is reported skipped.
std::vector<std::pair<std::filesystem::path, SidecarOutcome>> write_keyword_sidecars(
    const std::vector<std::string>& keywords, const std::filesystem::path& folder,
    std::string_view stem, const std::vector<std::filesystem::path>& destinations);

// The whole text of a new sidecar holding these leaves and hierarchical keywords.
std::string new_sidecar_text(const std::vector<std::string>& leaves,
                             const std::vector<std::string>& hierarchical);

// The XMP text with the missing values added to one bag property, or nullopt when the
// text is not in a form that can be completed safely.
std::optional<std::string> merge_bag(std::string_view xmp_text, std::string_view property,
                                     std::string_view namespace_declaration,
                                     const std::vector<std::string>& values);

}  // namespace pictavor
