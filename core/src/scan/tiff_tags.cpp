// The program's own TIFF tag reader.
#include "scan/tiff_tags.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "scan/metadata_text.h"

namespace pictavor {
namespace {

constexpr std::uint16_t kTagMake = 271;
constexpr std::uint16_t kTagModel = 272;
constexpr std::uint16_t kTagDateTime = 306;
constexpr std::uint16_t kTagExifIfd = 34665;
constexpr std::uint16_t kTagDateTimeOriginal = 36867;
constexpr std::uint16_t kTagLensModel = 42036;

// Both caps bound what a corrupt count can make the reader allocate or read: at most 512 entries
// of 12 bytes, and 256 bytes of text.
constexpr std::uint32_t kMaxEntries = 512;
constexpr std::uint32_t kMaxTextBytes = 256;
constexpr size_t kEntrySize = 12;

enum class ByteOrder { little, big };

// The value field is kept as its raw 4 bytes, which hold either the data itself or its file
// offset. The entry's type field is not kept.
struct Entry {
  std::uint16_t tag = 0;
  std::uint32_t count = 0;
  unsigned char value[4] = {};
};

class TiffReader {
 public:
  TiffReader(CardFile& file, ByteOrder order) : file_(file), order_(order) {}

  // Bytes 0x2A 0x00 give 42 in little-endian order and 10752 in big-endian order.
  std::uint16_t u16(const unsigned char* bytes) const {
    return order_ == ByteOrder::little ? static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8))
                                       : static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
  }
  std::uint32_t u32(const unsigned char* bytes) const {
    const std::uint32_t b0 = bytes[0], b1 = bytes[1], b2 = bytes[2], b3 = bytes[3];
    return order_ == ByteOrder::little ? (b0 | (b1 << 8) | (b2 << 16) | (b3 << 24))
                                       : ((b0 << 24) | (b1 << 16) | (b2 << 8) | b3);
  }

  // The entries of the IFD at `offset` that can be read; none when its count cannot be.
  std::vector<Entry> read_ifd(std::uint64_t offset) const {
    unsigned char count_bytes[2];
    if (file_.read_at(offset, count_bytes) != sizeof count_bytes) return {};
    const std::uint32_t count = std::min<std::uint32_t>(u16(count_bytes), kMaxEntries);
    std::vector<unsigned char> table(count * kEntrySize);
    // Entries cut off by the end of the file cannot be read and are skipped.
    const size_t got = file_.read_at(offset + 2, table);
    std::vector<Entry> entries;
    // A trailing entry shorter than 12 bytes is dropped, so a truncated table still yields its
    // complete entries.
    for (size_t at = 0; at + kEntrySize <= got; at += kEntrySize) {
      Entry entry;
      entry.tag = u16(&table[at]);
      entry.count = u32(&table[at + 4]);
      std::copy_n(&table[at + 8], 4, entry.value);
      entries.push_back(entry);
    }
    return entries;
  }

  // An entry's value as cleaned text; nothing when it is empty or cannot be read.
  std::optional<std::string> text(const Entry& entry) const {
    // The count is taken as a byte length whatever the entry's type. Up to 4 bytes sit inline in
    // the value field, and longer values are read from the offset it holds, cut to 256 bytes.
    const std::uint32_t length = std::min(entry.count, kMaxTextBytes);
    std::string bytes;
    if (entry.count <= 4) {
      bytes.assign(reinterpret_cast<const char*>(entry.value), length);
    } else {
      std::vector<unsigned char> buffer(length);
      // The offset counts from the start of the file, and a short read gives no text rather than a
      // partial one.
      if (file_.read_at(u32(entry.value), buffer) != length) return std::nullopt;
      bytes.assign(buffer.begin(), buffer.end());
    }
    return clean_text(bytes);
  }

  std::optional<LocalDateTime> date(const Entry& entry) const {
    const std::optional<std::string> value = text(entry);
    if (!value) return std::nullopt;
    return parse_exif_date_time(*value);
  }

 private:
  CardFile& file_;
  ByteOrder order_;
};

}  // namespace

TiffTags read_tiff_tags(const std::filesystem::path& path) {
  // Read by the program itself, not the worker: a FIFO put in the file's place must not
  // block the plan.
  Result<CardFile> file = CardFile::open(path, OpenWait::never);
  // A file that cannot be opened gives empty tags, not an error.
  if (!file) return {};
  return read_tiff_tags(*file);
}

TiffTags read_tiff_tags(CardFile& file) {
  unsigned char header[8];
  if (file.read_at(0, header) != sizeof header) return {};
  // "II" selects little-endian and "MM" big-endian. Header bytes 4 to 7 then give the first IFD's
  // offset.
  if (header[0] != header[1] || (header[0] != 'I' && header[0] != 'M')) return {};
  const TiffReader reader(file, header[0] == 'I' ? ByteOrder::little : ByteOrder::big);

  TiffTags tags;
  std::optional<LocalDateTime> date_time;
  std::optional<std::uint32_t> exif_offset;
  // Only the first IFD is read, and its pointer to a next IFD is not followed. A repeated tag
  // overwrites the earlier value.
  for (const Entry& entry : reader.read_ifd(reader.u32(header + 4))) {
    switch (entry.tag) {
      case kTagMake: tags.make = reader.text(entry); break;
      case kTagModel: tags.model = reader.text(entry); break;
      case kTagDateTime: date_time = reader.date(entry); break;
      case kTagExifIfd: exif_offset = reader.u32(entry.value); break;
      default: break;
    }
  }
  std::optional<LocalDateTime> date_time_original;
  if (exif_offset) {
    for (const Entry& entry : reader.read_ifd(*exif_offset)) {
      switch (entry.tag) {
        case kTagDateTimeOriginal: date_time_original = reader.date(entry); break;
        case kTagLensModel: tags.lens = reader.text(entry); break;
        default: break;
      }
    }
  }
  // An original date that is missing or does not parse falls back to the plain DateTime tag.
  tags.taken_at = date_time_original ? date_time_original : date_time;
  return tags;
}

}  // namespace pictavor
