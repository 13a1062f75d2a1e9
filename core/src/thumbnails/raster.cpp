// TurboJPEG and libswscale, each handle released on every path.
#include "thumbnails/raster.h"

#include <turbojpeg.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <memory>
#include <utility>

namespace pictavor {
namespace {

// Lets unique_ptr call tjDestroy, so each early return below frees the handle.
struct TurboJpegDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboJpegHandle = std::unique_ptr<void, TurboJpegDeleter>;

// Reads the handle's last error, so it must run after the failing call and while the handle is
// still alive.
std::string turbojpeg_error(void* handle) { return std::string("JPEG: ") + tjGetErrorStr2(handle); }

struct Header {
  int width = 0;
  int height = 0;
};

// Sides outside 1..kMaxPictureSide are refused here, before decode_jpeg sizes its pixel buffer
// from them.
Result<Header> read_header(void* handle, std::span<const std::uint8_t> bytes) {
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                          &subsampling, &colorspace) != 0)
    return std::unexpected(turbojpeg_error(handle));
  if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide)
    return std::unexpected("JPEG: implausible size " + std::to_string(width) + "x" + std::to_string(height));
  return Header{width, height};
}

}  // namespace

// Only the header is read; no pixels are decoded.
Result<std::pair<int, int>> jpeg_dimensions(std::span<const std::uint8_t> bytes) {
  const TurboJpegHandle handle(tjInitDecompress());
  if (!handle) return std::unexpected("JPEG: the decoder could not be made");
  const Result<Header> header = read_header(handle.get(), bytes);
  if (!header) return std::unexpected(header.error());
  return std::pair{header->width, header->height};
}

Result<RgbImage> decode_jpeg(std::span<const std::uint8_t> bytes, int at_least) {
  const TurboJpegHandle handle(tjInitDecompress());
  if (!handle) return std::unexpected("JPEG: the decoder could not be made");
  const Result<Header> header = read_header(handle.get(), bytes);
  if (!header) return std::unexpected(header.error());

  // The factors come largest first (2/1 ... 1/8); only reductions are of use here.
  int factor_count = 0;
  // Among the reducing factors, the loop keeps the one with the smallest area whose long side is
  // still at least at_least, so the order the factors come in does not matter. For 800x600 with
  // at_least 101: 1/8 gives 100 and is skipped, 1/4 gives 200x150 and is kept, and every larger
  // factor has more area. When no factor qualifies, the full size stays.
  const tjscalingfactor* factors = tjGetScalingFactors(&factor_count);
  int width = header->width;
  int height = header->height;
  const int long_side = std::max(width, height);
  for (int i = 0; factors != nullptr && i < factor_count; ++i) {
    const tjscalingfactor factor = factors[i];
    if (factor.num > factor.denom) continue;
    if (TJSCALED(long_side, factor) < at_least) continue;
    const int scaled_width = TJSCALED(header->width, factor);
    const int scaled_height = TJSCALED(header->height, factor);
    // Multiplied in long, so that the product of two sides up to 65535 does not overflow int.
    if (static_cast<long>(scaled_width) * scaled_height < static_cast<long>(width) * height) {
      width = scaled_width;
      height = scaled_height;
    }
  }
  // Pitch 0 below means rows of width*3 bytes with no padding, the layout RgbImage requires and
  // this buffer's size assumes.
  RgbImage image{width, height, std::vector<std::uint8_t>(static_cast<size_t>(width) * height * 3)};
  // TJFLAG_STOPONWARNING makes a warning fail the first call. Only when the error code says it was
  // a warning is the decode repeated without that flag, keeping what was decoded; any other error,
  // or a failed retry, returns the error text.
  if (tjDecompress2(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), image.pixels.data(), width,
                    0, height, TJPF_RGB, TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING) != 0) {
    // A truncated file still gives most of its picture; only a fatal error loses it.
    if (tjGetErrorCode(handle.get()) != TJERR_WARNING ||
        tjDecompress2(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), image.pixels.data(),
                      width, 0, height, TJPF_RGB, TJFLAG_ACCURATEDCT) != 0)
      return std::unexpected(turbojpeg_error(handle.get()));
  }
  return image;
}

