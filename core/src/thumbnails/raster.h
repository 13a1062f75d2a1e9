// Small RGB pictures for thumbnails: JPEG decoding (scaled while decoding) and encoding
// through TurboJPEG, resizing through libswscale, and the eight EXIF orientations.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "records.h"

namespace pictavor {

// 8-bit RGB, rows top to bottom, no padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  bool operator==(const RgbImage&) const = default;
};

// The largest width or height a picture may have to be decoded at all: more is a broken or
// crafted header, not a photograph.
inline constexpr int kMaxPictureSide = 65535;

// Decodes a JPEG at the smallest of TurboJPEG's scales (1/8 ... 1) whose long side is still
// at least `at_least` (full size when none is), so a large photo is never decoded whole
// for a small picture. An error in words when the bytes are not a JPEG TurboJPEG decodes.
Result<RgbImage> decode_jpeg(std::span<const std::uint8_t> bytes, int at_least);

// Just the width and height of a JPEG, from its header.
Result<std::pair<int, int>> jpeg_dimensions(std::span<const std::uint8_t> bytes);

// The picture as a baseline JPEG of the given quality (1-100).
Result<std::string> encode_jpeg(const RgbImage& image, int quality);

// The picture scaled down, aspect kept, so its long side is `size` (at least one pixel on
// the short side); returned as it is when it already fits.
Result<RgbImage> fit_within(const RgbImage& image, int size);

// The picture as it is meant to be seen, given the EXIF Orientation value it was stored
// with (1-8; any other value counts as 1).
RgbImage oriented(const RgbImage& image, int orientation);

}  // namespace pictavor
