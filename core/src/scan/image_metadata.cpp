// The Exiv2 side of capture metadata. Exiv2 throws on broken files: every call is made
// inside one try block and any failure means "no metadata".
#include "scan/image_metadata.h"

// Exiv2 0.27 spells its owning pointers std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

#include <array>
#include <mutex>
#include <string>
#include <string_view>

#include "card_io/exiv2_card_io.h"
#include "photo_reader/photo_reader.h"
#include "scan/metadata_text.h"
#include "scan/source_scan.h"

namespace pictavor {
namespace {

struct DateTag {
  const char* date_key;
  const char* subsecond_key;
};

// In order of preference.
constexpr std::array<DateTag, 3> kDateTags = {{
    {"Exif.Photo.DateTimeOriginal", "Exif.Photo.SubSecTimeOriginal"},
    {"Exif.Photo.DateTimeDigitized", "Exif.Photo.SubSecTimeDigitized"},
    {"Exif.Image.DateTime", "Exif.Photo.SubSecTime"},
}};

ImageReader reader_for(const std::filesystem::path& path) {
  const std::optional<std::string> extension = file_extension(path);
  return extension ? exiv2_reader_for(*extension) : nullptr;
}

// The tag's bytes when it holds text; dates and names stored as numbers or raw bytes do not count.
std::optional<std::string> tag_text(const Exiv2::ExifData& exif, const char* key) {
  const auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end()) return std::nullopt;
  const Exiv2::TypeId type = it->typeId();
  if (type != Exiv2::asciiString && type != Exiv2::string) return std::nullopt;
  return it->toString();
}

std::optional<CaptureMetadata> read_exif(CardFile& file) {
  const ImageReader reader = reader_for(file.path());
  if (reader == nullptr) return std::nullopt;
  // The reader is made with `create` false: true would write a blank image over the file.
  // Each reader checks the content's signature in readMetadata and throws when it is not
  // its format. The TIFF-family readers get a map of the file's structure only: their
  // parser copies every embedded preview it meets, which would read megabytes of a RAW
  // for a few tags.
  Exiv2::BasicIo::AutoPtr io(new CardExiv2Io(file, DataAreaHeads::skipped));
  Exiv2::Image::AutoPtr image = reader(io, false);
  if (image.get() == nullptr) return std::nullopt;
  image->readMetadata();
  const Exiv2::ExifData& exif = image->exifData();
  if (exif.empty()) return std::nullopt;

  for (const DateTag& tag : kDateTags) {
    const std::optional<std::string> text = tag_text(exif, tag.date_key);
    if (!text) continue;
    const std::optional<LocalDateTime> date = parse_exif_date_time(*text);
    if (!date) continue;
    CaptureMetadata metadata;
    metadata.taken_at = *date;
    if (const auto subseconds = tag_text(exif, tag.subsecond_key))
      metadata.taken_at = with_subseconds(*date, *subseconds);
    const auto cleaned = [&](const char* key) -> std::optional<std::string> {
      const std::optional<std::string> value = tag_text(exif, key);
      return value ? clean_text(*value) : std::nullopt;
    };
    metadata.make = cleaned("Exif.Image.Make");
    metadata.model = cleaned("Exif.Image.Model");
    metadata.lens = cleaned("Exif.Photo.LensModel");
    return metadata;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CaptureMetadata> read_image_metadata(CardFile& file) {
  try {
    initialise_exiv2();
    return read_exif(file);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<CaptureMetadata> read_image_metadata(const std::filesystem::path& path) {
  Result<CardFile> file = CardFile::open(path);
  if (!file) return std::nullopt;
  return read_image_metadata(*file);
}

}  // namespace pictavor

#pragma GCC diagnostic pop
