// JPEG segment walk and image-data comparison.
#include "fsops/jpeg_image.h"

#include <array>
#include <cstddef>

#include "fsops/digest.h"
#include "fsops/platform.h"

namespace pictavor {
namespace {

// Reads exactly buffer.size() bytes; false on a failure or an early end of file.
bool read_exactly(const platform::File& file, std::span<std::byte> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto count = platform::read(file, buffer.subspan(filled));
    if (!count || *count == 0) return false;
    filled += *count;
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> jpeg_data_offset(const std::filesystem::path& path) {
  auto file = platform::open_read(path);
  if (!file) return std::nullopt;
  std::array<std::byte, 4> bytes{};
  if (!read_exactly(*file, std::span(bytes).first(2))) return std::nullopt;
  if (bytes[0] != std::byte{0xFF} || bytes[1] != std::byte{0xD8}) return std::nullopt;
  std::uint64_t offset = 2;
  for (;;) {
    if (!read_exactly(*file, bytes)) return std::nullopt;
    if (bytes[0] != std::byte{0xFF}) return std::nullopt;
    if (bytes[1] == std::byte{0xDA}) return offset;
    const auto length = (std::to_integer<std::uint64_t>(bytes[2]) << 8) | std::to_integer<std::uint64_t>(bytes[3]);
    offset += length + 2;
    if (!platform::seek(*file, offset)) return std::nullopt;
  }
}

bool same_jpeg_image(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto offset_a = jpeg_data_offset(a);
  const auto offset_b = jpeg_data_offset(b);
  if (!offset_a || !offset_b) return false;
  auto status_a = platform::status(a);
  auto status_b = platform::status(b);
  if (!status_a || !status_b) return false;
  // An offset beyond the end (a truncated file) leaves no image data to compare.
  if (*offset_a > status_a->size || *offset_b > status_b->size) return false;
  if (status_a->size - *offset_a != status_b->size - *offset_b) return false;
  auto digest_a = file_digest_from(a, *offset_a);
  if (!digest_a) return false;
  auto digest_b = file_digest_from(b, *offset_b);
  return digest_b && *digest_a == *digest_b;
}

}  // namespace pictavor
