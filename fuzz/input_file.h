// A scratch file that path-based readers (TIFF tags, JPEG walk) are pointed at: each input
// replaces its content, so a run of a million inputs creates one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace pictavor::fuzz {

// Writes the input to the scratch file and returns its path.
const std::filesystem::path& write_input_file(const std::uint8_t* data, std::size_t size, const char* extension);

}  // namespace pictavor::fuzz
