// The libavformat side of capture metadata: the container's header is opened, its tags are
// read, nothing is decoded.
#include "scan/video_metadata.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include <array>
#include <mutex>
#include <string>

#include "card_io/av_card_input.h"
#include "scan/local_time.h"
#include "scan/metadata_text.h"

namespace pictavor {
namespace {

// The containers of the video table (mp4/mov/m4v/3gp, mkv/webm, avi, mts/m2ts, mpg/mpeg,
// wmv). Refusing every other demuxer keeps a file's content from choosing one that opens
// further files or addresses (playlists, concat lists, image sequences).
constexpr const char* kContainerFormats = "mov,matroska,avi,mpegts,mpeg,asf";

constexpr std::array<const char*, 2> kMakeKeys = {"com.apple.quicktime.make", "make"};
constexpr std::array<const char*, 2> kModelKeys = {"com.apple.quicktime.model", "model"};

void initialise_libav() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Reads `count` digits at `at`, -1 when out of range or not all digits.
int digits(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The tag from the container first, then from its streams in order.
const char* find_tag(const AVFormatContext& context, const char* key) {
  if (const AVDictionaryEntry* entry = av_dict_get(context.metadata, key, nullptr, 0)) return entry->value;
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    if (const AVDictionaryEntry* entry = av_dict_get(context.streams[i]->metadata, key, nullptr, 0))
      return entry->value;
  }
  return nullptr;
}

template <size_t N>
std::optional<std::string> first_text(const AVFormatContext& context, const std::array<const char*, N>& keys) {
  for (const char* key : keys) {
    if (const char* value = find_tag(context, key)) {
      if (auto cleaned = clean_text(value)) return cleaned;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ZonedDateTime> parse_iso_date_time(std::string_view text) {
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  ZonedDateTime value;
  LocalDateTime& date_time = value.date_time;
  date_time.year = digits(text, 0, 4);
  date_time.month = digits(text, 5, 2);
  date_time.day = digits(text, 8, 2);
  date_time.hour = digits(text, 11, 2);
  date_time.minute = digits(text, 14, 2);
  date_time.second = digits(text, 17, 2);
  if (date_time.year < 0 || !is_valid_date_time(date_time)) return std::nullopt;

  size_t at = 19;
  if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
    ++at;
    const size_t start = at;
    std::uint32_t nanosecond = 0;
    int kept = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      if (kept < 9) {
        nanosecond = nanosecond * 10 + static_cast<std::uint32_t>(text[at] - '0');
        ++kept;
      }
    }
    if (at == start) return std::nullopt;
    for (int i = kept; i < 9; ++i) nanosecond *= 10;
    date_time.nanosecond = nanosecond;
    date_time.subsecond_digits = kept;
  }
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    value.utc_offset_seconds = 0;
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    const int hours = digits(text, at + 1, 2);
    at += 3;
    int minutes = 0;
    if (at < text.size() && text[at] == ':') {
      minutes = digits(text, at + 1, 2);
      at += 3;
    } else if (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      minutes = digits(text, at, 2);
      at += 2;
    }
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return std::nullopt;
    value.utc_offset_seconds = sign * (hours * 3600 + minutes * 60);
  }
  for (; at < text.size(); ++at) {
    if (text[at] != ' ') return std::nullopt;
  }
  return value;
}

std::optional<LocalDateTime> local_creation_time(const ZonedDateTime& value) {
  LocalDateTime result = value.date_time;
  if (value.utc_offset_seconds) {
    const std::int64_t seconds = seconds_as_utc(value.date_time) - *value.utc_offset_seconds;
    const std::optional<LocalDateTime> local = local_time_of(seconds, value.date_time.nanosecond);
    if (!local) return std::nullopt;
    result = *local;
    result.subsecond_digits = value.date_time.subsecond_digits;
  }
  if (result.nanosecond == 0) result.subsecond_digits = 0;
  return result;
}

std::optional<CaptureMetadata> read_video_metadata(const std::filesystem::path& path) {
  Result<CardFile> file = CardFile::open(path);
  if (!file) return std::nullopt;
  return read_video_metadata(*file);
}

std::optional<CaptureMetadata> read_video_metadata(CardFile& file) {
  initialise_libav();
  CardAvInput input;
  if (!input.open(file, kContainerFormats)) return std::nullopt;
  const AVFormatContext& context = *input.context();
  const char* creation_time = find_tag(context, "creation_time");
  if (creation_time == nullptr) return std::nullopt;
  const std::optional<ZonedDateTime> parsed = parse_iso_date_time(creation_time);
  if (!parsed) return std::nullopt;
  // The zero date is checked before the conversion as well: east of Greenwich the epoch
  // of a camera without a clock would otherwise come out as 01:00 and pass.
  const std::optional<LocalDateTime> taken_at = local_creation_time(*parsed);
  if (!taken_at || *taken_at <= LocalDateTime{} || parsed->date_time <= LocalDateTime{}) return std::nullopt;
  CaptureMetadata metadata;
  metadata.taken_at = *taken_at;
  metadata.make = first_text(context, kMakeKeys);
  metadata.model = first_text(context, kModelKeys);
  return metadata;
}

}  // namespace pictavor
