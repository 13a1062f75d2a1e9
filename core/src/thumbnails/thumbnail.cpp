// Which source of a file gives its thumbnail, and the libraries that read each: Exiv2 for
// embedded previews, libheif for HEIF, libavformat + libavcodec for video frames. Every
// library call that may throw is made inside one try block.
#include "thumbnails/thumbnail.h"

// Exiv2 0.27 spells its owning pointers std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>
#pragma GCC diagnostic pop

#include <libheif/heif.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>
#include <numeric>
#include <string_view>
#include <vector>

#include "card_io/av_card_input.h"
#include "card_io/exiv2_card_io.h"
#include "photo_reader/photo_reader.h"
#include "text.h"
#include "thumbnails/raster.h"

namespace pictavor {
namespace {

constexpr int kJpegQuality = 85;
constexpr std::string_view kNoPicture = "no picture in this file";
// A JPEG decoded from its own bytes is read whole; a camera's is a few tens of megabytes.
constexpr std::uint64_t kMaxWholeFileBytes = std::uint64_t{256} << 20;

std::string lower_extension(const std::filesystem::path& path) {
  return lower_ascii(path.extension().native().empty() ? std::string_view{}
                                                       : std::string_view(path.extension().native()).substr(1));
}

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> table) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

// Files that are JPEGs themselves, so that their own image is a picture too.
bool is_jpeg_extension(std::string_view extension) { return is_one_of(extension, {"jpg", "jpeg", "thm"}); }

Result<std::vector<std::uint8_t>> read_whole(CardFile& file) {
  if (file.size() > kMaxWholeFileBytes) return std::unexpected(std::string("too large to decode"));
  std::vector<std::uint8_t> bytes(static_cast<size_t>(file.size()));
  bytes.resize(file.read_at(0, bytes));
  if (file.failed()) return std::unexpected(std::string("the file could not be read"));
  return bytes;
}

Result<std::string> finish(const RgbImage& picture, int size, int orientation) {
  const Result<RgbImage> fitted = fit_within(picture, size);
  if (!fitted) return std::unexpected(fitted.error());
  return encode_jpeg(oriented(*fitted, orientation), kJpegQuality);
}

// --- photos and RAW files: Exiv2's previews ------------------------------------------------


int exif_orientation(const Exiv2::ExifData& exif) {
  const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  if (it == exif.end() || it->count() == 0) return 1;
  const long value = it->toLong();
  return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

// The candidates in the order they are tried: the chosen one, then the rest from the
// largest down (a broken preview gives way to the next best picture).
std::vector<size_t> trial_order(std::span<const PictureCandidate> candidates, int size) {
  std::vector<size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), size_t{0});
  const std::optional<size_t> chosen = choose_picture(candidates, size);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (a == chosen || b == chosen) return a == chosen && b != chosen;
    return std::max(candidates[a].width, candidates[a].height) > std::max(candidates[b].width, candidates[b].height);
  });
  return order;
}

// The preview's JPEG decoded. Of a TIFF-structured file only the structure and the first
// bytes of each data area were read: the preview's own bytes are read now, exactly the data
// area it lies in; one the layout does not know (a maker note's) takes the whole file.
Result<RgbImage> decode_preview(Exiv2::Image& image, CardExiv2Io& io, const Exiv2::PreviewProperties& properties,
                                int size) {
  if (io.layout()) {
    for (const ByteRange& area : io.layout()->data_areas) {
      if (area.length != properties.size_ || !io.load(area)) continue;
      const std::span<const std::uint8_t> bytes = io.mapped(area);
      if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return decode_jpeg(bytes, size);
    }
    if (!io.load_all()) return std::unexpected(std::string("the file could not be read"));
    // Exiv2 copied the preview when it parsed the file: parsed again, now from all of it.
    image.readMetadata();
  }
  Exiv2::PreviewManager previews(image);
  for (const Exiv2::PreviewProperties& listed : previews.getPreviewProperties()) {
    if (listed.id_ != properties.id_) continue;
    const Exiv2::PreviewImage preview = previews.getPreviewImage(listed);
    return decode_jpeg(std::span(preview.pData(), preview.size()), size);
  }
  return std::unexpected(std::string(kNoPicture));
}

