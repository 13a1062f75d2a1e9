// The JPEG segment walk behind the image-data comparison: any bytes, no crash, no hang, and
// an offset only where a start-of-scan marker really is.
#include <string>

#include "fsops/jpeg_image.h"
#include "fuzz_target.h"
#include "input_file.h"

namespace pictavor::fuzz {

std::vector<std::string> seeds() {
  const auto segment = [](unsigned char marker, const std::string& body) {
    const std::size_t length = body.size() + 2;
    return std::string{char(0xFF), char(marker), char(length >> 8), char(length & 0xFF)} + body;
  };
  std::string exif = "Exif";
  exif += std::string(2, '\0');
  exif += "MM";
  std::string jpeg = {char(0xFF), char(0xD8)};
  jpeg += segment(0xE1, exif + std::string(24, '\x01'));
  jpeg += segment(0xDB, std::string(65, '\x10'));
  jpeg += segment(0xC0, std::string("\x08\x00\x10\x00\x10\x01\x01\x11\x00", 9));
  jpeg += segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
  jpeg += "\x12\x34\xFF\x00\x56";
  jpeg += std::string{char(0xFF), char(0xD9)};
  std::string padded = {char(0xFF), char(0xD8), char(0xFF)};  // a fill byte before a marker
  padded += jpeg.substr(2);
  return {jpeg, padded};
}

}  // namespace pictavor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pictavor;
  const auto& path = fuzz::write_input_file(data, size, ".jpg");
  const auto offset = jpeg_data_offset(path);
  if (offset) {
    fuzz::require(*offset + 1 < size, "the start of scan lies inside the file");
    fuzz::require(data[*offset] == 0xFF && data[*offset + 1] == 0xDA, "the offset points at a start-of-scan marker");
  }
  // The same bytes under another name: the image data is equal exactly when there is some.
  const auto& twin = fuzz::write_input_file(data, size, ".jpeg");
  fuzz::require(same_jpeg_image(path, twin) == offset.has_value(), "equal files compare equal when they hold image data");
  return 0;
}
