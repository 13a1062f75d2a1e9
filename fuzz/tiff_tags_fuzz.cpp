// The TIFF reader of RAW files: any bytes, no crash, no hang, texts within their bound.
#include <cstring>
#include <string>

#include "fuzz_target.h"
#include "input_file.h"
#include "scan/tiff_tags.h"

namespace pictavor::fuzz {
namespace {

// A TIFF with Make, Model and DateTime in IFD0 and DateTimeOriginal and LensModel in the
// EXIF IFD it points to, in either byte order.
std::string sample_tiff(bool big_endian) {
  std::string file;
  const auto put16 = [&](std::uint32_t value) {
    if (big_endian) { file += char(value >> 8); file += char(value); }
    else { file += char(value); file += char(value >> 8); }
  };
  const auto put32 = [&](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) file += char(value >> (big_endian ? 24 - 8 * i : 8 * i));
  };
  struct Entry { std::uint16_t tag; std::uint16_t type; std::string text; std::uint32_t number; };
  const auto put_ifd = [&](const std::vector<Entry>& entries, std::uint32_t data_offset) {
    put16(static_cast<std::uint32_t>(entries.size()));
    std::string data;
    for (const auto& entry : entries) {
      put16(entry.tag);
      put16(entry.type);
      if (entry.type == 2) {
        put32(static_cast<std::uint32_t>(entry.text.size() + 1));
        put32(data_offset + static_cast<std::uint32_t>(data.size()));
        data += entry.text;
        data += '\0';
      } else {
        put32(1);
        put32(entry.number);
      }
    }
    put32(0);
    file += data;
  };
  file += big_endian ? "MM" : "II";
  put16(42);
  put32(8);
  // IFD0 at 8: 4 entries (2 + 4 * 12 + 4 = 54 bytes), its texts right after.
  const std::string make = "NIKON CORPORATION", model = "NIKON Z 6", date = "2024:07:14 18:32:05";
  const std::uint32_t ifd0_data = 8 + 2 + 4 * 12 + 4;
  const std::uint32_t exif_ifd = ifd0_data + static_cast<std::uint32_t>(make.size() + model.size() + date.size() + 3);
  put_ifd({{0x010F, 2, make, 0}, {0x0110, 2, model, 0}, {0x0132, 2, date, 0}, {0x8769, 4, "", exif_ifd}}, ifd0_data);
  put_ifd({{0x9003, 2, "2024:07:14 18:32:05", 0}, {0xA434, 2, "NIKKOR Z 24-70mm f/4 S", 0}}, exif_ifd + 2 + 2 * 12 + 4);
  return file;
}

}  // namespace

std::vector<std::string> seeds() { return {sample_tiff(false), sample_tiff(true)}; }

}  // namespace pictavor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pictavor;
  const TiffTags tags = read_tiff_tags(fuzz::write_input_file(data, size, ".NEF"));
  for (const auto* text : {&tags.make, &tags.model, &tags.lens})
    // At most 256 bytes are read per text; each byte that is not UTF-8 becomes U+FFFD (3 bytes).
    fuzz::require(!*text || (!(*text)->empty() && (*text)->size() <= 3 * 256), "a tag text is present, not empty, bounded");
  return 0;
}
