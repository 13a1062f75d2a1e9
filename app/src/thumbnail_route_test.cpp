/*
 * Checks how thumbnail paths are parsed and how the route answers them from end to end. The
 * fixture writes a small card folder in a temporary directory and keeps one plan of four leaders
 * in a shared PreviewPlans. `ask` turns the route's callback into a blocking answer through a
 * promise. The route tests cover a real thumbnail, each way of getting nothing, a plan pushed out
 * of the kept ones, and requests still queued when the route is destroyed.
 */
#include "thumbnail_route.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "testing/temp_dir.h"
#include "thumbnails/raster.h"

namespace pictavor {
namespace {

using testing::TempDir;
using testing::write_file;

// Each refused case shows one check. In "256.jpg/x.jpg" the file part keeps its slash, so once
// ".jpg" is removed, from_chars stops at the dot of "256.jpg/x" and the text is refused. 4096
// passes and 4097 fails, which pins kMaxThumbnailSize. 2^64 overflows the plan id.
TEST(ParseThumbnailPath, TakesOnlyPlanGroupAndSize) {
  struct Case {
    std::string_view path;
    std::optional<ThumbnailAddress> address;
  } cases[] = {
      {"thumbnails/1/0/256.jpg", ThumbnailAddress{1, 0, 256}},
      {"thumbnails/42/1999/4096.jpg", ThumbnailAddress{42, 1999, 4096}},
      {"thumbnails/0/0/256.jpg", std::nullopt},         // no plan has id 0
      {"thumbnails/1/0/0.jpg", std::nullopt},
      {"thumbnails/1/0/4097.jpg", std::nullopt},
      {"thumbnails/1/00/256.jpg", std::nullopt},
      {"thumbnails/1/-1/256.jpg", std::nullopt},
      {"thumbnails/1/+1/256.jpg", std::nullopt},
      {"thumbnails/1/0/256.png", std::nullopt},
      {"thumbnails/1/0/256", std::nullopt},
      {"thumbnails/1/0/256.jpg/x.jpg", std::nullopt},
      {"thumbnails/1/0/", std::nullopt},
      {"thumbnails/1/../../etc/passwd", std::nullopt},
      {"thumbnails//home/me/IMG_1.JPG", std::nullopt},
      {"thumbnails/18446744073709551616/0/256.jpg", std::nullopt},  // beyond 64 bits
      {"/thumbnails/1/0/256.jpg", std::nullopt},
      {"index.html", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(parse_thumbnail_path(c.path), c.address);
  }
}

class ThumbnailRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A uniform 320 by 240 picture, so a thumbnail keeps the 4:3 shape checked below.
    RgbImage picture{320, 240, std::vector<std::uint8_t>(320 * 240 * 3, 120)};
    write_file(dir_ / "DCIM/IMG_0001.JPG", encode_jpeg(picture, 90).value_or(""));
    write_file(dir_ / "DCIM/IMG_0002.JPG", "no picture here");
    // A RAW without a preview Exiv2 finds, and the camera's JPEG beside it.
    write_file(dir_ / "DCIM/DSC_0004.NEF", "II*\0 sensor data only");
    write_file(dir_ / "DCIM/DSC_0004.JPG", encode_jpeg(picture, 90).value_or(""));
    // The order of the leaders gives the group indexes: 0 is a real JPEG, 1 is a file that holds
    // no picture, 2 is a file never written, and 3 is the RAW whose JPEG sibling must serve.
    plan_id_ = plans_->begin();
    plans_->keep(plan_id_, {(dir_ / "DCIM/IMG_0001.JPG").native(), (dir_ / "DCIM/IMG_0002.JPG").native(),
                            (dir_ / "DCIM/IMG_0003.JPG").native(), (dir_ / "DCIM/DSC_0004.NEF").native()});
  }

