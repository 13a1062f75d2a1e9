// A minimal reader of the TIFF structure that TIFF-based RAW files share: the date, make,
// model and lens tags of IFD0 and the EXIF IFD, read without any outside library.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "capture_metadata.h"
#include "card_io/card_file.h"

namespace pictavor {

struct TiffTags {
  std::optional<LocalDateTime> taken_at;  // DateTimeOriginal when it parses, else DateTime
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> lens;

  bool operator==(const TiffTags&) const = default;
};

// Reads the header, IFD0 and the EXIF IFD it points to (never more: no IFD chain is
// followed, so hostile pointers cannot loop), at most 512 entries per IFD and 256 bytes
// per text. A file that cannot be opened or is not TIFF-structured gives all fields absent;
// an entry or value that cannot be read counts as absent.
TiffTags read_tiff_tags(const std::filesystem::path& path);
// The same over a file already open.
TiffTags read_tiff_tags(CardFile& file);

}  // namespace pictavor
