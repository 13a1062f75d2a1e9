// Comparison of two JPEG files by their image data alone, so that a photo whose metadata
// segments a photo editor rewrote is still recognised.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace pictavor {

// The offset of the first start-of-scan marker, found by walking the segments from the
// start-of-image marker by their length fields. None for anything else, and on any failure.
std::optional<std::uint64_t> jpeg_data_offset(const std::filesystem::path& path);

// True when both files are JPEGs whose bytes from the start-of-scan marker to the end are
// equal. Any failure gives false.
bool same_jpeg_image(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace pictavor