// One photo file's pictures: its JPEG previews and, for a JPEG, the image itself, with the
// reader kept open so that the chosen one can be decoded.
struct PhotoPictures {
  std::unique_ptr<CardFile> opened;  // when the file was opened here
  CardExiv2Io* card_io = nullptr;    // owned by `image`
  std::unique_ptr<Exiv2::Image> image;
  CardFile* file = nullptr;
  int orientation = 1;
  bool is_jpeg = false;
  std::vector<Exiv2::PreviewProperties> jpeg_previews;

  // Its pictures by size: the previews in Exiv2's order, then the JPEG's own image.
  std::vector<PictureCandidate> candidates() const {
    std::vector<PictureCandidate> list;
    for (const Exiv2::PreviewProperties& properties : jpeg_previews)
      list.push_back({static_cast<int>(std::min<std::uint32_t>(properties.width_, kMaxPictureSide)),
                      static_cast<int>(std::min<std::uint32_t>(properties.height_, kMaxPictureSide))});
    if (is_jpeg) list.push_back({image->pixelWidth(), image->pixelHeight()});
    return list;
  }

  // Picture `index` of candidates(), decoded at a reduced scale where it is larger than needed.
  Result<RgbImage> decode(size_t index, int size) {
    if (index < jpeg_previews.size()) return decode_preview(*image, *card_io, jpeg_previews[index], size);
    // A JPEG is its own largest picture, decoded at a reduced scale when its thumbnail is
    // too small.
    const Result<std::vector<std::uint8_t>> bytes = read_whole(*file);
    if (!bytes) return std::unexpected(bytes.error());
    return decode_jpeg(*bytes, size);
  }
};

std::unique_ptr<PhotoPictures> photo_pictures(CardFile& file, ImageReader reader, bool is_jpeg) {
  initialise_exiv2();
  auto pictures = std::make_unique<PhotoPictures>();
  pictures->file = &file;
  pictures->is_jpeg = is_jpeg;
  // The reader is made with `create` false: true would write a blank image over the file.
  pictures->card_io = new CardExiv2Io(file, DataAreaHeads::loaded);
  Exiv2::BasicIo::AutoPtr io(pictures->card_io);
  pictures->image.reset(reader(io, false).release());
  if (pictures->image == nullptr) return nullptr;
  pictures->image->readMetadata();
  pictures->orientation = exif_orientation(pictures->image->exifData());
  Exiv2::PreviewManager previews(*pictures->image);
  for (const Exiv2::PreviewProperties& properties : previews.getPreviewProperties()) {
    if (properties.mimeType_ == "image/jpeg") pictures->jpeg_previews.push_back(properties);
  }
  return pictures;
}

// The thumbnail from the best picture among several files' (a group's RAW and its JPEG):
// the smallest of them all at least `size`, else the largest, the earlier file's on a tie;
// a picture that does not decode gives way to the next.
Result<std::string> best_photo_thumbnail(std::span<const std::unique_ptr<PhotoPictures>> files, int size) {
  std::vector<PictureCandidate> candidates;
  std::vector<std::pair<size_t, size_t>> origin;  // file, picture within it
  for (size_t f = 0; f < files.size(); ++f) {
    const std::vector<PictureCandidate> own = files[f]->candidates();
    for (size_t i = 0; i < own.size(); ++i) {
      candidates.push_back(own[i]);
      origin.emplace_back(f, i);
    }
  }
  std::string last_error(kNoPicture);
  for (const size_t index : trial_order(candidates, size)) {
    PhotoPictures& pictures = *files[origin[index].first];
    const Result<RgbImage> picture = pictures.decode(origin[index].second, size);
    if (picture) return finish(*picture, size, pictures.orientation);
    last_error = picture.error();
  }
  return std::unexpected(last_error);
}

Result<std::string> photo_thumbnail(CardFile& file, ImageReader reader, bool is_jpeg, int size) {
  std::unique_ptr<PhotoPictures> pictures = photo_pictures(file, reader, is_jpeg);
  if (pictures == nullptr) return std::unexpected(std::string(kNoPicture));
  return best_photo_thumbnail(std::span(&pictures, 1), size);
}

Result<std::string> photo_thumbnail(const std::filesystem::path& path, ImageReader reader, bool is_jpeg, int size) {
  Result<CardFile> file = CardFile::open(path);
  if (!file) return std::unexpected(file.error());
  return photo_thumbnail(*file, reader, is_jpeg, size);
}

// --- HEIF: libheif -------------------------------------------------------------------------

