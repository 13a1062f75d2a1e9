// One card file opened once for everything that reads its metadata or its preview: small
// positioned reads through a little block cache, the kernel told not to read ahead (a card
// reader's readahead would otherwise turn each header read into megabytes).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "records.h"

namespace pictavor {

// Whether opening may wait: a FIFO put in a file's place waits for a writer in open(). The
// metadata worker may wait (its deadline ends it); the program itself must never.
enum class OpenWait { allowed, never };

class CardFile {
 public:
  // Opens a regular file read-only (links followed). The system's text when it cannot be
  // opened or is not a regular file (a FIFO or device is refused once opened).
  static Result<CardFile> open(const std::filesystem::path& path, OpenWait wait = OpenWait::allowed);

  CardFile(CardFile&& other) noexcept;
  CardFile& operator=(CardFile&& other) noexcept;
  CardFile(const CardFile&) = delete;
  CardFile& operator=(const CardFile&) = delete;
  ~CardFile();

  std::uint64_t size() const { return size_; }
  const std::filesystem::path& path() const { return path_; }

  // Copies up to `buffer.size()` bytes from `offset` into `buffer`: the number copied, short
  // at the end of the file or when the system fails (see failed()). Small reads are served
  // from whole blocks kept in memory; large ones go straight to the file.
  size_t read_at(std::uint64_t offset, std::span<std::uint8_t> buffer);

  // Whether a read failed for another reason than the end of the file.
  bool failed() const { return failed_; }

  // The bytes asked of the system so far (what the card is made to deliver).
  std::uint64_t bytes_read() const { return bytes_read_; }

  // Card files opened by this process so far, for tests that check a file is opened once.
  static std::uint64_t opens();

 private:
  CardFile(int descriptor, std::uint64_t size, std::filesystem::path path);
  size_t read_direct(std::uint64_t offset, std::span<std::uint8_t> buffer);

  struct Block {
    std::uint64_t index = UINT64_MAX;  // the block's number in the file, UINT64_MAX when empty
    size_t length = 0;                 // short for the file's last block
    std::uint64_t last_use = 0;
    std::vector<std::uint8_t> bytes;
  };
  Block* block(std::uint64_t index);

  int descriptor_ = -1;
  std::uint64_t size_ = 0;
  std::filesystem::path path_;
  bool failed_ = false;
  std::uint64_t bytes_read_ = 0;
  std::uint64_t use_clock_ = 0;
  std::array<Block, 8> blocks_;
};

}  // namespace pictavor
