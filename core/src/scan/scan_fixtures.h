// Builders of small real sample files for the scan tests: a decodable 8x8 JPEG with EXIF
// written by Exiv2, TIFF-structured files built byte by byte, and short videos made by
// ffmpeg. Header-only, included by the *_test.cpp files of this folder only.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "testing/temp_dir.h"

extern char** environ;

namespace pictavor::testing {

// A baseline 8x8 grey JPEG: one quantisation table, one-code Huffman tables, and a scan
// of one block whose DC and AC codes are both "0" (category 0, end of block).
inline std::string tiny_jpeg() {
  std::string bytes = "\xFF\xD8";
  bytes += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');
  bytes += std::string("\xFF\xC0\x00\x0B\x08\x00\x08\x00\x08\x01\x01\x11\x00", 13);
  for (const char table_class : {'\x00', '\x10'}) {
    bytes += std::string("\xFF\xC4\x00\x14", 4) + table_class;
    bytes += '\x01' + std::string(15, '\x00') + '\x00';
  }
  bytes += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
  bytes += "\x3F\xFF\xD9";
  return bytes;
}

// One EXIF tag for `write_jpeg`: an ASCII text (NUL bytes kept as given, one NUL added
// at the end as the format wants) or, with `as_number`, the same key holding a number.
struct ExifTag {
  std::string key;  // "Exif.Photo.DateTimeOriginal"
  std::string text;
  bool as_number = false;
};

// Writes the tiny JPEG to `path` and lets Exiv2 write the tags into it.
inline void write_jpeg(const std::filesystem::path& path, const std::vector<ExifTag>& tags) {
  write_file(path, tiny_jpeg());
  if (tags.empty()) return;
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
  Exiv2::ExifData exif;
  for (const ExifTag& tag : tags) {
    if (tag.as_number) {
      Exiv2::UShortValue number;
      number.read("2024");
      exif.add(Exiv2::ExifKey(tag.key), &number);
      continue;
    }
    const std::string with_nul = tag.text + '\0';
    Exiv2::AsciiValue text;
    text.read(reinterpret_cast<const Exiv2::byte*>(with_nul.data()), static_cast<long>(with_nul.size()),
              Exiv2::littleEndian);
    exif.add(Exiv2::ExifKey(tag.key), &text);
  }
  image->setExifData(exif);
  image->writeMetadata();
}

// One IFD entry of a hand-built TIFF file. Without overrides, `count` is the data's size
// and the value field holds the data itself (4 bytes or fewer) or its offset.
struct TiffEntry {
  TiffEntry(std::uint16_t tag_number, std::string bytes, std::uint16_t type_number = 2)
      : tag(tag_number), data(std::move(bytes)), type(type_number) {}

  std::uint16_t tag;
  std::string data;
  std::uint16_t type;  // 2 is ASCII
  std::optional<std::uint32_t> count;
  std::optional<std::uint32_t> value_field;
};

// An ASCII entry: the text and its terminating NUL.
inline TiffEntry tiff_text(std::uint16_t tag, std::string text) { return TiffEntry(tag, text + '\0'); }

struct TiffFile {
  bool little_endian = true;
  std::uint16_t magic = 42;
  std::vector<TiffEntry> ifd0;
  std::vector<TiffEntry> exif;                  // when not empty, IFD0 gets a pointer to it
  std::optional<std::uint32_t> ifd0_offset;     // default 8
  std::optional<std::uint32_t> exif_offset;     // default: where the EXIF IFD is written
  std::optional<std::uint16_t> ifd0_count;      // default: the number of entries
};

// Header, IFD0 at 8, the EXIF IFD after it, then the values too long for a value field.
inline std::string build_tiff(const TiffFile& tiff) {
  const auto u16 = [&](std::uint16_t value) {
    return tiff.little_endian ? std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}
                              : std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
  };
  const auto u32 = [&](std::uint32_t value) {
    return tiff.little_endian ? u16(static_cast<std::uint16_t>(value & 0xFFFF)) + u16(static_cast<std::uint16_t>(value >> 16))
                              : u16(static_cast<std::uint16_t>(value >> 16)) + u16(static_cast<std::uint16_t>(value & 0xFFFF));
  };
  std::vector<TiffEntry> ifd0 = tiff.ifd0;
  const auto ifd_size = [](size_t entries) { return static_cast<std::uint32_t>(2 + 12 * entries + 4); };
  const std::uint32_t ifd0_at = 8;
  if (!tiff.exif.empty()) {
    ifd0.emplace_back(34665, std::string(), 4);  // LONG
    ifd0.back().count = 1;
  }
  const std::uint32_t exif_at = ifd0_at + ifd_size(ifd0.size());
  if (!tiff.exif.empty()) ifd0.back().value_field = tiff.exif_offset.value_or(exif_at);
  std::uint32_t data_at = exif_at + (tiff.exif.empty() ? 0 : ifd_size(tiff.exif.size()));

  std::string data_area;
  const auto write_ifd = [&](const std::vector<TiffEntry>& entries, std::optional<std::uint16_t> count) {
    std::string out = u16(count.value_or(static_cast<std::uint16_t>(entries.size())));
    for (const TiffEntry& entry : entries) {
      out += u16(entry.tag) + u16(entry.type) + u32(entry.count.value_or(static_cast<std::uint32_t>(entry.data.size())));
      if (entry.value_field) {
        out += u32(*entry.value_field);
        if (entry.data.size() > 4) data_area += entry.data;  // present but not pointed at
      } else if (entry.data.size() <= 4) {
        out += entry.data + std::string(4 - entry.data.size(), '\0');
      } else {
        out += u32(data_at + static_cast<std::uint32_t>(data_area.size()));
        data_area += entry.data;
      }
    }
    return out + u32(0);
  };
  std::string bytes = tiff.little_endian ? "II" : "MM";
  bytes += u16(tiff.magic) + u32(tiff.ifd0_offset.value_or(ifd0_at));
  bytes += write_ifd(ifd0, tiff.ifd0_count);
  if (!tiff.exif.empty()) bytes += write_ifd(tiff.exif, std::nullopt);
  return bytes + data_area;
}

// Runs a program found on PATH with the arguments, without a shell, its output discarded;
// true when it exits with status 0.
inline bool run_program(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool have_ffmpeg() { return run_program({"ffmpeg", "-version"}); }

// A 0.1 s black 16x16 video with the given container tags ("creation_time=...",
// "com.apple.quicktime.make=..."), written by ffmpeg.
inline bool write_video(const std::filesystem::path& path, const std::vector<std::string>& tags) {
  std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                                        "-i", "color=c=black:s=16x16:d=0.1", "-c:v", "mpeg4"};
  for (const std::string& tag : tags) {
    arguments.push_back("-metadata");
    arguments.push_back(tag);
  }
  arguments.push_back("-movflags");
  arguments.push_back("use_metadata_tags");
  arguments.push_back(path.string());
  return run_program(arguments);
}

// Sets the file's modification time to the instant `seconds` after 1970-01-01 UTC.
inline void set_modified(const std::filesystem::path& path, std::time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

// Sets the process's time zone (a POSIX TZ rule, so no zone database is needed) for the
// life of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* rule) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", rule, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace pictavor::testing

#pragma GCC diagnostic pop
