// The source walk, the extension tables and the stem/suffix split.
#include "scan/source_scan.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <utility>

#include "text.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;

// The photo table keeps this order: the first ten entries are the non-RAW photos, the
// first five of those the JPEG-like ones.
constexpr std::array<std::string_view, 33> kPhotoExtensions = {
    "jpg", "jpeg", "heic", "heif", "hif", "avif", "png", "tif", "tiff", "webp", "dng",
    "cr2", "cr3",  "crw",  "nef",  "nrw", "arw",  "srf", "sr2", "raf",  "orf",  "rw2",
    "rwl", "pef",  "srw",  "3fr",  "fff", "iiq",  "erf", "mos", "mrw",  "x3f",  "gpr"};
constexpr size_t kNonRawCount = 10;
constexpr size_t kJpegLikeCount = 5;

constexpr std::array<std::string_view, 12> kVideoExtensions = {
    "mp4", "mov", "m4v", "avi", "mts", "m2ts", "mkv", "webm", "3gp", "mpg", "mpeg", "wmv"};

constexpr std::array<std::string_view, 3> kSidecarExtensions = {"xmp", "dop", "thm"};

// The extension of a file name given as bytes or text (see `file_extension`).
std::optional<std::string> name_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (utf8_lossy(extension) != extension) return std::nullopt;
  return lower_ascii(extension);
}

// Position of `extension` in the photo table, or the table's size.
size_t photo_index(const std::optional<std::string>& extension) {
  if (!extension) return kPhotoExtensions.size();
  return static_cast<size_t>(std::find(kPhotoExtensions.begin(), kPhotoExtensions.end(), *extension) -
                             kPhotoExtensions.begin());
}

template <size_t N>
bool contains(const std::array<std::string_view, N>& table, const std::string& value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

FileClass classify_extension(const std::optional<std::string>& extension) {
  if (!extension) return FileClass::Unsupported;
  if (photo_index(extension) < kPhotoExtensions.size()) return FileClass::Photo;
  if (contains(kVideoExtensions, *extension)) return FileClass::Video;
  if (contains(kSidecarExtensions, *extension)) return FileClass::Sidecar;
  return FileClass::Unsupported;
}

std::string_view file_name_bytes(const fs::path& path) {
  const std::string& native = path.native();
  const size_t slash = native.rfind('/');
  return slash == std::string::npos ? std::string_view(native) : std::string_view(native).substr(slash + 1);
}

// The entry's own type, a link being a link, as symlink_status would give it; but from the
// type the listing already holds where the file system gives one, sparing a stat per file.
fs::file_type own_type(const fs::directory_entry& entry, std::error_code& error) {
  if (entry.is_symlink(error)) return fs::file_type::symlink;
  if (error) return fs::file_type::none;
  if (entry.is_regular_file(error)) return fs::file_type::regular;
  if (error) return fs::file_type::none;
  if (entry.is_directory(error)) return fs::file_type::directory;
  return error ? fs::file_type::none : fs::file_type::unknown;
}

}  // namespace

std::string path_order_key(const fs::path& path) {
  std::string key;
  key.reserve(path.native().size());
  bool first = true;
  for (const fs::path& component : path) {
    if (!first) key.push_back('\0');
    first = false;
    key += component.native();
  }
  return key;
}

bool path_less(const fs::path& a, const fs::path& b) {
  auto a_it = a.begin();
  auto b_it = b.begin();
  for (; a_it != a.end() && b_it != b.end(); ++a_it, ++b_it) {
    // std::string compares its bytes as unsigned char.
    const int order = a_it->native().compare(b_it->native());
    if (order != 0) return order < 0;
  }
  return a_it == a.end() && b_it != b.end();
}

SourceListing list_source(const fs::path& root) {
  SourceListing listing;
  std::vector<std::string> found;
  // A name the system would refuse: reported rather than handed on to calls that fail
  // later, where a group would quietly drop out of the plan.
  const auto too_long = [&listing](const fs::path& path) {
    if (path.native().size() < PATH_MAX) return false;
    listing.unreadable.emplace_back(path, os_error_text(ENAMETOOLONG));
    return true;
  };
  // An explicit stack instead of recursion: the tree's depth is not ours to choose.
  std::vector<fs::path> folders = {root};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
      // A missing source is the plan's to refuse; inside the tree, a folder that went away
      // while we walked has nothing left to import.
      if (error.value() != ENOENT) listing.unreadable.emplace_back(folder, os_error_text(error.value()));
      continue;
    }
    for (; it != fs::directory_iterator(); it.increment(error)) {
      const fs::path& entry_path = it->path();
      const std::string_view name = file_name_bytes(entry_path);
      if (name.empty() || name.front() == '.') continue;
      std::error_code type_error;
      const fs::file_type type = own_type(*it, type_error);
      if (type_error) {
        if (type_error.value() != ENOENT) listing.unreadable.emplace_back(entry_path, os_error_text(type_error.value()));
        continue;
      }
      if (type == fs::file_type::regular) {
        if (!too_long(entry_path)) found.push_back(entry_path.native());
      } else if (type == fs::file_type::directory) {
        if (!too_long(entry_path)) folders.push_back(entry_path);
      }
    }
    // The listing broke off part-way (an I/O error): what it held after is unknown.
    if (error) listing.unreadable.emplace_back(folder, os_error_text(error.value()));
  }
  std::vector<std::string> keys;
  keys.reserve(found.size());
  for (const std::string& path : found) keys.push_back(path_order_key(path));
  std::vector<size_t> order(found.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  keys = std::vector<std::string>();
  listing.paths.reserve(found.size());
  for (const size_t index : order) listing.paths.push_back(std::move(found[index]));
  std::stable_sort(listing.unreadable.begin(), listing.unreadable.end(),
                   [](const auto& a, const auto& b) { return path_less(a.first, b.first); });
  return listing;
}

std::vector<fs::path> list_source_files(const fs::path& root) {
  std::vector<fs::path> paths;
  for (std::string& path : list_source(root).paths) paths.emplace_back(std::move(path));
  return paths;
}

std::optional<std::string> file_extension(const fs::path& path) {
  return name_extension(file_name_bytes(path));
}

FileClass classify_file(const fs::path& path) { return classify_extension(file_extension(path)); }

bool is_non_raw_photo(const fs::path& path) { return photo_index(file_extension(path)) < kNonRawCount; }

bool is_jpeg_like(const fs::path& path) { return photo_index(file_extension(path)) < kJpegLikeCount; }

SplitName split_file_name(std::string_view file_name) {
  // The name's own bytes: a stem is a key and a part of paths, and two names that differ
  // only in bytes that are not UTF-8 are two files.
  const std::string_view name = file_name;
  std::string_view current = name;
  // A leading "." never counts as the start of an extension, so `name_extension` already
  // refuses to cut there.
  while (classify_extension(name_extension(current)) == FileClass::Sidecar)
    current = current.substr(0, current.rfind('.'));
  const FileClass media = classify_extension(name_extension(current));
  if (media == FileClass::Photo || media == FileClass::Video) current = current.substr(0, current.rfind('.'));
  return SplitName{std::string(current), std::string(name.substr(current.size()))};
}

}  // namespace pictavor
