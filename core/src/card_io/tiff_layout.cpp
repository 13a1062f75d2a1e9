// The IFD walk behind tiff_layout.
#include "card_io/tiff_layout.h"

#include <algorithm>
#include <deque>
#include <set>

namespace pictavor {
namespace {

// Standard TIFF tag numbers: the tags that link to IFDs and the tags that locate JPEG data.
constexpr std::uint16_t kTagCompression = 259;
constexpr std::uint16_t kTagStripOffsets = 273;
constexpr std::uint16_t kTagStripByteCounts = 279;
constexpr std::uint16_t kTagSubIfds = 330;
constexpr std::uint16_t kTagJpegOffset = 513;
constexpr std::uint16_t kTagJpegLength = 514;
constexpr std::uint16_t kTagExifIfd = 34665;
constexpr std::uint16_t kTagGpsIfd = 34853;
constexpr std::uint16_t kTagInteroperabilityIfd = 40965;

// Caps against crafted files: IFDs visited, entries read per IFD, and SubIFD offsets followed.
constexpr size_t kMaxIfds = 64;
constexpr size_t kMaxEntries = 4096;
constexpr size_t kMaxSubIfds = 16;
constexpr size_t kEntrySize = 12;
// What the whole header of a file costs anyway: its first block.
constexpr std::uint64_t kHeaderBytes = 16 * 1024;
// A camera's structure is tens of kilobytes in a few hundred pieces; a crafted file that
// names more stops adding ranges here instead of making the reader copy gigabytes.
constexpr std::uint64_t kMaxStructureBytes = 4 * 1024 * 1024;
// The cap on ranges in each list, applied to structure and data areas separately.
constexpr size_t kMaxRanges = 8192;

// Bytes per value of each TIFF field type, 0 for a type this walk does not know.
std::uint64_t type_size(std::uint16_t type) {
  // Standard TIFF field types by their size per value. A type not listed here gives 0, so its
  // entry adds no value range and numbers() ignores it.
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
  }
}

// Walks the IFD graph breadth-first, using a queue of offsets and a set of those already queued,
// so that loops and shared IFDs are visited once. Each visit appends the IFD table and its long
// values to the structure, and JPEG locations to the data areas.
class Walk {
 public:
  Walk(CardFile& file, bool little_endian, std::vector<ByteRange>& structure)
      : file_(file), little_endian_(little_endian), layout_structure_(structure) {}