struct HeifContextDeleter {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleDeleter {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HeifImageDeleter {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleDeleter>;

std::string heif_message(const heif_error& error) {
  return std::string("HEIF: ") + (error.message != nullptr ? error.message : "unreadable");
}

Result<RgbImage> decode_heif(heif_image_handle* handle) {
  heif_image* decoded = nullptr;
  // Decoded with the file's rotation and mirroring applied: the picture comes out upright.
  const heif_error error =
      heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
  const std::unique_ptr<heif_image, HeifImageDeleter> image(decoded);
  if (error.code != heif_error_Ok) return std::unexpected(heif_message(error));
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (plane == nullptr || width <= 0 || height <= 0 || stride < width * 3)
    return std::unexpected(std::string("HEIF: the picture could not be decoded"));
  RgbImage picture{width, height, std::vector<std::uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y)
    std::copy_n(plane + static_cast<size_t>(y) * stride, static_cast<size_t>(width) * 3,
                picture.pixels.begin() + static_cast<std::ptrdiff_t>(y) * width * 3);
  return picture;
}

// libheif reading a CardFile: only the boxes and items it asks for.
struct HeifCardReader {
  CardFile& file;
  std::uint64_t position = 0;

  static HeifCardReader& of(void* userdata) { return *static_cast<HeifCardReader*>(userdata); }
  static std::int64_t get_position(void* userdata) { return static_cast<std::int64_t>(of(userdata).position); }
  static int read(void* data, size_t size, void* userdata) {
    HeifCardReader& self = of(userdata);
    const size_t got = self.file.read_at(self.position, std::span(static_cast<std::uint8_t*>(data), size));
    self.position += got;
    return got == size ? 0 : -1;
  }
  static int seek(std::int64_t position, void* userdata) {
    if (position < 0 || static_cast<std::uint64_t>(position) > of(userdata).file.size()) return -1;
    of(userdata).position = static_cast<std::uint64_t>(position);
    return 0;
  }
  static heif_reader_grow_status wait_for_file_size(std::int64_t target_size, void* userdata) {
    return target_size >= 0 && static_cast<std::uint64_t>(target_size) <= of(userdata).file.size()
               ? heif_reader_grow_status_size_reached
               : heif_reader_grow_status_size_beyond_eof;
  }
};

constexpr heif_reader kHeifCardReader = {1, HeifCardReader::get_position, HeifCardReader::read, HeifCardReader::seek,
                                         HeifCardReader::wait_for_file_size};

Result<std::string> heif_thumbnail(CardFile& file, int size) {
  // Made before the context, which reads through it until it is freed.
  HeifCardReader reader{file};
  const std::unique_ptr<heif_context, HeifContextDeleter> context(heif_context_alloc());
  if (!context) return std::unexpected(std::string("HEIF: out of memory"));
  if (const heif_error error = heif_context_read_from_reader(context.get(), &kHeifCardReader, &reader, nullptr);
      error.code != heif_error_Ok)
    return std::unexpected(heif_message(error));
  heif_image_handle* primary_raw = nullptr;
  if (const heif_error error = heif_context_get_primary_image_handle(context.get(), &primary_raw);
      error.code != heif_error_Ok)
    return std::unexpected(heif_message(error));
  const HeifHandle primary(primary_raw);

  std::vector<HeifHandle> thumbnails;
  std::vector<PictureCandidate> candidates;
  const int count = std::clamp(heif_image_handle_get_number_of_thumbnails(primary.get()), 0, 64);
  std::vector<heif_item_id> ids(static_cast<size_t>(count));
  const int listed = count > 0 ? heif_image_handle_get_list_of_thumbnail_IDs(primary.get(), ids.data(), count) : 0;
  for (int i = 0; i < listed; ++i) {
    heif_image_handle* thumbnail = nullptr;
    if (heif_image_handle_get_thumbnail(primary.get(), ids[static_cast<size_t>(i)], &thumbnail).code != heif_error_Ok)
      continue;
    candidates.push_back({heif_image_handle_get_width(thumbnail), heif_image_handle_get_height(thumbnail)});
    thumbnails.emplace_back(thumbnail);
  }
  // The primary image is the largest picture and by far the dearest to decode: taken only
  // when no thumbnail item is big enough (or a thumbnail fails to decode).
  candidates.push_back({heif_image_handle_get_width(primary.get()), heif_image_handle_get_height(primary.get())});
  const std::optional<size_t> chosen = choose_picture(candidates, size);
  if (chosen && *chosen < thumbnails.size()) {
    if (Result<RgbImage> picture = decode_heif(thumbnails[*chosen].get())) return finish(*picture, size, 1);
  }
  const Result<RgbImage> picture = decode_heif(primary.get());
  if (!picture) return std::unexpected(picture.error());
  return finish(*picture, size, 1);
}

// --- videos: libavformat + libavcodec ------------------------------------------------------

// The containers the metadata reader accepts for videos, for the same reason: a file's
// content must not choose a demuxer that opens further files or addresses.
constexpr const char* kContainerFormats = "mov,matroska,avi,mpegts,mpeg,asf";
// Frames decoded past the seek point at most before the nearest one is taken.
constexpr int kMaxFramesDecoded = 600;

struct CodecDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// The EXIF orientation that shows the frame as its display matrix says (rotations only).
int display_orientation(const AVStream& stream) {
  const std::uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (matrix == nullptr) return 1;
  const double counterclockwise = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
  if (std::isnan(counterclockwise)) return 1;
  const long clockwise = (std::lround(-counterclockwise) % 360 + 360) % 360;
  if (clockwise >= 45 && clockwise < 135) return 6;
  if (clockwise >= 135 && clockwise < 225) return 3;
  if (clockwise >= 225 && clockwise < 315) return 8;
  return 1;
}

Result<std::string> video_thumbnail(CardFile& file, int size) {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
  CardAvInput input;
  if (!input.open(file, kContainerFormats)) return std::unexpected(std::string(kNoPicture));
  AVFormatContext* const format = input.context();
  if (avformat_find_stream_info(format, nullptr) < 0) return std::unexpected(std::string(kNoPicture));
  const AVCodec* decoder = nullptr;
  const int stream_index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (stream_index < 0 || decoder == nullptr) return std::unexpected(std::string(kNoPicture));
  const AVStream& stream = *format->streams[stream_index];
  const std::unique_ptr<AVCodecContext, CodecDeleter> codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), stream.codecpar) < 0 ||
      avcodec_open2(codec.get(), decoder, nullptr) < 0)
    return std::unexpected(std::string("the video could not be decoded"));
  if (codec->width <= 0 || codec->height <= 0 || codec->width > kMaxPictureSide || codec->height > kMaxPictureSide)
    return std::unexpected(std::string(kNoPicture));

