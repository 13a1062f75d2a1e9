// Thumbnails of card files: one small upright JPEG from the cheapest source in the file
// that holds a picture (an embedded preview, a HEIF thumbnail, a video frame, a scaled
// decode). Card files are untrusted: callers run this in the metadata worker process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "card_io/card_file.h"
#include "records.h"

namespace pictavor {

inline constexpr int kDefaultThumbnailSize = 256;
inline constexpr int kMaxThumbnailSize = 4096;

// A JPEG of the file's picture whose long side is at most `size` pixels (1 to
// kMaxThumbnailSize), upright. Chosen by the file's extension:
// - HEIF/HEIC/AVIF: its smallest thumbnail item at least `size` big, else the primary
//   image, decoded through libheif with the file's rotation and mirroring;
// - videos: the .THM picture the camera wrote beside it, else a frame about a second in;
// - other photos and RAW files: the JPEG previews Exiv2 finds in them and, for a JPEG,
//   the image itself, the smallest at least `size` else the largest (see choose_picture).
// An error in words ("no picture in this file", a decoder's message) when there is none.
// Of a RAW file only its structure, the first bytes of its previews and the chosen
// preview's bytes are read. The file is opened once (a video's THM sidecar is another file).
Result<std::string> make_thumbnail(const std::filesystem::path& path, int size);
// The same for a file already open, named as its path says.
Result<std::string> make_thumbnail(CardFile& file, int size);
// One thumbnail for a group of files showing the same shot (a RAW and its JPEG), the first
// file leading: the pictures of the files Exiv2 reads are weighed together, so that a
// JPEG's small EXIF thumbnail serves a small size although its RAW holds only a large
// preview. A JPEG's embedded thumbnail of at least `size` and less than twice it is taken
// without opening the others. A HEIF or a video gives its own picture as above. Each file
// is opened once.
Result<std::string> make_thumbnail(std::span<const std::filesystem::path> files, int size);

// A picture a file offers, by its size.
struct PictureCandidate {
  int width = 0;
  int height = 0;
};

// The one to use for a thumbnail of `size`: the smallest whose long side is at least
// `size`, else the largest; none when there are none. Ties go to the earlier one.
std::optional<std::size_t> choose_picture(std::span<const PictureCandidate> candidates, int size);

}  // namespace pictavor
