// Where the structure of a TIFF-structured file lies (the header, its IFDs, the values they
// point to) and where its data areas lie (strips, embedded JPEG previews), found by walking
// the IFDs with small reads: a parser that needs the structure can then be given just those
// bytes instead of a multi-megabyte RAW.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "card_io/card_file.h"

namespace pictavor {

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  bool operator==(const ByteRange&) const = default;
};

struct TiffLayout {
  // The header, every IFD reached (table and next-IFD pointer) and every value stored
  // outside its entry: whole up to kWholeValueBytes, else only its first kValueHeadBytes
  // (a parser reading a large blob looks at its start: an embedded JPEG's markers).
  std::vector<ByteRange> structure;
  // Offset/length pairs naming an area of the file: JPEGInterchangeFormat(Length), and the
  // single strip of a JPEG-compressed image. Not read; clipped to the file.
  std::vector<ByteRange> data_areas;
};

inline constexpr std::uint64_t kWholeValueBytes = 256 * 1024;
inline constexpr std::uint64_t kValueHeadBytes = 64 * 1024;

// The layout of a file that starts with a TIFF header ("II" or "MM", any 16-bit magic so
// that ORF, RW2 and CR2 count, then the offset of IFD0). IFD0's chain, SubIFDs, the EXIF,
// GPS and interoperability IFDs are followed, each IFD once, at most 64 of them; tables
// beyond the file's end are cut off; the structure stops growing at 4 MB or 8192 ranges.
// Nothing when the file does not start like a TIFF.
std::optional<TiffLayout> tiff_layout(CardFile& file);

}  // namespace pictavor
