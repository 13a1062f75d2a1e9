// Small crafted card files that once made the metadata libraries hang or take gigabytes,
// built byte by byte for the tests.
#pragma once

#include <cstdint>
#include <string>

namespace pictavor::testing {

inline std::string big_endian_u32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

inline std::string little_endian_u32(std::uint32_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
          static_cast<char>(value >> 24)};
}

// An ISO base media `ftyp` box and then `depth` `ipco` boxes, each holding the next: a box
// reader that copies its state at every level takes memory with the square of the depth.
inline std::string nested_ipco_boxes(std::uint32_t depth) {
  std::string file = big_endian_u32(24) + "ftypheic" + big_endian_u32(0) + "mif1heic";
  for (std::uint32_t level = 0; level < depth; ++level) file += big_endian_u32(8 * (depth - level)) + "ipco";
  return file;
}

// The first 100 bytes of an AVI file: a RIFF header whose lists run far past the end.
inline std::string avi_head() {
  std::string file = "RIFF" + little_endian_u32(0x7FFFFFF0) + "AVI LIST" + little_endian_u32(0x7FFFFF00) + "hdrl" +
                     "avih" + little_endian_u32(56);
  file += little_endian_u32(33366);  // microseconds per frame
  file.resize(100, '\0');
  return file;
}

// A QuickTime file whose movie box claims more than it holds and whose inner boxes claim
// sizes of zero and beyond their parent.
inline std::string damaged_quicktime() {
  std::string file = big_endian_u32(20) + "ftypqt  " + big_endian_u32(0) + "qt  ";
  std::string inner;
  for (int i = 0; i < 200; ++i) inner += big_endian_u32(i % 3 == 0 ? 0 : 0xFFFFFF00) + (i % 2 ? "trak" : "udta");
  file += big_endian_u32(0x7FFFFFFF) + "moov" + inner;
  file.resize(3900, '\x01');
  return file;
}

// The start of an XMP packet; the rest of the file is for the test to make large.
inline std::string xpacket_head() {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
}

}  // namespace pictavor::testing
