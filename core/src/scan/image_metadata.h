// Capture metadata of still images and RAW files through Exiv2 (JPEG, TIFF-based RAW,
// CR3/HEIF/AVIF and the other formats it knows).
#pragma once

#include <filesystem>
#include <optional>

#include "capture_metadata.h"
#include "card_io/card_file.h"

namespace pictavor {

// The record built from the EXIF tags: `taken_at` from the first of DateTimeOriginal,
// DateTimeDigitized and DateTime that holds a parseable date-time text (as written, so a
// time with an offset tag stays the wall-clock time at that offset), with the matching
// SubSecTime* digits; make, model and lens from the Make, Model and LensModel texts.
// The file is read only by the Exiv2 image reader its extension names, and of a TIFF-based
// file only its structure (IFDs and the values they hold), never its image data or
// previews. Nothing when the file cannot be read, its content is not the format of its
// extension (or one Exiv2 has no reader for), or it has no such date (the texts are then
// dropped too). Never throws.
std::optional<CaptureMetadata> read_image_metadata(CardFile& file);
// The same for the file at `path`, opened once.
std::optional<CaptureMetadata> read_image_metadata(const std::filesystem::path& path);

}  // namespace pictavor
