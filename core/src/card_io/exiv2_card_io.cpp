// The Exiv2 BasicIo over a CardFile, with its partial map.
#include "card_io/exiv2_card_io.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>

namespace pictavor {

CardExiv2Io::CardExiv2Io(CardFile& file, DataAreaHeads heads) : file_(file), heads_(heads) {}

CardExiv2Io::~CardExiv2Io() {
  if (map_ != nullptr) ::munmap(map_, std::max<std::uint64_t>(file_.size(), 1));
}

bool CardExiv2Io::make_map() {
  if (map_ != nullptr) return true;
  // Private anonymous memory: pages never written cost nothing and read as zeros.
  void* map = ::mmap(nullptr, std::max<std::uint64_t>(file_.size(), 1), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) return false;
  map_ = static_cast<std::uint8_t*>(map);
  return true;
}

bool CardExiv2Io::copy_in(const ByteRange& range) {
  if (range.offset > file_.size() || range.length > file_.size() - range.offset) return false;
  if (!make_map()) return false;
  const size_t length = static_cast<size_t>(range.length);
  return file_.read_at(range.offset, std::span(map_ + range.offset, length)) == length;
}

bool CardExiv2Io::load(const ByteRange& range) {
  for (const ByteRange& done : loaded_) {
    if (done.offset <= range.offset && range.offset + range.length <= done.offset + done.length) return true;
  }
  if (!copy_in(range)) return false;
  loaded_.push_back(range);
  return true;
}

bool CardExiv2Io::load_all() { return load({0, file_.size()}); }

std::span<const std::uint8_t> CardExiv2Io::mapped(const ByteRange& range) const {
  return std::span(map_ + range.offset, static_cast<size_t>(range.length));
}

int CardExiv2Io::open() {
  position_ = 0;
  eof_ = false;
  error_ = false;
  return 0;
}

// The file stays open and the map stays made: Exiv2 opens and closes an image's io several
// times (each preview loader does) and its previews point into the map.
int CardExiv2Io::close() { return 0; }

long CardExiv2Io::write(const Exiv2::byte*, long) { return 0; }
long CardExiv2Io::write(Exiv2::BasicIo&) { return 0; }
int CardExiv2Io::putb(Exiv2::byte) { return EOF; }

void CardExiv2Io::transfer(Exiv2::BasicIo&) {
  throw Exiv2::Error(Exiv2::kerErrorMessage, "a card file is read only");
}

Exiv2::DataBuf CardExiv2Io::read(long count) {
  if (count <= 0) return Exiv2::DataBuf();
  // Never more than the file holds: a crafted length must not become a huge allocation.
  const std::uint64_t left = position_ < file_.size() ? file_.size() - position_ : 0;
  Exiv2::DataBuf buffer(static_cast<long>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), left)));
  const long got = read(buffer.pData_, buffer.size_);
  if (got < count) eof_ = true;
  buffer.size_ = got;
  return buffer;
}

long CardExiv2Io::read(Exiv2::byte* buffer, long count) {
  if (count <= 0) return 0;
  const size_t got = file_.read_at(position_, std::span(buffer, static_cast<size_t>(count)));
  position_ += got;
  if (got < static_cast<size_t>(count)) {
    eof_ = true;
    if (file_.failed()) error_ = true;
  }
  return static_cast<long>(got);
}

int CardExiv2Io::getb() {
  Exiv2::byte value = 0;
  return read(&value, 1) == 1 ? value : EOF;
}

int CardExiv2Io::seek(long offset, Position position) {
  std::int64_t base = 0;
  if (position == cur) base = static_cast<std::int64_t>(position_);
  if (position == end) base = static_cast<std::int64_t>(file_.size());
  const std::int64_t target = base + offset;
  if (target < 0) return 1;
  position_ = static_cast<std::uint64_t>(target);
  eof_ = false;
  return 0;
}

Exiv2::byte* CardExiv2Io::mmap(bool writeable) {
  if (writeable) throw Exiv2::Error(Exiv2::kerErrorMessage, "a card file is read only");
  if (map_ != nullptr) return map_;
  if (!make_map()) throw Exiv2::Error(Exiv2::kerErrorMessage, "out of memory mapping " + path());
  layout_ = tiff_layout(file_);
  if (!layout_) {
    if (!load_all()) throw Exiv2::Error(Exiv2::kerErrorMessage, "cannot read " + path());
    return map_;
  }
  // A range that cannot be read (cut off by the end of the file, an I/O error) is left as
  // zeros, as the parser would find nothing sensible there either.
  for (const ByteRange& range : layout_->structure) copy_in(range);
  if (heads_ == DataAreaHeads::loaded) {
    for (const ByteRange& area : layout_->data_areas) copy_in({area.offset, std::min(area.length, kValueHeadBytes)});
  }
  return map_;
}

int CardExiv2Io::munmap() { return 0; }
long CardExiv2Io::tell() const { return static_cast<long>(position_); }
size_t CardExiv2Io::size() const { return static_cast<size_t>(file_.size()); }
bool CardExiv2Io::isopen() const { return true; }
int CardExiv2Io::error() const { return error_ ? 1 : 0; }
bool CardExiv2Io::eof() const { return eof_; }
std::string CardExiv2Io::path() const { return file_.path().string(); }
#ifdef EXV_UNICODE_PATH
std::wstring CardExiv2Io::wpath() const { return file_.path().wstring(); }
#endif

}  // namespace pictavor
