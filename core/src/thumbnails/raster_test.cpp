/*
 * Tests the raster functions and choose_picture on small made-up pictures. grid stores a letter
 * per pixel so that oriented's moves read back as strings, and single-color pictures let
 * fit_within and decode_jpeg be checked by size, with pixel values allowed a small drift for
 * averaging and JPEG loss. The last table pins how choose_picture ranks candidate sizes.
 */
#include "thumbnails/raster.h"

#include <gtest/gtest.h>

#include <string>

#include "thumbnails/thumbnail.h"

namespace pictavor {
namespace {

// One byte per pixel is enough to follow where each pixel goes: each is written as three
// equal bytes and read back by its first.
RgbImage grid(int width, int height, std::string_view letters) {
  // letters must hold exactly width*height letters; nothing checks it.
  RgbImage image{width, height, {}};
  for (const char letter : letters) image.pixels.insert(image.pixels.end(), 3, static_cast<std::uint8_t>(letter));
  return image;
}

std::string letters_of(const RgbImage& image) {
  std::string letters;
  for (size_t i = 0; i < image.pixels.size(); i += 3) letters.push_back(static_cast<char>(image.pixels[i]));
  return letters;
}

// Orientations 0 and 9 are out of range and must leave the stored picture unchanged.
TEST(Oriented, ShowsEachExifOrientationUpright) {
  // Stored:  a b c
  //          d e f
  struct Case {
    int orientation;
    int width;
    int height;
    std::string_view seen;  // rows top to bottom
  } cases[] = {
      {1, 3, 2, "abcdef"}, {2, 3, 2, "cbafed"}, {3, 3, 2, "fedcba"}, {4, 3, 2, "defabc"},
      {5, 2, 3, "adbecf"}, {6, 2, 3, "daebfc"}, {7, 2, 3, "fcebda"}, {8, 2, 3, "cfbead"},
      {0, 3, 2, "abcdef"}, {9, 3, 2, "abcdef"},
  };
  const RgbImage stored = grid(3, 2, "abcdef");
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    const RgbImage seen = oriented(stored, c.orientation);
    EXPECT_EQ(seen.width, c.width);
    EXPECT_EQ(seen.height, c.height);
    EXPECT_EQ(letters_of(seen), c.seen);
  }
}

// {4000, 10, 100} checks the short side is raised from 0 to 1 pixel. The middle byte stays near
// 200 because averaging a single color keeps it.
TEST(FitWithin, KeepsTheAspectAndNeverEnlarges) {
  struct Case {
    int width;
    int height;
    int size;
    int fitted_width;
    int fitted_height;
  } cases[] = {
      {640, 480, 256, 256, 192}, {480, 640, 256, 192, 256}, {100, 50, 256, 100, 50},
      {4000, 10, 100, 100, 1},   {300, 300, 128, 128, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " + std::to_string(c.size));
    RgbImage image{c.width, c.height, std::vector<std::uint8_t>(static_cast<size_t>(c.width) * c.height * 3, 200)};
    const Result<RgbImage> fitted = fit_within(image, c.size);
    ASSERT_TRUE(fitted) << fitted.error();
    EXPECT_EQ(fitted->width, c.fitted_width);
    EXPECT_EQ(fitted->height, c.fitted_height);
    ASSERT_EQ(fitted->pixels.size(), static_cast<size_t>(c.fitted_width) * c.fitted_height * 3);
    EXPECT_NEAR(fitted->pixels[fitted->pixels.size() / 2], 200, 2);
  }
}

// An 800x600 source: at_least 100 gives 1/8 (100x75), 101 gives 1/4 (200x150), 256 gives 3/8
// (300x225), and 800 needs full size. 5000 is reached by no reduction, so the full size is used.
TEST(DecodeJpeg, DecodesAtTheSmallestScaleStillAtLeastTheWantedSize) {
  RgbImage image{800, 600, std::vector<std::uint8_t>(800 * 600 * 3, 90)};
  const Result<std::string> jpeg = encode_jpeg(image, 90);
  ASSERT_TRUE(jpeg) << jpeg.error();
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(jpeg->data()), jpeg->size());
  struct Case {
    int at_least;
    int width;
    int height;
  } cases[] = {{100, 100, 75}, {101, 200, 150}, {256, 300, 225}, {800, 800, 600}, {5000, 800, 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE("at least " + std::to_string(c.at_least));
    const Result<RgbImage> decoded = decode_jpeg(bytes, c.at_least);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    EXPECT_NEAR(decoded->pixels[0], 90, 3);
  }
}

// Empty bytes, and a JPEG start marker followed by junk, must both be refused.
TEST(DecodeJpeg, RefusesWhatIsNoJpeg) {
  for (const std::string_view bytes : {std::string_view(""), std::string_view("\xFF\xD8\xFF\xE0 not a jpeg"),
                                       std::string_view("plain text")}) {
    SCOPED_TRACE(std::string(bytes));
    EXPECT_FALSE(decode_jpeg(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 64));
  }
}

// Expected: the index of the smallest candidate whose long side reaches size, else the largest. A
// 0x0 size counts as smallest, ties go to the earlier index, and an empty list gives nullopt.
TEST(ChoosePicture, TakesTheSmallestBigEnoughElseTheLargest) {
  struct Case {
    const char* name;
    std::vector<PictureCandidate> candidates;
    int size;
    std::optional<std::size_t> chosen;
  } cases[] = {
      {"none", {}, 256, std::nullopt},
      {"thumbnail too small, preview big enough", {{160, 120}, {1620, 1080}, {6000, 4000}}, 256, 1},
      {"thumbnail big enough", {{160, 120}, {1620, 1080}}, 160, 0},
      {"portrait counts by its long side", {{120, 160}, {1080, 1620}}, 150, 0},
      {"all too small: the largest", {{160, 120}, {320, 240}, {200, 150}}, 1024, 1},
      {"unknown size counts as smallest", {{0, 0}, {640, 480}}, 256, 1},
      {"ties go to the first", {{640, 480}, {480, 640}}, 256, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_picture(c.candidates, c.size), c.chosen);
  }
}

}  // namespace
}  // namespace pictavor
