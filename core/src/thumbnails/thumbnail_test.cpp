/*
 * Builds picture files in temporary directories, asks make_thumbnail for a JPEG and decodes it
 * again to check its size and the colour in each quadrant. Every fixture is painted in four flat
 * quadrants, and a file's main picture and its embedded pictures use different colour sets, so the
 * colours show which picture was chosen and how it was turned. JPEGs come from encode_jpeg with
 * EXIF added by Exiv2, RAWs are TIFF structures written byte by byte, HEICs are encoded through
 * libheif, and clips are made by the ffmpeg command. Further checks count CardFile opens and bytes
 * read, and compare the worker process's thumbnails with those made in this process.
 */
#include "thumbnails/thumbnail.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop
#include <libheif/heif.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <string>

#include "card_io/card_fixtures.h"
#include "scan/metadata_worker.h"
#include "testing/temp_dir.h"
#include "thumbnails/raster.h"

#if defined(__SANITIZE_ADDRESS__)
// libheif 1.15 lets the x265 encoder leak a few kilobytes per encoded picture (mended in
// later libheif). Only these tests encode HEIF, to make their fixtures.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Plain ints, so that the differences taken in expect_quadrants can go below zero before std::abs.
struct Colour {
  int red;
  int green;
  int blue;
};
// Every channel is 0 or 255, so any two different colours differ by 255 in at least one channel,
// far outside the 48 that expect_quadrants tolerates.
constexpr Colour kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};
constexpr Colour kYellow{255, 255, 0}, kCyan{0, 255, 255}, kMagenta{255, 0, 255}, kBlack{0, 0, 0};

// Quadrants: top left, top right, bottom left, bottom right.
using Quadrants = std::array<Colour, 4>;
// The main pictures of the fixtures, and their smaller embedded pictures, told apart by colour.
constexpr Quadrants kMain{kRed, kGreen, kBlue, kWhite};
// Each quadrant differs from kMain's quadrant in the same place, so a thumbnail taken from the
// wrong picture fails in all four.
constexpr Quadrants kSmall{kYellow, kCyan, kMagenta, kBlack};

// Pixels are row-major RGB, three bytes each; an odd middle row or column falls in the lower or
// right half (width 5: x 0 and 1 are left).
RgbImage quadrants(int width, int height, const Quadrants& colours) {
  RgbImage image{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Colour& colour = colours[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(colour.red),
                                               static_cast<std::uint8_t>(colour.green),
                                               static_cast<std::uint8_t>(colour.blue)});
    }
  }
  return image;
}

// A failed encode is recorded as a test failure and gives an empty string, so the case goes on and
// fails later instead of stopping here.
std::string jpeg_of(int width, int height, const Quadrants& colours) {
  const Result<std::string> jpeg = encode_jpeg(quadrants(width, height, colours), 95);
  EXPECT_TRUE(jpeg);
  return jpeg.value_or("");
}

// Sets EXIF tags (and an EXIF thumbnail) on an existing JPEG, the way a camera writes them.
void add_exif(const fs::path& path, int orientation, const std::string& thumbnail) {
  // Opens the file through Exiv2 and rewrites it in place with writeMetadata, keeping the image
  // data already in it.
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.native());
  image->readMetadata();
  Exiv2::ExifData& exif = image->exifData();
  exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
  exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:00:00";
  // An empty string leaves the file with no EXIF thumbnail, only the tags.
  if (!thumbnail.empty())
    Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumbnail.data()),
                                            static_cast<long>(thumbnail.size()));
  image->writeMetadata();
}

