// Exiv2's image readers reading a CardFile. Its TIFF-family readers (TIFF, DNG, NEF, ARW,
// CR2, ORF, RW2...) parse a map of the whole file; here that map holds only the bytes their
// parser needs (the file's TIFF structure), the rest reads as zeros and is never fetched.
#pragma once

// Exiv2 0.27 spells its owning pointers std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <optional>

#include "card_io/card_file.h"
#include "card_io/tiff_layout.h"

namespace pictavor {

// Whether the map of a TIFF-structured file also holds the first bytes of each data area:
// enough for Exiv2 to list the embedded JPEG previews with their sizes.
enum class DataAreaHeads { skipped, loaded };

// A read-only Exiv2 BasicIo over a CardFile that outlives it. Reads, seeks and getb work as
// on a file; writing fails. mmap() gives a map of the file's size: for a file whose layout
// tiff_layout finds, only that layout's structure (and the data areas' heads when asked) is
// read into it; for any other file the whole file is read. Reads past the file's end or a
// failed read count as errors (error()).
class CardExiv2Io : public Exiv2::BasicIo {
 public:
  CardExiv2Io(CardFile& file, DataAreaHeads heads);
  ~CardExiv2Io() override;

  // The TIFF layout the map was made from; nothing before mmap() or for a non-TIFF file.
  const std::optional<TiffLayout>& layout() const { return layout_; }
  // Reads `range` of the file into the map (made first when there is none). False when the
  // range is outside the file or cannot be read.
  bool load(const ByteRange& range);
  // The map's bytes of `range`, which load() must have read.
  std::span<const std::uint8_t> mapped(const ByteRange& range) const;
  // Reads the whole file into the map.
  bool load_all();

  int open() override;
  int close() override;
  long write(const Exiv2::byte* data, long count) override;
  long write(Exiv2::BasicIo& source) override;
  int putb(Exiv2::byte data) override;
  Exiv2::DataBuf read(long count) override;
  long read(Exiv2::byte* buffer, long count) override;
  int getb() override;
  void transfer(Exiv2::BasicIo& source) override;
  int seek(long offset, Position position) override;
  Exiv2::byte* mmap(bool writeable = false) override;
  int munmap() override;
  long tell() const override;
  size_t size() const override;
  bool isopen() const override;
  int error() const override;
  bool eof() const override;
  std::string path() const override;
#ifdef EXV_UNICODE_PATH
  std::wstring wpath() const override;
#endif

 private:
  bool make_map();
  bool copy_in(const ByteRange& range);

  CardFile& file_;
  DataAreaHeads heads_;
  std::uint64_t position_ = 0;
  bool eof_ = false;
  bool error_ = false;
  std::uint8_t* map_ = nullptr;
  std::optional<TiffLayout> layout_;
  std::vector<ByteRange> loaded_;  // what load() read, so that a preview is read once
};

}  // namespace pictavor
