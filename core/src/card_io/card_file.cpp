// Positioned reads of one card file with a small cache of blocks.
#include "card_io/card_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "text.h"

namespace pictavor {
namespace {

// A parser's reads are a few bytes to a few kilobytes each, mostly near each other: one
// block serves many of them, and blocks stay small so that a header read costs little more
// than the header.
constexpr size_t kBlockSize = 16 * 1024;

std::atomic<std::uint64_t> opened_files{0};

}  // namespace

Result<CardFile> CardFile::open(const std::filesystem::path& path, OpenWait wait) {
  const int descriptor =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (wait == OpenWait::never ? O_NONBLOCK : 0));
  if (descriptor < 0) return std::unexpected(os_error_text(errno));
  opened_files.fetch_add(1, std::memory_order_relaxed);
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    const int error = errno;
    ::close(descriptor);
    return std::unexpected(os_error_text(error));
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return std::unexpected(std::string("not a regular file"));
  }
  // Whatever is read is read because a parser asked for it: the kernel's readahead would
  // fetch up to the device's window (megabytes on some readers) behind each small read.
  ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_RANDOM);
  return CardFile(descriptor, static_cast<std::uint64_t>(status.st_size), path);
}

CardFile::CardFile(int descriptor, std::uint64_t size, std::filesystem::path path)
    : descriptor_(descriptor), size_(size), path_(std::move(path)) {}

CardFile::CardFile(CardFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      size_(other.size_),
      path_(std::move(other.path_)),
      failed_(other.failed_),
      bytes_read_(other.bytes_read_),
      use_clock_(other.use_clock_),
      blocks_(std::move(other.blocks_)) {}

CardFile& CardFile::operator=(CardFile&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    size_ = other.size_;
    path_ = std::move(other.path_);
    failed_ = other.failed_;
    bytes_read_ = other.bytes_read_;
    use_clock_ = other.use_clock_;
    blocks_ = std::move(other.blocks_);
  }
  return *this;
}

CardFile::~CardFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::uint64_t CardFile::opens() { return opened_files.load(std::memory_order_relaxed); }

size_t CardFile::read_direct(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got =
        ::pread(descriptor_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failed_ = true;
      break;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
    bytes_read_ += static_cast<std::uint64_t>(got);
  }
  return done;
}

CardFile::Block* CardFile::block(std::uint64_t index) {
  ++use_clock_;
  for (Block& entry : blocks_) {
    if (entry.index == index) {
      entry.last_use = use_clock_;
      return &entry;
    }
  }
  Block& victim = *std::min_element(blocks_.begin(), blocks_.end(),
                                    [](const Block& a, const Block& b) { return a.last_use < b.last_use; });
  victim.bytes.resize(kBlockSize);
  const std::uint64_t start = index * kBlockSize;
  const size_t wanted = static_cast<size_t>(std::min<std::uint64_t>(kBlockSize, size_ - start));
  victim.length = read_direct(start, std::span(victim.bytes.data(), wanted));
  victim.index = victim.length == wanted ? index : UINT64_MAX;  // a failed read is not kept
  victim.last_use = use_clock_;
  return &victim;
}

size_t CardFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  if (offset >= size_ || buffer.empty()) return 0;
  const size_t wanted = static_cast<size_t>(std::min<std::uint64_t>(buffer.size(), size_ - offset));
  // More than two blocks' worth is a preview or a whole picture: read once, kept nowhere.
  if (wanted > 2 * kBlockSize) return read_direct(offset, buffer.first(wanted));
  size_t done = 0;
  while (done < wanted) {
    const std::uint64_t at = offset + done;
    const Block* entry = block(at / kBlockSize);
    const size_t within = static_cast<size_t>(at % kBlockSize);
    if (entry->length <= within) break;
    const size_t count = std::min(wanted - done, entry->length - within);
    std::memcpy(buffer.data() + done, entry->bytes.data() + within, count);
    done += count;
    if (entry->length < kBlockSize) break;
  }
  return done;
}

}  // namespace pictavor
