// Which Exiv2 reader may open a photo: the one its file name's extension names, never the
// one Exiv2 would pick from the content (its video, RIFF and XMP readers can spin forever or
// read a whole file into memory on a few crafted bytes). Shared by the metadata and the
// thumbnail readers, with Exiv2's once-per-process setup.
#pragma once

// Exiv2 0.27 spells its owning pointers std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <string_view>

namespace pictavor {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
using ImageReader = Exiv2::Image::AutoPtr (*)(Exiv2::BasicIo::AutoPtr, bool);
#pragma GCC diagnostic pop

// Sets Exiv2 up once per process: no log of its own, ISO base media (CR3, HEIF, AVIF) on,
// and the XMP toolkit initialised before any thread could race to do it.
void initialise_exiv2();

// The image reader that the extension (lower case, without its dot) names, or nullptr for
// a name no Exiv2 image reader should open. Make the reader with `create` false (true would
// write a blank image over the file) on a FileIo of the caller's own: given a bare path,
// Exiv2 reads names starting with "http://" or "data:" as remote or inline sources.
ImageReader exiv2_reader_for(std::string_view extension);

}  // namespace pictavor