  // Blocks until the route answers. A second set_value would throw, so this also relies on `done`
  // being called once.
  std::optional<std::string> ask(ThumbnailRoute& route, const std::string& path) {
    std::promise<std::optional<std::string>> answer;
    std::future<std::optional<std::string>> result = answer.get_future();
    route.request(path, [&answer](std::optional<std::string> jpeg) { answer.set_value(std::move(jpeg)); });
    return result.get();
  }

  TempDir dir_;
  std::shared_ptr<PreviewPlans> plans_ = std::make_shared<PreviewPlans>();
  std::uint64_t plan_id_ = 0;
};

TEST_F(ThumbnailRouteTest, AnswersTheLeadersThumbnailOrNothing) {
  ThumbnailRoute route(plans_);
  const std::string plan = "thumbnails/" + std::to_string(plan_id_) + "/";
  const std::optional<std::string> jpeg = ask(route, plan + "0/64.jpg");
  ASSERT_TRUE(jpeg);
  const Result<std::pair<int, int>> size =
      jpeg_dimensions(std::span(reinterpret_cast<const std::uint8_t*>(jpeg->data()), jpeg->size()));
  ASSERT_TRUE(size) << size.error();
  // On the 320 by 240 picture a size of 64 gives 64 by 48: the width takes the size and the height
  // keeps 4:3.
  EXPECT_EQ(*size, std::pair(64, 48));
  // The pair's picture comes from its JPEG when the RAW gives none.
  EXPECT_EQ(ask(route, plan + "3/64.jpg"), jpeg);

  // Each entry reaches a different empty answer: a picture that cannot be read, a missing file, a
  // group past the plan's end, an unknown plan, and a path the parser refuses before anything is
  // queued.
  struct Case {
    const char* name;
    std::string path;
  } nothing[] = {
      {"a leader without a picture", plan + "1/64.jpg"},
      {"a leader gone from the card", plan + "2/64.jpg"},
      {"no such group", plan + "4/64.jpg"},
      {"no such plan", "thumbnails/" + std::to_string(plan_id_ + 1) + "/0/64.jpg"},
      {"a path instead of an index", "thumbnails/" + (dir_ / "DCIM/IMG_0001.JPG").native()},
  };
  for (const Case& c : nothing) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask(route, c.path), std::nullopt);
  }
}

TEST_F(ThumbnailRouteTest, APlanNoLongerKeptIsNotServed) {
  ThumbnailRoute route(plans_);
  // Keeping kKept newer plans pushes the fixture's plan out, so leader_of finds nothing and the
  // worker is never asked.
  for (std::size_t i = 0; i < PreviewPlans::kKept; ++i) plans_->keep(plans_->begin(), {});
  EXPECT_EQ(ask(route, "thumbnails/" + std::to_string(plan_id_) + "/0/64.jpg"), std::nullopt);
}

// With one thread and forty requests, most are still queued when the route goes out of scope. The
// destructor must answer those with nothing while the thread finishes its current one.
TEST_F(ThumbnailRouteTest, AnswersEveryRequestOnceEvenWhenItEnds) {
  std::atomic<int> answered = 0;
  std::atomic<int> twice = 0;
  constexpr int kRequests = 40;
  {
    ThumbnailRoute route(plans_, {}, 1);
    for (int i = 0; i < kRequests; ++i) {
      // A flag for each request counts any second call in `twice`.
      auto once = std::make_shared<std::atomic<bool>>(false);
      route.request("thumbnails/" + std::to_string(plan_id_) + "/0/" + std::to_string(32 + i) + ".jpg",
                    [&, once](std::optional<std::string>) {
                      if (once->exchange(true)) ++twice;
                      ++answered;
                    });
    }
  }
  // The destructor joins the threads before it answers the requests left, so every call has
  // happened by this point.
  EXPECT_EQ(answered.load(), kRequests);
  EXPECT_EQ(twice.load(), 0);
}

}  // namespace
}  // namespace pictavor
