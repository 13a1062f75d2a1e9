// JPEG segment walk and image-data comparison.
#include "fsops/jpeg_image.h"

#include <array>
#include <cstddef>
#include <vector>

#include "fsops/digest.h"
#include "fsops/platform.h"

namespace pictavor {
namespace {

// A crafted file can hold millions of segments of a few bytes each: the walk reads the file
// through this window instead of making a seek and a read for every segment.
constexpr std::size_t kWindowSize = 64 * 1024;

class WindowReader {
 public:
  explicit WindowReader(const platform::File& file) : file_(file), window_(kWindowSize) {}

  // Copies the bytes at `offset` into `out`; false on a failure or an early end of file.
  bool read_at(std::uint64_t offset, std::span<std::byte> out) {
    if (offset < start_ || offset - start_ > filled_ || filled_ - (offset - start_) < out.size()) {
      if (!fill_from(offset)) return false;
      if (filled_ < out.size()) return false;
    }
    const auto first = window_.begin() + static_cast<std::ptrdiff_t>(offset - start_);
    std::copy(first, first + static_cast<std::ptrdiff_t>(out.size()), out.begin());
    return true;
  }

 private:
  bool fill_from(std::uint64_t offset) {
    if (!platform::seek(file_, offset)) return false;
    start_ = offset;
    filled_ = 0;
    while (filled_ < window_.size()) {
      auto count = platform::read(file_, std::span(window_).subspan(filled_));
      if (!count) return false;
      if (*count == 0) break;
      filled_ += *count;
    }
    return true;
  }

  const platform::File& file_;
  std::vector<std::byte> window_;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace

std::optional<std::uint64_t> jpeg_data_offset(const std::filesystem::path& path) {
  auto file = platform::open_read(path);
  if (!file) return std::nullopt;
  WindowReader reader(*file);
  std::array<std::byte, 4> bytes{};
  if (!reader.read_at(0, std::span(bytes).first(2))) return std::nullopt;
  if (bytes[0] != std::byte{0xFF} || bytes[1] != std::byte{0xD8}) return std::nullopt;
  std::uint64_t offset = 2;
  for (;;) {
    if (!reader.read_at(offset, bytes)) return std::nullopt;
    if (bytes[0] != std::byte{0xFF}) return std::nullopt;
    if (bytes[1] == std::byte{0xDA}) return offset;
    const auto length = (std::to_integer<std::uint64_t>(bytes[2]) << 8) | std::to_integer<std::uint64_t>(bytes[3]);
    offset += length + 2;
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