  // About a second in (past a black first frame), or half way through a shorter clip.
  std::int64_t target = 0;
  const double seconds = format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE : 0.0;
  const double wanted = seconds > 0 ? std::min(1.0, seconds / 2) : 1.0;
  if (stream.time_base.num > 0 && stream.time_base.den > 0) {
    target = static_cast<std::int64_t>(wanted * stream.time_base.den / stream.time_base.num);
    if (stream.start_time != AV_NOPTS_VALUE) target += stream.start_time;
    if (av_seek_frame(format, stream_index, target, AVSEEK_FLAG_BACKWARD) < 0)
      av_seek_frame(format, stream_index, 0, AVSEEK_FLAG_BACKWARD);
  }

  const std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  const std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  const std::unique_ptr<AVFrame, FrameDeleter> kept(av_frame_alloc());
  if (!packet || !frame || !kept) return std::unexpected(std::string("out of memory"));
  bool have_frame = false;
  bool draining = false;
  for (int decoded = 0; decoded < kMaxFramesDecoded;) {
    int status = avcodec_receive_frame(codec.get(), frame.get());
    if (status == 0) {
      ++decoded;
      av_frame_unref(kept.get());
      av_frame_move_ref(kept.get(), frame.get());
      have_frame = true;
      if (kept->best_effort_timestamp == AV_NOPTS_VALUE || kept->best_effort_timestamp >= target) break;
      continue;
    }
    if (status == AVERROR_EOF || (status != AVERROR(EAGAIN))) break;
    if (draining) break;
    status = av_read_frame(format, packet.get());
    if (status < 0) {
      draining = true;
      avcodec_send_packet(codec.get(), nullptr);
      continue;
    }
    if (packet->stream_index == stream_index) avcodec_send_packet(codec.get(), packet.get());
    av_packet_unref(packet.get());
  }
  if (!have_frame || kept->width <= 0 || kept->height <= 0) return std::unexpected(std::string(kNoPicture));

