// The AVIOContext callbacks over a CardFile.
#include "card_io/av_card_input.h"

#include <span>

namespace pictavor {
namespace {

// What libavformat's own file protocol buffers per read.
constexpr int kBufferSize = 32 * 1024;

}  // namespace

// The format context is closed first because it still refers to io_; the buffer is freed through
// io_->buffer since libavformat may have replaced the one allocated in open().
CardAvInput::~CardAvInput() {
  if (context_ != nullptr) avformat_close_input(&context_);
  if (io_ != nullptr) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

int CardAvInput::read_packet(void* opaque, std::uint8_t* buffer, int size) {
  auto& self = *static_cast<CardAvInput*>(opaque);
  if (size <= 0) return 0;
  const size_t got = self.file_->read_at(self.position_, std::span(buffer, static_cast<size_t>(size)));
  // No bytes means end of file unless the card file recorded a read error, which becomes EIO so
  // the demuxer can tell a bad read from a short file.
  if (got == 0) return self.file_->failed() ? AVERROR(EIO) : AVERROR_EOF;
  self.position_ += got;
  return static_cast<int>(got);
}

std::int64_t CardAvInput::seek(void* opaque, std::int64_t offset, int whence) {
  auto& self = *static_cast<CardAvInput*>(opaque);
  const auto size = static_cast<std::int64_t>(self.file_->size());
  std::int64_t target = 0;
  // AVSEEK_FORCE is masked off and AVSEEK_SIZE returns the length without moving. Example: size
  // 1000, SEEK_END with offset -10 gives 990.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = static_cast<std::int64_t>(self.position_) + offset; break;
    case SEEK_END: target = size + offset; break;
    default: return AVERROR(EINVAL);
  }
  // Only negative targets are refused; a target past the end is kept, and the next read then
  // reports end of file.
  if (target < 0) return AVERROR(EINVAL);
  self.position_ = static_cast<std::uint64_t>(target);
  return target;
}

bool CardAvInput::open(CardFile& file, const char* formats) {
  file_ = &file;
  position_ = 0;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (buffer == nullptr) return false;
  // Write flag 0 and no write callback make the context read-only; this object is the opaque
  // pointer the callbacks cast back.
  io_ = avio_alloc_context(buffer, kBufferSize, 0, this, read_packet, nullptr, seek);
  if (io_ == nullptr) {
    av_free(buffer);
    return false;
  }
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) return false;
  context->pb = io_;
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* options = nullptr;
  // No protocol at all: a container's references to other files or addresses go nowhere.
  av_dict_set(&options, "protocol_whitelist", "none", 0);
  av_dict_set(&options, "format_whitelist", formats, 0);
  // On failure libavformat frees the context (not our I/O).
  const int status = avformat_open_input(&context, nullptr, nullptr, &options);
  av_dict_free(&options);
  // On failure context_ stays null while io_ is kept for the destructor to free.
  if (status < 0) return false;
  context_ = context;
  return true;
}

}  // namespace pictavor