// A TIFF-structured RAW as cameras write them: the sensor data in the first IFD (a token 8x8
// strip here) with the Orientation tag, and a JPEG preview named by the next IFD.
std::string tiff_raw(int orientation, const std::string& preview) {
  // Little-endian TIFF header: byte order "II", the magic 42 (the '*'), then the offset of the
  // first IFD.
  std::string bytes = "II*";
  bytes.push_back('\0');
  const auto u16 = [&](std::uint32_t value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8 & 0xFF));
  };
  const auto u32 = [&](std::uint32_t value) {
    u16(value & 0xFFFF);
    u16(value >> 16);
  };
  // Each IFD entry is 12 bytes: tag, type, a count of 1 and a 4-byte value field; a SHORT (type 3)
  // sits in the first two bytes, padded with zeros.
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(1);
    if (type == 3) {
      u16(value);
      u16(0);
    } else {
      u32(value);
    }
  };
  constexpr std::uint32_t kFirstIfd = 8, kFirstCount = 11, kSecondCount = 3;
  // Worked offsets: the first IFD at 8 holds 11 entries, so the second starts at 8 + 2 + 132 + 4 =
  // 146, the strip at 146 + 2 + 36 + 4 = 188, and the preview at 188 + 64 = 252.
  constexpr std::uint32_t kSecondIfd = kFirstIfd + 2 + kFirstCount * 12 + 4;
  constexpr std::uint32_t kStrip = kSecondIfd + 2 + kSecondCount * 12 + 4;
  const std::uint32_t preview_at = kStrip + 64;
  u32(kFirstIfd);
  u16(kFirstCount);
  entry(0x00FE, 4, 0);      // NewSubfileType: the main image
  entry(0x0100, 3, 8);      // ImageWidth
  entry(0x0101, 3, 8);      // ImageLength
  entry(0x0102, 3, 8);      // BitsPerSample
  entry(0x0103, 3, 1);      // Compression: none
  entry(0x0106, 3, 1);      // PhotometricInterpretation
  entry(0x0111, 4, kStrip); // StripOffsets
  // Tag 0x0112, Orientation, set from the argument so the preview can be seen turned.
  entry(0x0112, 3, static_cast<std::uint32_t>(orientation));
  entry(0x0115, 3, 1);      // SamplesPerPixel
  entry(0x0116, 3, 8);      // RowsPerStrip
  entry(0x0117, 4, 64);     // StripByteCounts
  // The first IFD's next-IFD offset, which chains the preview's IFD after it.
  u32(kSecondIfd);
  u16(kSecondCount);
  entry(0x0103, 3, 6);      // Compression: JPEG
  // JPEGInterchangeFormat and its length: the offset and size Exiv2 reads to list the JPEG
  // preview.
  entry(0x0201, 4, preview_at);
  entry(0x0202, 4, static_cast<std::uint32_t>(preview.size()));
  // A next-IFD offset of zero ends the chain after two IFDs.
  u32(0);
  // The 8x8 strip at 8 bits per sample fills exactly the 64 bytes counted by StripByteCounts.
  bytes.append(64, '\x80');
  return bytes + preview;
}

// A fatal assertion here leaves only this helper, and prints libheif's message with the failure.
void check_heif(const heif_error& error) { ASSERT_EQ(error.code, heif_error_Ok) << error.message; }

heif_image* heif_picture(const RgbImage& picture) {
  heif_image* image = nullptr;
  check_heif(heif_image_create(picture.width, picture.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image));
  check_heif(heif_image_add_plane(image, heif_channel_interleaved, picture.width, picture.height, 8));
  int stride = 0;
  // Rows are copied one by one because libheif's stride may be wider than width * 3.
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < picture.height; ++y)
    std::copy_n(picture.pixels.begin() + static_cast<std::ptrdiff_t>(y) * picture.width * 3, picture.width * 3,
                plane + static_cast<std::ptrdiff_t>(y) * stride);
  return image;
}

// A HEIC written with libheif: the main picture stored turned as `orientation` says (the
// file's rotation property turns it back), and a thumbnail item when asked for.
void write_heic(const fs::path& path, heif_orientation orientation, bool with_thumbnail) {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  check_heif(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder));
  heif_encoder_set_lossy_quality(encoder, 90);
  // The main picture is always 640x480 in kMain colours; only its orientation and the thumbnail
  // change per call.
  heif_image* image = heif_picture(quadrants(640, 480, kMain));
  heif_encoding_options* options = heif_encoding_options_alloc();
  options->image_orientation = orientation;
  heif_image_handle* handle = nullptr;
  check_heif(heif_context_encode_image(context, image, encoder, options, &handle));
  if (with_thumbnail) {
    // Scaled by libheif to 160x120 and referenced from the main image as its thumbnail.
    heif_image* small = heif_picture(quadrants(640, 480, kSmall));
    heif_image_handle* thumbnail = nullptr;
    check_heif(heif_context_encode_thumbnail(context, small, handle, encoder, options, 160, &thumbnail));
    heif_image_handle_release(thumbnail);
    heif_image_release(small);
  }
  // Written while the handles and images are still alive; everything allocated is released after.
  check_heif(heif_context_write_to_file(context, path.c_str()));
  heif_encoding_options_free(options);
  heif_image_handle_release(handle);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(context);
}

// std::system gives 0 only when the shell ran ffmpeg and it exited with success.
bool have_ffmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

