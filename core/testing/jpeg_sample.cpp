/*
 * Builds JPEG-shaped test bytes from marker segments, each framed as FF, the marker code, a
 * two-byte length and the payload.
 */
#include "testing/jpeg_sample.h"

namespace pictavor::testing {
namespace {

std::string segment(unsigned char code, std::string_view payload) {
  // The length counts its own two bytes but not the marker: a 4-byte payload gives 6, written high
  // byte first as 00 06.
  const std::size_t length = payload.size() + 2;
  std::string out = {'\xFF', static_cast<char>(code), static_cast<char>((length >> 8) & 0xFF),
                     static_cast<char>(length & 0xFF)};
  out += payload;
  return out;
}

}  // namespace

std::string jpeg_sample(std::string_view metadata, std::string_view image_data) {
  std::string out = "\xFF\xD8";
  out += segment(0xE1, metadata);
  out += segment(0xDA, std::string_view("\x01\x01\x00", 3));
  out += image_data;
  out += "\xFF\xD9";
  return out;
}

}  // namespace pictavor::testing