  std::uint16_t u16(const std::uint8_t* bytes) const {
    return little_endian_ ? static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8))
                          : static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
  }
  std::uint32_t u32(const std::uint8_t* bytes) const {
    const std::uint32_t b0 = bytes[0], b1 = bytes[1], b2 = bytes[2], b3 = bytes[3];
    return little_endian_ ? (b0 | (b1 << 8) | (b2 << 16) | (b3 << 24)) : ((b0 << 24) | (b1 << 16) | (b2 << 8) | b3);
  }

  void add(std::vector<ByteRange>& ranges, std::uint64_t offset, std::uint64_t length) {
    // Ranges starting at or past the end, and empty ones, are dropped, and the rest are clamped to
    // the file. In a 1000-byte file, add(900, 500) stores 100 bytes.
    if (offset >= file_.size() || length == 0 || ranges.size() >= kMaxRanges) return;
    length = std::min(length, file_.size() - offset);
    if (&ranges == &layout_structure_) {
      // Only the structure list counts toward the 4 MB cap, recognised by address. The check is
      // written as a subtraction from the cap because the running total never exceeds the cap, so
      // the subtraction cannot underflow.
      if (length > kMaxStructureBytes - structure_bytes_) return;
      structure_bytes_ += length;
    }
    ranges.push_back({offset, length});
  }

  void queue(std::uint64_t offset) {
    // Offsets below 8 would land in the header, and 0 is the end-of-chain value. insert() fails
    // for an offset already seen, so it is not queued again.
    if (offset >= 8 && offset < file_.size() && seen_.insert(offset).second) pending_.push_back(offset);
  }

  void run(std::uint64_t first_ifd, TiffLayout& layout) {
    queue(first_ifd);
    size_t visited = 0;
    // Stops after kMaxIfds visits even if offsets are still queued.
    while (!pending_.empty() && visited < kMaxIfds) {
      const std::uint64_t offset = pending_.front();
      pending_.pop_front();
      ++visited;
      visit(offset, layout);
    }
  }

 private:
  struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    const std::uint8_t* field = nullptr;  // the 4-byte value or offset field
  };

  // The values of an entry that are numbers (SHORT, LONG or IFD), read from the file when
  // they do not fit in the entry; at most `limit` of them.
  std::vector<std::uint32_t> numbers(const Entry& entry, size_t limit) {
    const std::uint64_t size = type_size(entry.type);
    if (size != 2 && size != 4) return {};
    // The count is limited before allocating, so a crafted count cannot size the buffer. Values
    // totalling 4 bytes or fewer sit in the entry's own field.
    const size_t count = std::min<size_t>(entry.count, limit);
    std::vector<std::uint8_t> bytes(count * size);
    if (count * size <= 4) {
      std::copy_n(entry.field, bytes.size(), bytes.begin());
    } else if (file_.read_at(u32(entry.field), bytes) != bytes.size()) {
      return {};
    }
    std::vector<std::uint32_t> values;
    for (size_t i = 0; i < count; ++i) values.push_back(size == 2 ? u16(&bytes[i * 2]) : u32(&bytes[i * 4]));
    return values;
  }

  void visit(std::uint64_t offset, TiffLayout& layout) {
    std::uint8_t count_bytes[2];
    if (file_.read_at(offset, count_bytes) != sizeof count_bytes) return;
    // Reads the table together with the 4-byte next link that follows it.
    const size_t count = std::min<size_t>(u16(count_bytes), kMaxEntries);
    std::vector<std::uint8_t> table(count * kEntrySize + 4);
    const size_t got = file_.read_at(offset + 2, table);
    // The range records what was actually read, so a table cut off by the end of the file still
    // lands in the map.
    add(layout.structure, offset, 2 + got);

    std::optional<std::uint32_t> compression, strip_offset, strip_length, jpeg_offset, jpeg_length;
    std::vector<Entry> entries;
    // Only whole entries inside both the bytes read and the declared count are parsed.
    for (size_t at = 0; at + kEntrySize <= got && at < count * kEntrySize; at += kEntrySize) {
      Entry entry{u16(&table[at]), u16(&table[at + 2]), u32(&table[at + 4]), &table[at + 8]};
      // The product is 64-bit, so a count of 0xFFFFFFFF cannot overflow. A value above
      // kWholeValueBytes contributes only its first kValueHeadBytes.
      const std::uint64_t bytes = type_size(entry.type) * entry.count;
      if (bytes > 4) add(layout.structure, u32(entry.field), bytes > kWholeValueBytes ? kValueHeadBytes : bytes);
      entries.push_back(entry);
    }
    // The next link is followed only when the whole table, link included, was read.
    if (got == count * kEntrySize + 4) queue(u32(&table[count * kEntrySize]));

    for (const Entry& entry : entries) {
      const auto single = [&]() -> std::optional<std::uint32_t> {
        // Only single-valued entries count, so a multi-strip image gives no strip area.
        if (entry.count != 1) return std::nullopt;
        const std::vector<std::uint32_t> values = numbers(entry, 1);
        return values.empty() ? std::nullopt : std::optional(values[0]);
      };
      switch (entry.tag) {
        case kTagExifIfd: case kTagGpsIfd: case kTagInteroperabilityIfd:
          if (const auto value = single()) queue(*value);
          break;
        case kTagSubIfds:
          for (const std::uint32_t value : numbers(entry, kMaxSubIfds)) queue(value);
          break;
        case kTagCompression: compression = single(); break;
        case kTagStripOffsets: strip_offset = single(); break;
        case kTagStripByteCounts: strip_length = single(); break;
        case kTagJpegOffset: jpeg_offset = single(); break;
        case kTagJpegLength: jpeg_length = single(); break;
        default: break;
      }
    }
    if (jpeg_offset && jpeg_length) add(layout.data_areas, *jpeg_offset, *jpeg_length);
    // Strips count as a data area only for compression 6 or 7, the TIFF JPEG codes; the JPEG
    // offset/length pair counts whatever the compression.
    if (strip_offset && strip_length && (compression == 6 || compression == 7))
      add(layout.data_areas, *strip_offset, *strip_length);
  }

  CardFile& file_;
  bool little_endian_;
  // Used only to tell, by address, whether add() is filling the structure list.
  const std::vector<ByteRange>& layout_structure_;
  std::uint64_t structure_bytes_ = 0;
  std::deque<std::uint64_t> pending_;
  std::set<std::uint64_t> seen_;
};

}  // namespace

std::optional<TiffLayout> tiff_layout(CardFile& file) {
  std::uint8_t header[8];
  // Files shorter than the 8-byte header are not TIFF.
  if (file.read_at(0, header) != sizeof header) return std::nullopt;
  // Only the byte order mark "II" or "MM" is checked, not the magic number that follows.
  if (header[0] != header[1] || (header[0] != 'I' && header[0] != 'M')) return std::nullopt;
  TiffLayout layout;
  Walk walk(file, header[0] == 'I', layout.structure);
  // The first 16 KB (clamped to the file) always goes into the structure, since the first block is
  // read anyway.
  walk.add(layout.structure, 0, kHeaderBytes);
  // The first IFD's offset is in bytes 4 to 7, read in the file's byte order.
  walk.run(walk.u32(header + 4), layout);
  return layout;
}

}  // namespace pictavor
