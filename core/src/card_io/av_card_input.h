// libavformat reading a CardFile through its custom I/O: the demuxer's reads and seeks
// become the card file's positioned reads.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>

#include "card_io/card_file.h"

namespace pictavor {

class CardAvInput {
 public:
  CardAvInput() = default;
  ~CardAvInput();
  CardAvInput(const CardAvInput&) = delete;
  CardAvInput& operator=(const CardAvInput&) = delete;

  // Opens the container in `file` (which must outlive this) with only the demuxers named in
  // `formats` (libavformat's comma-separated names) allowed. False when it cannot be opened
  // as one of them.
  bool open(CardFile& file, const char* formats);

  // The opened container; only after open() succeeded.
  AVFormatContext* context() const { return context_; }

 private:
  static int read_packet(void* opaque, std::uint8_t* buffer, int size);
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence);

  CardFile* file_ = nullptr;
  std::uint64_t position_ = 0;
  AVIOContext* io_ = nullptr;
  AVFormatContext* context_ = nullptr;
};

}  // namespace pictavor
