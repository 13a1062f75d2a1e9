// Listing the source folder, sorting file names into classes (photo, video, sidecar,
// unsupported) and splitting a name into the stem related files share and the suffix the
// import keeps. Pure functions of the file system's contents; nothing here fails, and what
// the walk cannot read is listed for the report.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// What the walk of a source found: the regular files, as native path texts (a fraction of
// the memory of path objects on a card of many files), and what it could not look into.
struct SourceListing {
  std::vector<std::string> paths;  // in path order
  // A folder that could not be listed (permissions, an I/O error, the root itself when it
  // is not a folder), an entry whose type could not be read, or a path longer than the
  // system takes (PATH_MAX): with the system's text, in path order.
  std::vector<std::pair<std::filesystem::path, std::string>> unreadable;
};

// Walks `root`. Names starting with "." (files and folders) and symbolic links are skipped,
// as are FIFOs, sockets and devices; a missing root gives an empty listing.
SourceListing list_source(const std::filesystem::path& root);

// The paths of `list_source`, as path objects; what could not be read is left out.
std::vector<std::filesystem::path> list_source_files(const std::filesystem::path& root);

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

// Splits a file name (as bytes, kept as they are, valid UTF-8 or not) after cutting off any
// sidecar extensions and then one photo or video extension.
SplitName split_file_name(std::string_view file_name);

}  // namespace pictavor