  // Straight to the thumbnail's size, square pixels: anamorphic video is stretched back.
  double display_width = kept->width;
  const AVRational aspect = kept->sample_aspect_ratio.num > 0 ? kept->sample_aspect_ratio : stream.sample_aspect_ratio;
  if (aspect.num > 0 && aspect.den > 0) display_width = display_width * aspect.num / aspect.den;
  const double long_side = std::max(display_width, static_cast<double>(kept->height));
  const double scale = std::min(1.0, size / long_side);
  const int width = std::max(1, static_cast<int>(std::lround(display_width * scale)));
  const int height = std::max(1, static_cast<int>(std::lround(kept->height * scale)));
  SwsContext* scaler = sws_getContext(kept->width, kept->height, static_cast<AVPixelFormat>(kept->format), width,
                                      height, AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr);
  if (scaler == nullptr) return std::unexpected(std::string("the video frame could not be scaled"));
  RgbImage picture{width, height, std::vector<std::uint8_t>(static_cast<size_t>(width) * height * 3)};
  std::uint8_t* const planes[] = {picture.pixels.data()};
  const int strides[] = {width * 3};
  const int rows = sws_scale(scaler, kept->data, kept->linesize, 0, kept->height, planes, strides);
  sws_freeContext(scaler);
  if (rows != height) return std::unexpected(std::string("the video frame could not be scaled"));
  return encode_jpeg(oriented(picture, display_orientation(stream)), kJpegQuality);
}

// The picture a camera writes beside a video, same name, extension THM in either case.
std::optional<std::filesystem::path> thumbnail_sidecar(const std::filesystem::path& video) {
  for (const char* extension : {".THM", ".thm"}) {
    std::filesystem::path sidecar = video;
    sidecar.replace_extension(extension);
    std::error_code error;
    if (std::filesystem::is_regular_file(sidecar, error)) return sidecar;
  }
  return std::nullopt;
}

enum class Source { heif, video, exiv2_photo, none };

Source source_of(std::string_view extension) {
  if (is_one_of(extension, {"heic", "heif", "hif", "avif"})) return Source::heif;
  if (is_one_of(extension, {"mp4", "mov", "m4v", "avi", "mts", "m2ts", "mkv", "webm", "3gp", "mpg", "mpeg", "wmv"}))
    return Source::video;
  // HEIF went to libheif above: its Exiv2 reader gives no previews.
  return exiv2_reader_for(extension) != nullptr ? Source::exiv2_photo : Source::none;
}

// A video's THM picture, when the camera wrote one and it decodes.
std::optional<std::string> sidecar_thumbnail(const std::filesystem::path& video, int size) {
  const std::optional<std::filesystem::path> sidecar = thumbnail_sidecar(video);
  if (!sidecar) return std::nullopt;
  Result<std::string> picture = photo_thumbnail(*sidecar, Exiv2::newJpegInstance, true, size);
  return picture ? std::optional(std::move(*picture)) : std::nullopt;
}

Result<std::string> thumbnail_of(CardFile& file, Source source, int size) {
  const std::string extension = lower_extension(file.path());
  switch (source) {
    case Source::heif: return heif_thumbnail(file, size);
    case Source::video: return video_thumbnail(file, size);
    case Source::exiv2_photo:
      return photo_thumbnail(file, exiv2_reader_for(extension), is_jpeg_extension(extension), size);
    case Source::none: break;
  }
  return std::unexpected(std::string(kNoPicture));
}

// Runs `make`, turning whatever a library throws into an error.
template <typename Make>
Result<std::string> guarded(int size, Make make) {
  if (size < 1 || size > kMaxThumbnailSize)
    return std::unexpected("the size must be from 1 to " + std::to_string(kMaxThumbnailSize));
  try {
    return make();
  } catch (const std::exception& error) {
    return std::unexpected(std::string(kNoPicture) + " (" + error.what() + ")");
  } catch (...) {
    return std::unexpected(std::string(kNoPicture));
  }
}

}  // namespace

std::optional<std::size_t> choose_picture(std::span<const PictureCandidate> candidates, int size) {
  std::optional<std::size_t> smallest_enough;
  std::optional<std::size_t> largest;
  const auto long_side = [&](std::size_t i) { return std::max(candidates[i].width, candidates[i].height); };
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (long_side(i) >= size && (!smallest_enough || long_side(i) < long_side(*smallest_enough))) smallest_enough = i;
    if (!largest || long_side(i) > long_side(*largest)) largest = i;
  }
  return smallest_enough ? smallest_enough : largest;
}