// A two-second clip, 320x240 in the main colours, shown turned a quarter by its display
// matrix (as a phone held upright writes it). Gives the turn as ffprobe reads the matrix:
// degrees anticlockwise (the sign ffmpeg gives the "rotate" tag changed over its versions).
int write_video(const fs::path& path) {
  // The clip is first encoded plainly, then stream-copied with a rotate tag, which the muxer
  // stores as the display matrix.
  const fs::path plain = path.parent_path() / "plain.mp4";
  const std::string make =
      "ffmpeg -loglevel error -y -f lavfi -i "
      "'color=c=red:s=320x240:d=2,drawbox=x=160:y=0:w=160:h=120:color=lime:t=fill,"
      "drawbox=x=0:y=120:w=160:h=120:color=blue:t=fill,drawbox=x=160:y=120:w=160:h=120:color=white:t=fill' "
      "-c:v mpeg4 -q:v 2 '" + plain.native() + "' && ffmpeg -loglevel error -y -i '" + plain.native() +
      "' -c copy -metadata:s:v:0 rotate=90 '" + path.native() + "'";
  EXPECT_EQ(std::system(make.c_str()), 0) << make;
  fs::remove(plain);
  // ffprobe prints the matrix's rotation alone, with no key, into a file read back here.
  const std::string probe = "ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation -of csv=p=0 '" +
                            path.native() + "' > '" + path.native() + ".rotation'";
  EXPECT_EQ(std::system(probe.c_str()), 0) << probe;
  const std::string rotation = testing::read_file(path.native() + ".rotation");
  fs::remove(path.native() + ".rotation");
  return std::atoi(rotation.c_str());
}

// Decoded with kMaxPictureSide as the size so that decode_jpeg gives the thumbnail at its full
// size.
Result<RgbImage> decoded(const std::string& jpeg) {
  return decode_jpeg(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()), kMaxPictureSide);
}

std::string colour_text(const Colour& colour) {
  return "(" + std::to_string(colour.red) + ", " + std::to_string(colour.green) + ", " + std::to_string(colour.blue) +
         ")";
}

// The colour at the middle of each quadrant, within what lossy coding and scaling change.
void expect_quadrants(const RgbImage& image, const Quadrants& expected) {
  // The quarter points are the centres of the quadrants, away from the edges where JPEG blur and
  // scaling mix colours.
  const int xs[] = {image.width / 4, image.width * 3 / 4};
  const int ys[] = {image.height / 4, image.height * 3 / 4};
  const char* names[] = {"top left", "top right", "bottom left", "bottom right"};
  for (int i = 0; i < 4; ++i) {
    // Worked offset for a 256x192 picture, bottom right: xs are 64 and 192, ys 48 and 144, so (144
    // * 256 + 192) * 3.
    const size_t at = (static_cast<size_t>(ys[i / 2]) * image.width + xs[i % 2]) * 3;
    const Colour seen{image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
    const bool close = std::abs(seen.red - expected[i].red) <= 48 && std::abs(seen.green - expected[i].green) <= 48 &&
                       std::abs(seen.blue - expected[i].blue) <= 48;
    EXPECT_TRUE(close) << names[i] << ": seen " << colour_text(seen) << ", expected " << colour_text(expected[i]);
  }
}

// A thumbnail that was made, of `width` x `height`, in the colours expected.
void expect_thumbnail(const Result<std::string>& thumbnail, int width, int height, const Quadrants& seen) {
  // These assertions return from this helper only; the caller carries on with its next case.
  ASSERT_TRUE(thumbnail) << thumbnail.error();
  const Result<RgbImage> picture = decoded(*thumbnail);
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->width, width);
  EXPECT_EQ(picture->height, height);
  expect_quadrants(*picture, seen);
}

// What the main colours look like once a picture stored turned is shown upright: stored
// with orientation 6 (to be turned a quarter clockwise) the stored bottom left is seen top
// left; with 8 (a quarter anticlockwise) the stored top right.
constexpr Quadrants kMainTurnedClockwise{kBlue, kRed, kWhite, kGreen};
constexpr Quadrants kMainTurnedAnticlockwise{kGreen, kWhite, kRed, kBlue};
constexpr Quadrants kSmallTurnedClockwise{kMagenta, kYellow, kBlack, kCyan};