// TurboJPEG allocates the output, so tjFree runs on both the failure and the success path. The
// bytes are copied into the string first. Chroma is subsampled 4:2:0.
Result<std::string> encode_jpeg(const RgbImage& image, int quality) {
  if (image.width <= 0 || image.height <= 0) return std::unexpected("JPEG: nothing to encode");
  const TurboJpegHandle handle(tjInitCompress());
  if (!handle) return std::unexpected("JPEG: the encoder could not be made");
  unsigned char* output = nullptr;
  unsigned long output_size = 0;
  if (tjCompress2(handle.get(), image.pixels.data(), image.width, 0, image.height, TJPF_RGB, &output, &output_size,
                  TJSAMP_420, quality, TJFLAG_ACCURATEDCT) != 0) {
    tjFree(output);
    return std::unexpected(turbojpeg_error(handle.get()));
  }
  std::string bytes(reinterpret_cast<const char*>(output), output_size);
  tjFree(output);
  return bytes;
}

// The long side becomes size and the short side is rounded to nearest, at least 1. For 640x480 in
// 256: (480*256+320)/640 = 192. For 4000x10 in 100, 3000/4000 rounds to 0 and is raised to 1. A
// square uses size for both sides.
Result<RgbImage> fit_within(const RgbImage& image, int size) {
  const int long_side = std::max(image.width, image.height);
  // A picture that already fits is returned as a copy; nothing is enlarged.
  if (long_side <= size) return image;
  const auto scaled = [&](int side) {
    return std::max(1, static_cast<int>((static_cast<long>(side) * size + long_side / 2) / long_side));
  };
  const int width = image.width >= image.height ? size : scaled(image.width);
  const int height = image.height > image.width ? size : scaled(image.height);
  // Area averaging: every source pixel counts, so a fine pattern does not alias.
  SwsContext* context = sws_getContext(image.width, image.height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_RGB24,
                                       SWS_AREA, nullptr, nullptr, nullptr);
  if (context == nullptr) return std::unexpected("the picture could not be scaled");
  RgbImage result{width, height, std::vector<std::uint8_t>(static_cast<size_t>(width) * height * 3)};
  const std::uint8_t* const source_planes[] = {image.pixels.data()};
  const int source_strides[] = {image.width * 3};
  std::uint8_t* const target_planes[] = {result.pixels.data()};
  const int target_strides[] = {width * 3};
  // sws_scale returns the number of output rows written. The context is freed before that count is
  // checked, so it is released on both outcomes.
  const int rows = sws_scale(context, source_planes, source_strides, 0, image.height, target_planes, target_strides);
  sws_freeContext(context);
  if (rows != height) return std::unexpected("the picture could not be scaled");
  return result;
}

// Orientations 5-8 swap width and height. For 6, stored 3x2 "abcdef": a at (0,0) goes to
// (last_y-0, 0) = (1,0) and d at (0,1) goes to (0,0), so the rows read "da", "eb", "fc".
RgbImage oriented(const RgbImage& image, int orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const bool swaps = orientation >= 5;
  RgbImage result{swaps ? image.height : image.width, swaps ? image.width : image.height,
                  std::vector<std::uint8_t>(image.pixels.size())};
  const int last_x = image.width - 1;
  const int last_y = image.height - 1;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Where the stored pixel (x, y) is seen.
      int to_x = x;
      int to_y = y;
      switch (orientation) {
        case 2: to_x = last_x - x; break;
        case 3: to_x = last_x - x; to_y = last_y - y; break;
        case 4: to_y = last_y - y; break;
        case 5: to_x = y; to_y = x; break;
        case 6: to_x = last_y - y; to_y = x; break;
        case 7: to_x = last_y - y; to_y = last_x - x; break;
        case 8: to_x = y; to_y = last_x - x; break;
        default: break;
      }
      const size_t from = (static_cast<size_t>(y) * image.width + x) * 3;
      // Indexed by result.width, which is image.height after a swap.
      const size_t to = (static_cast<size_t>(to_y) * result.width + to_x) * 3;
      std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(from), 3,
                  result.pixels.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  return result;
}

}  // namespace pictavor
