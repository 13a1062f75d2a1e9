// The extension-to-reader table. Sony's ARW/SRF/SR2, Pentax, Phase One, Hasselblad, Leaf,
// GoPro and DNG files are TIFF structured; Sigma's X3F has no Exiv2 reader.
#include "photo_reader/photo_reader.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/webpimage.hpp>

#include <array>
#include <mutex>

namespace pictavor {
namespace {

// One entry of the lookup table: an extension without its dot, and the Exiv2 factory that opens
// files carrying it.
struct ReaderForExtension {
  std::string_view extension;
  ImageReader reader;
};

// Each extension appears once, so order does not matter. A lookup scans at most 33 entries.
constexpr std::array<ReaderForExtension, 33> kReaders = {{
    {"jpg", Exiv2::newJpegInstance},  {"jpeg", Exiv2::newJpegInstance}, {"thm", Exiv2::newJpegInstance},
    {"heic", Exiv2::newBmffInstance}, {"heif", Exiv2::newBmffInstance}, {"hif", Exiv2::newBmffInstance},
    {"avif", Exiv2::newBmffInstance}, {"cr3", Exiv2::newBmffInstance},  {"png", Exiv2::newPngInstance},
    {"webp", Exiv2::newWebPInstance}, {"tif", Exiv2::newTiffInstance},  {"tiff", Exiv2::newTiffInstance},
    {"dng", Exiv2::newTiffInstance},  {"nef", Exiv2::newTiffInstance},  {"nrw", Exiv2::newTiffInstance},
    {"arw", Exiv2::newTiffInstance},  {"srf", Exiv2::newTiffInstance},  {"sr2", Exiv2::newTiffInstance},
    {"pef", Exiv2::newTiffInstance},  {"srw", Exiv2::newTiffInstance},  {"3fr", Exiv2::newTiffInstance},
    {"fff", Exiv2::newTiffInstance},  {"iiq", Exiv2::newTiffInstance},  {"erf", Exiv2::newTiffInstance},
    {"mos", Exiv2::newTiffInstance},  {"gpr", Exiv2::newTiffInstance},  {"cr2", Exiv2::newCr2Instance},
    {"crw", Exiv2::newCrwInstance},   {"raf", Exiv2::newRafInstance},   {"orf", Exiv2::newOrfInstance},
    {"rw2", Exiv2::newRw2Instance},   {"rwl", Exiv2::newRw2Instance},   {"mrw", Exiv2::newMrwInstance},
}};

}  // namespace

// std::call_once runs the setup once even when several threads call this together; later calls
// return at once.
void initialise_exiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::LogMsg::setHandler(nullptr);
    Exiv2::enableBMFF(true);
    Exiv2::XmpParser::initialize();
  });
}

// Extensions are compared exactly, so the caller must pass lower case without the dot. "JPG" or
// ".jpg" gives nullptr.
ImageReader exiv2_reader_for(std::string_view extension) {
  for (const ReaderForExtension& entry : kReaders)
    if (entry.extension == extension) return entry.reader;
  return nullptr;
}

}  // namespace pictavor

#pragma GCC diagnostic pop