// Each case makes its file, asks for a size and expects the picture's dimensions after fitting and
// turning, with the colours naming the picture used.
TEST(MakeThumbnail, TakesTheCheapestPictureUprightAndWithinTheSize) {
  struct Case {
    const char* name;
    std::function<fs::path(const TempDir&)> make;
    int size;
    int width;
    int height;
    Quadrants seen;
  } cases[] = {
      {"JPEG without EXIF: scaled decode", [](const TempDir& dir) {
         write_file(dir / "plain.jpg", jpeg_of(640, 480, kMain));
         return dir / "plain.jpg";
       }, 256, 256, 192, kMain},
      {"JPEG with a big enough EXIF thumbnail, Orientation 6", [](const TempDir& dir) {
         write_file(dir / "IMG_1.JPG", jpeg_of(640, 480, kMain));
         add_exif(dir / "IMG_1.JPG", 6, jpeg_of(160, 120, kSmall));
         return dir / "IMG_1.JPG";
       }, 100, 75, 100, kSmallTurnedClockwise},
      {"JPEG whose EXIF thumbnail is too small: the image itself, Orientation 6", [](const TempDir& dir) {
         write_file(dir / "IMG_2.jpg", jpeg_of(640, 480, kMain));
         add_exif(dir / "IMG_2.jpg", 6, jpeg_of(160, 120, kSmall));
         return dir / "IMG_2.jpg";
       }, 256, 192, 256, kMainTurnedClockwise},
      {"JPEG with Orientation and no thumbnail", [](const TempDir& dir) {
         write_file(dir / "IMG_3.jpeg", jpeg_of(640, 480, kMain));
         add_exif(dir / "IMG_3.jpeg", 8, "");
         return dir / "IMG_3.jpeg";
       }, 64, 48, 64, kMainTurnedAnticlockwise},
      {"TIFF-based RAW: its JPEG preview, Orientation 8", [](const TempDir& dir) {
         write_file(dir / "DSC_4.NEF", tiff_raw(8, jpeg_of(640, 480, kMain)));
         return dir / "DSC_4.NEF";
       }, 256, 192, 256, kMainTurnedAnticlockwise},
      {"TIFF-based RAW: preview smaller than asked, not enlarged", [](const TempDir& dir) {
         write_file(dir / "DSC_5.dng", tiff_raw(1, jpeg_of(320, 240, kSmall)));
         return dir / "DSC_5.dng";
       }, 1024, 320, 240, kSmall},
      {"HEIC with a thumbnail item", [](const TempDir& dir) {
         write_heic(dir / "IMG_6.HEIC", heif_orientation_normal, true);
         return dir / "IMG_6.HEIC";
       }, 128, 128, 96, kSmall},
      {"HEIC without a thumbnail item: the primary image", [](const TempDir& dir) {
         write_heic(dir / "IMG_7.heic", heif_orientation_normal, false);
         return dir / "IMG_7.heic";
       }, 256, 256, 192, kMain},
      {"HEIC thumbnail too small: the primary image, turned as the file says", [](const TempDir& dir) {
         write_heic(dir / "IMG_8.heic", heif_orientation_rotate_90_cw, true);
         return dir / "IMG_8.heic";
       }, 256, 192, 256, kMainTurnedClockwise},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = c.make(dir);
    expect_thumbnail(make_thumbnail(path, c.size), c.width, c.height, c.seen);
  }
}

// At 256 the 640x480 preview is the smallest at least that size, so the 1600x1200 one and the 18
// MB sensor area should be read only in part.
TEST(MakeThumbnail, ReadsOfARawOnlyItsStructureAndTheChosenPreview) {
  TempDir dir;
  // 20 MB: a 640x480 preview in a SubIFD, a 1600x1200 one in IFD1 padded to 2 MB, and
  // the sensor data.
  const std::string small_preview = jpeg_of(640, 480, kMain);
  testing::TiffBuilder tiff;
  const size_t ifd0 = tiff.ifd(), sub = tiff.ifd(), ifd1 = tiff.ifd();
  const size_t chosen = tiff.area(small_preview);
  const size_t large = tiff.area(jpeg_of(1600, 1200, kSmall) + std::string(2'000'000, '\0'));
  const size_t sensor = tiff.hole(18'000'000);
  tiff.number(ifd0, 0x0112, 3, 1);
  tiff.link_area(ifd0, 0x0111, 0x0117, sensor);
  tiff.link_ifd(ifd0, 0x014A, sub);
  tiff.number(sub, 0x00FE, 4, 1);
  tiff.number(sub, 0x0103, 3, 6);
  tiff.link_area(sub, 0x0201, 0x0202, chosen);
  tiff.number(ifd1, 0x0103, 3, 6);
  tiff.link_area(ifd1, 0x0201, 0x0202, large);
  tiff.next(ifd0, ifd1);
  tiff.write(dir / "DSC_9.NEF");

  const std::uint64_t opens = CardFile::opens();
  Result<CardFile> file = CardFile::open(dir / "DSC_9.NEF");
  ASSERT_TRUE(file) << file.error();
  const Result<std::string> thumbnail = make_thumbnail(*file, 256);
  expect_thumbnail(thumbnail, 256, 192, kMain);
  // The header block, the heads of both previews, the chosen one whole.
  EXPECT_LT(file->bytes_read(), 16 * 1024 + 2 * 64 * 1024 + small_preview.size());
  // make_thumbnail on an open CardFile adds no open of its own; the path form adds exactly one and
  // gives the same bytes.
  EXPECT_EQ(CardFile::opens(), opens + 1);
  EXPECT_EQ(make_thumbnail(dir / "DSC_9.NEF", 256).value_or(""), thumbnail.value_or("?"));
  EXPECT_EQ(CardFile::opens(), opens + 2);
}