Result<std::string> make_thumbnail(const std::filesystem::path& path, int size) {
  return guarded(size, [&]() -> Result<std::string> {
    const Source source = source_of(lower_extension(path));
    if (source == Source::none) return std::unexpected(std::string(kNoPicture));
    if (source == Source::video) {
      if (std::optional<std::string> picture = sidecar_thumbnail(path, size)) return std::move(*picture);
    }
    Result<CardFile> file = CardFile::open(path);
    if (!file) return std::unexpected(file.error());
    return thumbnail_of(*file, source, size);
  });
}

Result<std::string> make_thumbnail(CardFile& file, int size) {
  return guarded(size, [&]() -> Result<std::string> {
    const Source source = source_of(lower_extension(file.path()));
    if (source == Source::video) {
      if (std::optional<std::string> picture = sidecar_thumbnail(file.path(), size)) return std::move(*picture);
    }
    return thumbnail_of(file, source, size);
  });
}

Result<std::string> make_thumbnail(std::span<const std::filesystem::path> files, int size) {
  if (files.empty()) return std::unexpected(std::string(kNoPicture));
  // A group led by a HEIF or a video: its own picture, else the others' in turn.
  if (files.size() == 1 || source_of(lower_extension(files.front())) != Source::exiv2_photo) {
    Result<std::string> made = make_thumbnail(files.front(), size);
    for (size_t i = 1; !made && i < files.size(); ++i) {
      if (Result<std::string> next = make_thumbnail(files[i], size)) return next;
    }
    return made;
  }
  return guarded(size, [&]() -> Result<std::string> {
    // The files whose pictures Exiv2 lists are weighed together; the others (a HEIF beside
    // a RAW) give theirs after.
    std::vector<std::unique_ptr<PhotoPictures>> by_file(files.size());
    std::vector<std::string> extensions;
    for (const std::filesystem::path& path : files) extensions.push_back(lower_extension(path));
    std::vector<const std::filesystem::path*> others;
    std::string last_error(kNoPicture);
    const auto open_photo = [&](size_t index) {
      Result<CardFile> file = CardFile::open(files[index]);
      if (!file) {
        last_error = file.error();
        return;
      }
      auto opened = std::make_unique<CardFile>(std::move(*file));
      try {
        std::unique_ptr<PhotoPictures> pictures =
            photo_pictures(*opened, exiv2_reader_for(extensions[index]), is_jpeg_extension(extensions[index]));
        if (pictures == nullptr) return;
        pictures->opened = std::move(opened);
        by_file[index] = std::move(pictures);
      } catch (const std::exception& error) {
        // A damaged member leaves the others' pictures.
        last_error = std::string(kNoPicture) + " (" + error.what() + ")";
      }
    };
    // The JPEGs first: one whose embedded thumbnail is at least `size` and less than twice
    // it serves as it is, the RAW left unread (no picture of it could be much cheaper).
    for (size_t i = 0; i < files.size(); ++i) {
      if (source_of(extensions[i]) == Source::exiv2_photo && is_jpeg_extension(extensions[i])) open_photo(i);
    }
    for (const std::unique_ptr<PhotoPictures>& pictures : by_file) {
      if (pictures == nullptr) continue;
      const std::vector<PictureCandidate> candidates = pictures->candidates();
      for (size_t i = 0; i < pictures->jpeg_previews.size(); ++i) {
        const int long_side = std::max(candidates[i].width, candidates[i].height);
        if (long_side < size || long_side >= 2 * size) continue;
        if (const Result<RgbImage> picture = pictures->decode(i, size))
          return finish(*picture, size, pictures->orientation);
      }
    }
    for (size_t i = 0; i < files.size(); ++i) {
      if (source_of(extensions[i]) != Source::exiv2_photo) others.push_back(&files[i]);
      else if (!is_jpeg_extension(extensions[i])) open_photo(i);
    }
    std::vector<std::unique_ptr<PhotoPictures>> photos;
    for (std::unique_ptr<PhotoPictures>& pictures : by_file) {
      if (pictures != nullptr) photos.push_back(std::move(pictures));
    }
    if (!photos.empty()) {
      Result<std::string> best = best_photo_thumbnail(photos, size);
      if (best) return best;
      last_error = best.error();
    }
    for (const std::filesystem::path* path : others) {
      Result<std::string> made = make_thumbnail(*path, size);
      if (made) return made;
      last_error = made.error();
    }
    return std::unexpected(last_error);
  });
}

}  // namespace pictavor
