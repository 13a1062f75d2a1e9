// Listing the source folder, sorting file names into classes (photo, video, sidecar,
// unsupported) and splitting a name into the stem related files share and the suffix the
// import keeps. Pure functions of the file system's contents; nothing here fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pictavor {

enum class FileClass { Photo, Video, Sidecar, Unsupported };

// Path order: paths compared component by component from the root, each component as a
// byte string; a path that runs out of components first sorts first.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);

// A byte string whose plain byte order is the path order of the paths it was made from
// (components joined by NUL, which no component can contain). Cheaper than `path_less`
// when one path is compared many times.
std::string path_order_key(const std::filesystem::path& path);

// Every regular file below `root`, in path order. Names starting with "." (files and
// folders) and symbolic links are skipped; folders that cannot be listed, entries that
// cannot be read and a missing root contribute nothing.
std::vector<std::filesystem::path> list_source_files(const std::filesystem::path& root);

// The same list as native path texts, a fraction of the memory of path objects on a card
// of many files.
std::vector<std::string> list_source_paths(const std::filesystem::path& root);

// The text after the last "." of the file name (not counting a leading "."), with ASCII
// letters lower-cased; nothing when there is no such "." or the extension is not UTF-8.
std::optional<std::string> file_extension(const std::filesystem::path& path);

// The class of a file by its extension; `Unsupported` without a known extension.
FileClass classify_file(const std::filesystem::path& path);

// jpg, jpeg, heic, heif, hif, avif, png, tif, tiff, webp; every other photo is a RAW file.
bool is_non_raw_photo(const std::filesystem::path& path);

// jpg, jpeg, heic, heif, hif: the JPEG side of a RAW+JPEG pair.
bool is_jpeg_like(const std::filesystem::path& path);

struct SplitName {
  std::string stem;    // shared by related files: "IMG_0001"
  std::string suffix;  // the rest, letter case kept: ".CR2", ".CR2.xmp"

  bool operator==(const SplitName&) const = default;
};

// Splits a file name (as text; invalid UTF-8 becomes U+FFFD) after cutting off any sidecar
// extensions and then one photo or video extension.
SplitName split_file_name(std::string_view file_name);

}  // namespace pictavor
