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

// Exiv2 is set up once per process: no log of its own, ISO base media (CR3, HEIF, AVIF)
// on, and the XMP toolkit initialised before any thread could race to do it.
void initialise_exiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::LogMsg::setHandler(nullptr);
    Exiv2::enableBMFF(true);
    Exiv2::XmpParser::initialize();
  });
}

using ImageReader = Exiv2::Image::AutoPtr (*)(Exiv2::BasicIo::AutoPtr, bool);

struct ReaderForExtension {
  std::string_view extension;  // lower case, no dot
  ImageReader reader;
};

// The reader each photo extension names. Exiv2's own choice goes by the content, and its
// video, RIFF and XMP readers can spin forever or read a whole file into memory on a few
// crafted bytes; a file named as a photo only ever meets the image reader of its name.
// Sony's ARW/SRF/SR2, Pentax, Phase One, Hasselblad, Leaf, GoPro and DNG files are TIFF
// structured. Sigma's X3F has no Exiv2 reader.
constexpr std::array<ReaderForExtension, 32> kReaders = {{
    {"jpg", Exiv2::newJpegInstance},  {"jpeg", Exiv2::newJpegInstance}, {"heic", Exiv2::newBmffInstance},
    {"heif", Exiv2::newBmffInstance}, {"hif", Exiv2::newBmffInstance},  {"avif", Exiv2::newBmffInstance},
    {"cr3", Exiv2::newBmffInstance},  {"png", Exiv2::newPngInstance},   {"webp", Exiv2::newWebPInstance},
    {"tif", Exiv2::newTiffInstance},  {"tiff", Exiv2::newTiffInstance}, {"dng", Exiv2::newTiffInstance},
    {"nef", Exiv2::newTiffInstance},  {"nrw", Exiv2::newTiffInstance},  {"arw", Exiv2::newTiffInstance},
    {"srf", Exiv2::newTiffInstance},  {"sr2", Exiv2::newTiffInstance},  {"pef", Exiv2::newTiffInstance},
    {"srw", Exiv2::newTiffInstance},  {"3fr", Exiv2::newTiffInstance},  {"fff", Exiv2::newTiffInstance},
    {"iiq", Exiv2::newTiffInstance},  {"erf", Exiv2::newTiffInstance},  {"mos", Exiv2::newTiffInstance},
    {"gpr", Exiv2::newTiffInstance},  {"cr2", Exiv2::newCr2Instance},   {"crw", Exiv2::newCrwInstance},
    {"raf", Exiv2::newRafInstance},   {"orf", Exiv2::newOrfInstance},   {"rw2", Exiv2::newRw2Instance},
    {"rwl", Exiv2::newRw2Instance},   {"mrw", Exiv2::newMrwInstance},
}};

ImageReader reader_for(const std::filesystem::path& path) {
  const std::optional<std::string> extension = file_extension(path);
  if (!extension) return nullptr;
  for (const ReaderForExtension& entry : kReaders) {
    if (entry.extension == *extension) return entry.reader;
  }
  return nullptr;
}

// The tag's bytes when it holds text; dates and names stored as numbers or raw bytes do not count.
std::optional<std::string> tag_text(const Exiv2::ExifData& exif, const char* key) {
  const auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end()) return std::nullopt;
  const Exiv2::TypeId type = it->typeId();
  if (type != Exiv2::asciiString && type != Exiv2::string) return std::nullopt;
  return it->toString();
}

std::optional<CaptureMetadata> read_exif(const std::filesystem::path& path) {
  const ImageReader reader = reader_for(path);
  if (reader == nullptr) return std::nullopt;
  // A FileIo of our own: given a bare path, Exiv2 would read names starting with
  // "http://", "ftp://" or "data:" as remote or inline sources. The reader is made with
  // `create` false: true would write a blank image over the file. Each reader checks the
  // content's signature in readMetadata and throws when it is not its format.
  Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path.native()));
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

std::optional<CaptureMetadata> read_image_metadata(const std::filesystem::path& path) {
  try {
    initialise_exiv2();
    return read_exif(path);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace pictavor

#pragma GCC diagnostic pop
