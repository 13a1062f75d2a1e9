/*
 * Runs Exiv2's TIFF reader through CardExiv2Io on synthetic files built with TiffBuilder. The
 * central check is that the tags found through the partial map equal those an ordinary
 * Exiv2::FileIo finds in the whole file, while bytes_read() shows that the previews and the sensor
 * hole were never fetched. Further cases check that only the head of a huge value is read, that a
 * crafted table with thousands of large values stays within a bound, and that a non-TIFF file is
 * mapped whole and otherwise reads, seeks and refuses writes as a file does.
 */
#include "card_io/exiv2_card_io.h"

#include <gtest/gtest.h>

#include <map>

#include "card_io/card_fixtures.h"
#include "testing/temp_dir.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TiffBuilder;

// Standard TIFF, EXIF and GPS tag numbers used to build the fixtures.
constexpr std::uint16_t kMake = 271, kModel = 272, kOrientation = 274, kDateTime = 306, kSubIfds = 330;
constexpr std::uint16_t kJpegOffset = 513, kJpegLength = 514, kExifIfd = 34665, kGpsIfd = 34853;
constexpr std::uint16_t kDateTimeOriginal = 36867, kMakerNote = 37500, kLensModel = 42036;
constexpr std::uint16_t kGpsLatitudeRef = 1, kCompression = 259, kNewSubfileType = 254;

// Starts with an SOI and a DQT marker and ends with EOI, exactly `size` bytes in all (4 + size - 6
// + 2), so size must be at least 6.
std::string jpeg_like(size_t size) {
  std::string bytes = "\xFF\xD8\xFF\xDB";
  bytes += testing::pattern(size - 6, 11);
  return bytes + "\xFF\xD9";
}

// Every tag Exiv2 finds, as text.
std::map<std::string, std::string> tags_of(Exiv2::Image& image) {
  // readMetadata is what drives the io's mmap and reads; the map's contents decide which tags
  // appear.
  image.readMetadata();
  std::map<std::string, std::string> tags;
  for (const Exiv2::Exifdatum& datum : image.exifData()) tags[datum.key()] = datum.toString();
  return tags;
}

// The camera file most tests use: IFD0 with texts, an EXIF IFD, a GPS IFD, a SubIFD with
// a large JPEG preview, IFD1 with a small one, a maker note, and `sensor_bytes` of sensor
// data left a hole at the end.
void write_raw(const fs::path& path, std::uint64_t sensor_bytes, size_t maker_note_bytes) {
  TiffBuilder tiff;
  // ifd0 is made first, so the header points at it; the others are reached only through links.
  const size_t ifd0 = tiff.ifd(), exif = tiff.ifd(), gps = tiff.ifd(), sub = tiff.ifd(), ifd1 = tiff.ifd();
  const size_t preview = tiff.area(jpeg_like(900 * 1024)), thumbnail = tiff.area(jpeg_like(9000));
  const size_t sensor = tiff.hole(sensor_bytes);
  tiff.number(ifd0, kNewSubfileType, 4, 0);
  tiff.text(ifd0, kMake, "NIKON CORPORATION");
  tiff.text(ifd0, kModel, "NIKON Z 6");
  tiff.number(ifd0, kOrientation, 3, 6);
  tiff.text(ifd0, kDateTime, "2024:07:14 08:00:01");
  // The sensor hole is linked through the strip tags, and IFD0 has no compression 6 or 7, so
  // tiff_layout does not list it as a data area.
  tiff.link_area(ifd0, 273, 279, sensor);
  tiff.link_ifd(ifd0, kSubIfds, sub);
  tiff.link_ifd(ifd0, kExifIfd, exif);
  tiff.link_ifd(ifd0, kGpsIfd, gps);
  tiff.text(exif, kDateTimeOriginal, "2024:07:14 08:00:00");
  tiff.text(exif, kLensModel, "NIKKOR Z 24-70mm f/4 S");
  tiff.blob(exif, kMakerNote, testing::pattern(maker_note_bytes, 5));
  tiff.text(gps, kGpsLatitudeRef, "N");
  tiff.number(sub, kNewSubfileType, 4, 1);
  tiff.number(sub, kCompression, 3, 6);
  tiff.link_area(sub, kJpegOffset, kJpegLength, preview);
  tiff.number(ifd1, kCompression, 3, 6);
  tiff.link_area(ifd1, kJpegOffset, kJpegLength, thumbnail);
  // IFD1 is reached only through IFD0's next link.
  tiff.next(ifd0, ifd1);
  tiff.write(path);
}

// Exiv2 takes ownership of `io` through the AutoPtr, so callers must not delete it.
Exiv2::Image::AutoPtr tiff_image(Exiv2::BasicIo* io) {
  Exiv2::BasicIo::AutoPtr owned(io);
  return Exiv2::newTiffInstance(owned, false);
}