// Candidates are the RAW's 640 preview, the JPEG's 160 thumbnail and the 800 JPEG; opens counts
// the files opened, 1 when the RAW is never touched.
TEST(MakeThumbnail, WeighsTheGroupsPicturesTogether) {
  // A RAW whose only picture is a 640x480 preview, and its JPEG: 800x600 with a 160x120 EXIF
  // thumbnail, each picture in colours of its own.
  constexpr Quadrants kJpeg{kWhite, kBlack, kRed, kGreen};
  const auto pair = [&](const TempDir& dir, const std::string& raw) {
    write_file(dir / "DSC_1.NEF", raw);
    write_file(dir / "DSC_1.JPG", jpeg_of(800, 600, kJpeg));
    add_exif(dir / "DSC_1.JPG", 1, jpeg_of(160, 120, kSmall));
    return std::vector<fs::path>{dir / "DSC_1.NEF", dir / "DSC_1.JPG"};
  };
  const std::string raw = tiff_raw(1, jpeg_of(640, 480, kMain));
  struct Case {
    const char* name;
    std::string raw;
    int size;
    int width;
    int height;
    Quadrants seen;
    std::uint64_t opens;
  } cases[] = {
      {"small: the JPEG's EXIF thumbnail, just big enough, the RAW left unread", raw, 128, 128, 96, kSmall, 1},
      {"smaller: the EXIF thumbnail still the smallest, the RAW weighed too", raw, 64, 64, 48, kSmall, 2},
      {"medium: the RAW's preview, smaller than the JPEG", raw, 256, 256, 192, kMain, 2},
      {"large: the JPEG itself, the only picture big enough", raw, 700, 700, 525, kJpeg, 2},
      {"beyond every picture: the largest, not enlarged", raw, 1024, 800, 600, kJpeg, 2},
      {"the RAW's preview broken: the next best", tiff_raw(1, jpeg_of(640, 480, kMain).substr(0, 300)), 256, 256,
       192, kJpeg, 2},
      {"the RAW unreadable: the JPEG's pictures still", "II*\0 nothing more", 64, 64, 48, kSmall, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::vector<fs::path> files = pair(dir, c.raw);
    const std::uint64_t opens = CardFile::opens();
    expect_thumbnail(make_thumbnail(files, c.size), c.width, c.height, c.seen);
    EXPECT_EQ(CardFile::opens() - opens, c.opens);
  }
  {
    SCOPED_TRACE("made in the worker, the same");
    TempDir dir;
    const std::vector<fs::path> files = pair(dir, raw);
    MetadataWorker worker;
    // The same group sent through the worker must give a thumbnail equal byte for byte to the one
    // made here.
    const Result<std::string> thumbnail = worker.thumbnail(files, 128, fs::file_size(files[0]));
    ASSERT_TRUE(thumbnail) << thumbnail.error();
    EXPECT_EQ(*thumbnail, make_thumbnail(files, 128).value_or(""));
  }
}

TEST(MakeThumbnail, TakesAVideoFrameUprightOrTheCamerasThmPicture) {
  // Without ffmpeg on the path the clip cannot be made, so the test is skipped rather than failed.
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is needed to make the clip";
  TempDir dir;
  const int anticlockwise = write_video(dir / "MVI_1.MOV");
  // Only a quarter turn either way is expected; the sign decides which turned colour set the frame
  // must show.
  ASSERT_TRUE(anticlockwise == 90 || anticlockwise == -90) << anticlockwise;
  {
    SCOPED_TRACE("a frame, turned by the display matrix");
    // 320x240 fitted to 128x96, then turned a quarter by the display matrix to 96x128.
    expect_thumbnail(make_thumbnail(dir / "MVI_1.MOV", 128), 96, 128,
                     anticlockwise == 90 ? kMainTurnedAnticlockwise : kMainTurnedClockwise);
  }
  {
    SCOPED_TRACE("the THM picture beside it");
    // Once a THM picture sits beside the clip it is used instead of a frame; it carries no EXIF
    // orientation, so it stays 128x96.
    write_file(dir / "MVI_1.THM", jpeg_of(160, 120, kSmall));
    expect_thumbnail(make_thumbnail(dir / "MVI_1.MOV", 128), 128, 96, kSmall);
  }
}

// Each case must fail with some message; size 0 and kMaxThumbnailSize + 1 are refused by the size
// check before the file is read.
TEST(MakeThumbnail, SaysWhenAFileHoldsNoPicture) {
  struct Case {
    const char* name;
    const char* file_name;
    std::string content;
    int size;
  } cases[] = {
      {"text named as a JPEG", "note.jpg", "just some text", 256},
      {"JPEG cut after its header", "cut.jpg", jpeg_of(64, 64, kMain).substr(0, 200), 256},
      {"text named as a RAW", "note.cr2", "II*\0 nothing more", 256},
      {"text named as a HEIC", "note.heic", "....ftypheic", 256},
      {"text named as a video", "note.mp4", "not a movie at all", 256},
      {"a sidecar", "IMG_1.xmp", "<x:xmpmeta/>", 256},
      {"an empty JPEG", "empty.jpg", "", 256},
      {"size zero", "plain.jpg", jpeg_of(64, 64, kMain), 0},
      {"size beyond the largest", "plain.jpg", jpeg_of(64, 64, kMain), kMaxThumbnailSize + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / c.file_name, c.content);
    const Result<std::string> thumbnail = make_thumbnail(dir / c.file_name, c.size);
    ASSERT_FALSE(thumbnail);
    EXPECT_FALSE(thumbnail.error().empty());
  }
}

TEST(WorkerThumbnail, IsMadeInTheWorkerProcess) {
  TempDir dir;
  write_file(dir / "IMG_1.JPG", jpeg_of(640, 480, kMain));
  add_exif(dir / "IMG_1.JPG", 6, jpeg_of(160, 120, kSmall));
  MetadataWorker worker;
  const Result<std::string> thumbnail = worker.thumbnail(dir / "IMG_1.JPG", 100, fs::file_size(dir / "IMG_1.JPG"));
  ASSERT_TRUE(thumbnail) << thumbnail.error();
  // A process id different from this one shows the thumbnail was made in another process.
  EXPECT_NE(worker.process_id(), -1);
  EXPECT_NE(worker.process_id(), ::getpid());
  EXPECT_EQ(*thumbnail, make_thumbnail(dir / "IMG_1.JPG", 100).value_or(""));

  write_file(dir / "note.jpg", "just some text");
  const Result<std::string> none = worker.thumbnail(dir / "note.jpg", 100, 14);
  ASSERT_FALSE(none);
  // The worker passes make_thumbnail's error words back unchanged.
  EXPECT_EQ(none.error(), "no picture in this file");
}

TEST(WorkerThumbnail, AFileThatNeverEndsIsCutOffAndTheNextIsServed) {
  // A FIFO named as a photo: opening it waits for a writer that never comes.
  TempDir dir;
  // Opening a FIFO for reading blocks until a writer opens it, and none ever does.
  ASSERT_EQ(::mkfifo((dir / "stuck.jpg").c_str(), 0600), 0);
  write_file(dir / "IMG_1.jpg", jpeg_of(640, 480, kMain));
  MetadataWorkerOptions options;
  options.deadline = std::chrono::milliseconds(300);
  MetadataWorker worker(options);
  const Result<std::string> stuck = worker.thumbnail(dir / "stuck.jpg", 100, 0);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), "making its thumbnail took longer than 300 ms");
  // A process id of -1 after the deadline shows the worker process is no longer running.
  EXPECT_EQ(worker.process_id(), -1);
  // The next request must still get its thumbnail after the stuck one was cut off.
  const Result<std::string> next = worker.thumbnail(dir / "IMG_1.jpg", 100, fs::file_size(dir / "IMG_1.jpg"));
  ASSERT_TRUE(next) << next.error();
}

}  // namespace
}  // namespace pictavor
