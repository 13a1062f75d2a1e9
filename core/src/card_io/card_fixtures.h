// TIFF-structured files for the tests of the readers that go through a CardFile: IFDs with
// texts, numbers and blobs, IFD links, and data areas that are either written or left a
// hole of the given length (a RAW's megabytes without the disk space).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace pictavor::testing {

// IFDs, entries and areas are collected by index, and links are resolved to file offsets only in
// write(). Entries can therefore name IFDs and areas made later, as long as every index exists by
// the time write() runs. Calling ifd() twice is needed before linking IFD 1.
class TiffBuilder {
 public:
  // A new IFD; IFD 0 is the first made. Returns its number.
  size_t ifd() {
    ifds_.emplace_back();
    return ifds_.size() - 1;
  }
  // A data area with these bytes, or a hole of `length` bytes after all written areas.
  size_t area(std::string bytes) {
    areas_.push_back({std::move(bytes), 0});
    return areas_.size() - 1;
  }
  size_t hole(std::uint64_t length) {
    areas_.push_back({{}, length});
    return areas_.size() - 1;
  }

  // A TIFF ASCII value carries its terminating NUL, so "N" is stored as 2 bytes with a count of 2.
  void text(size_t ifd, std::uint16_t tag, const std::string& text) { add(ifd, {tag, 2, text + '\0'}); }
  void blob(size_t ifd, std::uint16_t tag, std::string bytes) { add(ifd, {tag, 7, std::move(bytes)}); }
  void number(size_t ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    // SHORT (type 3) is stored in 2 bytes; every other type passed here is stored in 4.
    add(ifd, {tag, type, type == 3 ? u16(value) : u32(value)});
  }
  // The data stays empty; write() replaces it with the target IFD's offset.
  void link_ifd(size_t ifd, std::uint16_t tag, size_t target) { add(ifd, {tag, 4, {}, target}); }
  void link_area(size_t ifd, std::uint16_t offset_tag, std::uint16_t length_tag, size_t area) {
    add(ifd, {offset_tag, 4, {}, std::nullopt, area});
    // Two LONG entries: the first resolves to the area's offset, the second to its length (the
    // hole's length for a hole).
    add(ifd, {length_tag, 4, {}, std::nullopt, std::nullopt, area});
  }
  void next(size_t ifd, size_t following) { ifds_[ifd].next = following; }

  // Writes the file: header, IFDs, the values too long for an entry, written areas, holes.
  void write(const std::filesystem::path& path) const {
    std::vector<std::uint32_t> ifd_at;
    // The 8-byte header comes first, then the IFDs back to back: a 2-byte count, 12 bytes per
    // entry and a 4-byte next link. An IFD of 3 entries takes 42 bytes.
    std::uint32_t at = 8;
    for (const Ifd& ifd : ifds_) {
      ifd_at.push_back(at);
      at += static_cast<std::uint32_t>(2 + 12 * ifd.entries.size() + 4);
    }
    std::vector<std::vector<std::uint32_t>> value_at(ifds_.size());
    for (size_t i = 0; i < ifds_.size(); ++i) {
      for (const Entry& entry : ifds_[i].entries) {
        value_at[i].push_back(at);
        // Values longer than 4 bytes follow all the IFDs, each padded to an even length. Link
        // entries have empty data, so they reserve nothing here.
        if (entry.data.size() > 4) at += static_cast<std::uint32_t>(entry.data.size() + entry.data.size() % 2);
      }
    }
    std::vector<std::uint64_t> area_at(areas_.size());
    for (size_t i = 0; i < areas_.size(); ++i) {
      // Holes are placed after every written area, so they lie past the bytes actually written.
      if (areas_[i].hole != 0) continue;
      area_at[i] = at;
      at += static_cast<std::uint32_t>(areas_[i].bytes.size());
    }
    // `end` grows past `at` by the holes' lengths; resize_file later extends the file to it with
    // bytes that read as zeros.
    std::uint64_t end = at;
    for (size_t i = 0; i < areas_.size(); ++i) {
      if (areas_[i].hole == 0) continue;
      area_at[i] = end;
      end += areas_[i].hole;
    }
    const auto area_length = [&](size_t i) {
      return areas_[i].hole != 0 ? areas_[i].hole : areas_[i].bytes.size();
    };

    std::string out = "II*";
    out.push_back('\0');
    out += u32(8);
    std::string values;
    for (size_t i = 0; i < ifds_.size(); ++i) {
      out += u16(static_cast<std::uint32_t>(ifds_[i].entries.size()));
      for (size_t e = 0; e < ifds_[i].entries.size(); ++e) {
        const Entry& entry = ifds_[i].entries[e];
        std::string field = entry.data;
        // SHORT and LONG values count as 1; for other types the byte count serves as the value
        // count, which matches only 1-byte types such as ASCII and UNDEFINED.
        std::uint32_t count = entry.type == 3 ? 1 : static_cast<std::uint32_t>(entry.data.size());
        if (entry.type == 4) count = 1;
        if (entry.ifd) field = u32(ifd_at[*entry.ifd]);
        if (entry.area_offset) field = u32(static_cast<std::uint32_t>(area_at[*entry.area_offset]));
        if (entry.area_length) field = u32(static_cast<std::uint32_t>(area_length(*entry.area_length)));
        out += u16(entry.tag) + u16(entry.type) + u32(count);
        // Long values are appended in the same IFD-then-entry order that filled value_at, so each
        // entry's offset points at its own bytes.
        if (field.size() > 4) {
          out += u32(value_at[i][e]);
          values += field + std::string(field.size() % 2, '\0');
        } else {
          out += field + std::string(4 - field.size(), '\0');
        }
      }
      // 0 ends the IFD chain.
      out += u32(ifds_[i].next ? ifd_at[*ifds_[i].next] : 0);
    }
    out += values;
    for (const Area& area : areas_) out += area.bytes;
    std::ofstream(path, std::ios::binary) << out;
    // Extends the file from the written bytes to `end`, creating the holes.
    std::filesystem::resize_file(path, end);
  }

 private:
  struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::string data;
    std::optional<size_t> ifd = std::nullopt;
    std::optional<size_t> area_offset = std::nullopt;
    std::optional<size_t> area_length = std::nullopt;
  };
  struct Ifd {
    std::vector<Entry> entries;
    std::optional<size_t> next;
  };
  struct Area {
    std::string bytes;
    std::uint64_t hole;
  };

  void add(size_t ifd, Entry entry) { ifds_[ifd].entries.push_back(std::move(entry)); }
  static std::string u16(std::uint32_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF)};
  }
  static std::string u32(std::uint32_t value) { return u16(value & 0xFFFF) + u16(value >> 16); }

  std::vector<Ifd> ifds_;
  std::vector<Area> areas_;
};

}  // namespace pictavor::testing