TEST(CardExiv2Io, Exiv2FindsTheSameTagsAsInTheWholeFileReadingOnlyTheStructure) {
  struct Case {
    const char* name;
    std::uint64_t sensor_bytes;
    size_t maker_note_bytes;
  } cases[] = {
      {"a 20 MB RAW", 20'000'000, 3000},
      {"a large maker note, read whole", 1000, 200 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_raw(dir / "DSC_1.NEF", c.sensor_bytes, c.maker_note_bytes);
    // The reference: the same file read whole through Exiv2's own FileIo.
    const auto whole = tags_of(*tiff_image(new Exiv2::FileIo((dir / "DSC_1.NEF").native())));
    ASSERT_EQ(whole.at("Exif.Photo.LensModel"), "NIKKOR Z 24-70mm f/4 S");
    ASSERT_EQ(whole.at("Exif.GPSInfo.GPSLatitudeRef"), "N");

    Result<CardFile> file = CardFile::open(dir / "DSC_1.NEF");
    ASSERT_TRUE(file) << file.error();
    // Allocated with new because the image takes ownership; the raw pointer stays usable while
    // `image` lives.
    auto* io = new CardExiv2Io(*file, DataAreaHeads::skipped);
    const Exiv2::Image::AutoPtr image = tiff_image(io);
    EXPECT_EQ(tags_of(*image), whole);
    // The structure, its values and the first block: never the previews or the sensor data.
    EXPECT_LT(file->bytes_read(), 32 * 1024 + c.maker_note_bytes);
    ASSERT_TRUE(io->layout());
    // Only the two JPEG offset/length pairs qualify.
    EXPECT_EQ(io->layout()->data_areas.size(), 2u) << "the two previews; the sensor data is no JPEG";
  }
}

TEST(CardExiv2Io, OnlyTheFirstBytesOfAHugeValueAreRead) {
  TempDir dir;
  TiffBuilder tiff;
  const size_t ifd0 = tiff.ifd();
  const std::string blob = jpeg_like(3 * 1024 * 1024);
  tiff.text(ifd0, kMake, "Panasonic");
  tiff.blob(ifd0, 0x2E, blob);
  // A self-link; the walk's set of seen offsets stops a second visit, so the loop ends.
  tiff.next(ifd0, ifd0);  // a loop: each IFD is visited once
  tiff.write(dir / "P1.RW2");

  Result<CardFile> file = CardFile::open(dir / "P1.RW2");
  ASSERT_TRUE(file) << file.error();
  CardExiv2Io io(*file, DataAreaHeads::skipped);
  const Exiv2::byte* map = io.mmap();
  ASSERT_TRUE(io.layout());
  // The text "Panasonic" plus its NUL is 10 bytes, more than fits in an entry, so it gets a range
  // of its own.
  ASSERT_EQ(io.layout()->structure.size(), 4u) << "header, IFD, the text, the blob's head";
  const ByteRange head = io.layout()->structure.back();
  EXPECT_EQ(head.length, kValueHeadBytes);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(map + head.offset), head.length), blob.substr(0, head.length));
  // The map is anonymous memory, so bytes that were never copied in read as zeros.
  EXPECT_EQ(map[head.offset + head.length], 0) << "the rest is not read";
  EXPECT_LT(file->bytes_read(), 2 * kValueHeadBytes);
}

TEST(CardExiv2Io, ACraftedTableCannotMakeItReadGigabytes) {
  // 4,000 entries, each a 200 KB value over the same bytes: 800 MB if each were read.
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
  u32(8);
  u16(4000);
  for (std::uint32_t i = 0; i < 4000; ++i) {
    u16(0x9000 + i);
    u16(7);
    u32(200'000);
    u32(8);
  }
  u32(0);
  // Padding makes each 200000-byte value at offset 8 lie inside the file, so add() does not clamp
  // it away.
  bytes.resize(300'000, 'x');
  TempDir dir;
  testing::write_file(dir / "crafted.tif", bytes);
  Result<CardFile> file = CardFile::open(dir / "crafted.tif");
  ASSERT_TRUE(file) << file.error();
  CardExiv2Io io(*file, DataAreaHeads::skipped);
  io.mmap();
  ASSERT_TRUE(io.layout());
  std::uint64_t structure_bytes = 0;
  for (const ByteRange& range : io.layout()->structure) structure_bytes += range.length;
  // The structure's total stays under the walk's 4 MB cap, however many entries ask for more.
  EXPECT_LE(structure_bytes, 4u * 1024 * 1024);
  // This count includes the walk's own reads, not only the copies into the map.
  EXPECT_LT(file->bytes_read(), 8u * 1024 * 1024);
}

TEST(CardExiv2Io, AFileThatIsNotTiffIsMappedWhole) {
  TempDir dir;
  // "RIFF" fails the "II"/"MM" check, so tiff_layout returns nothing and mmap() reads the whole
  // file.
  const std::string content = "RIFF" + testing::pattern(100000, 2);
  testing::write_file(dir / "a.bin", content);
  Result<CardFile> file = CardFile::open(dir / "a.bin");
  ASSERT_TRUE(file) << file.error();
  CardExiv2Io io(*file, DataAreaHeads::skipped);
  const Exiv2::byte* map = io.mmap();
  EXPECT_FALSE(io.layout());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(map), content.size()), content);
  // Reads, seeks and end of file as on a file.
  ASSERT_EQ(io.seek(-4, Exiv2::BasicIo::end), 0);
  // The position is the size minus 4, so read(100) sizes its buffer to the 4 bytes left and sets
  // eof.
  const Exiv2::DataBuf tail = io.read(100);
  EXPECT_EQ(tail.size_, 4);
  EXPECT_TRUE(io.eof());
  EXPECT_EQ(io.getb(), EOF);
  // An offset of -1 from the start gives a negative target, which seek refuses with a nonzero
  // return.
  EXPECT_NE(io.seek(-1, Exiv2::BasicIo::beg), 0);
  EXPECT_EQ(io.write(reinterpret_cast<const Exiv2::byte*>("x"), 1), 0);
  EXPECT_THROW(io.mmap(true), Exiv2::AnyError);
}

}  // namespace
}  // namespace pictavor
