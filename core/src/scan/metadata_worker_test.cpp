#include "scan/metadata_worker.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <ostream>
#include <thread>

#include "scan/hostile_fixtures.h"
#include "scan/scan_fixtures.h"

namespace pictavor {

void PrintTo(const WorkerAnswer& answer, std::ostream* out) {
  if (answer.metadata) {
    const LocalDateTime& at = answer.metadata->taken_at;
    *out << "metadata " << at.year << '-' << at.month << '-' << at.day << ' ' << at.hour << ':' << at.minute << ':'
         << at.second << '.' << at.nanosecond << " make " << answer.metadata->make.value_or("-") << " model "
         << answer.metadata->model.value_or("-") << " lens " << answer.metadata->lens.value_or("-");
  } else {
    *out << "no metadata";
  }
  *out << ", failure " << answer.failure.value_or("-");
}

namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Whether the process has ended and waits to be reaped.
bool is_zombie(pid_t process) {
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t name_end = line.rfind(')');
  return name_end != std::string::npos && line.size() > name_end + 2 && line[name_end + 2] == 'Z';
}

TEST(MetadataWorker, AnswersWithWhatTheReadersFind) {
  TempDir dir;
  testing::write_jpeg(dir / "IMG.JPG", {{"Exif.Photo.DateTimeOriginal", "2024:07:14 18:32:05"},
                                       {"Exif.Photo.SubSecTimeOriginal", "042"},
                                       {"Exif.Image.Make", "Canon"},
                                       {"Exif.Image.Model", "Canon EOS R5"},
                                       {"Exif.Photo.LensModel", "RF24-70mm F2.8 L IS USM"}});
  testing::TiffFile raw;
  raw.ifd0 = {testing::tiff_text(271, "NIKON CORPORATION"), testing::tiff_text(306, "2023:01:02 03:04:05")};
  write_file(dir / "DSC.NEF", testing::build_tiff(raw));
  write_file(dir / "text.jpg", "just text");
  MetadataWorker worker;
  struct Case {
    const char* name;
    WorkerAnswer expected;
  } cases[] = {
      {"IMG.JPG",
       {CaptureMetadata{"Canon", "Canon EOS R5", "RF24-70mm F2.8 L IS USM", {2024, 7, 14, 18, 32, 5, 42000000, 3}},
        std::nullopt}},
      {"DSC.NEF", {CaptureMetadata{"NIKON CORPORATION", {}, {}, {2023, 1, 2, 3, 4, 5}}, std::nullopt}},
      {"text.jpg", {}},
      {"missing.jpg", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(worker.read(dir / c.name, MetadataSource::Image, 0), c.expected);
  }
}

// Under a photo name these bytes once reached Exiv2's RIFF, QuickTime and XMP readers, which
// spun forever, ran for many seconds or read the whole file. Now each is no metadata at once,
// and not a failure: the JPEG reader takes one look and refuses it.
TEST(MetadataWorker, APhotoNameOnlyMeetsItsOwnReader) {
  TempDir dir;
  write_file(dir / "avi.JPG", testing::avi_head());
  write_file(dir / "quicktime.JPG", testing::damaged_quicktime());
  write_file(dir / "packet.jpg", testing::xpacket_head());
  // Sparse: 256 MiB that an XMP reader taking it whole would hold several times over,
  // above the budget below.
  std::filesystem::resize_file(dir / "packet.jpg", std::uint64_t{256} << 20);
  write_file(dir / "avi.HEIC", testing::avi_head());
  MetadataWorker worker(MetadataWorkerOptions{.command = {}, .deadline = 3s, .memory_budget = std::uint64_t{64} << 20});
  for (const char* name : {"avi.JPG", "quicktime.JPG", "packet.jpg", "avi.HEIC"}) {
    SCOPED_TRACE(name);
    const auto start = Clock::now();
    EXPECT_EQ(worker.read(dir / name, MetadataSource::Image, std::filesystem::file_size(dir / name)), WorkerAnswer{});
    EXPECT_LT(since(start), 1500ms);
  }
}

TEST(MetadataWorker, ABoxTreeThatOutgrowsTheBudgetEndsTheReadNotTheMachine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "no address-space limit under AddressSanitizer";
#endif
  TempDir dir;
  write_file(dir / "nested.HEIC", testing::nested_ipco_boxes(20000));
  testing::write_jpeg(dir / "good.jpg", {{"Exif.Photo.DateTimeOriginal", "2024:07:14 18:32:05"}});
  MetadataWorker worker(MetadataWorkerOptions{.command = {}, .deadline = 20s, .memory_budget = std::uint64_t{256} << 20});
  const auto start = Clock::now();
  const WorkerAnswer answer = worker.read(dir / "nested.HEIC", MetadataSource::Image, 160008);
  EXPECT_LT(since(start), 10s);
  EXPECT_EQ(answer.metadata, std::nullopt);
  EXPECT_EQ(answer.failure, "reading its metadata needed more than 256 MiB of memory");
  // The next file is read by a fresh worker.
  EXPECT_TRUE(worker.read(dir / "good.jpg", MetadataSource::Image, 0).metadata.has_value());
}

// A FIFO in a file's place blocks the reader's open until a writer comes: the worker is
// then stuck mid-file, as with a reader that never returns.
TEST(MetadataWorker, AWorkerStuckOrKilledMidFileIsReplacedForTheNextFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "stuck.jpg").c_str(), 0600), 0);
  testing::write_jpeg(dir / "good.jpg", {{"Exif.Photo.DateTimeOriginal", "2024:07:14 18:32:05"}});
  const CaptureMetadata good{{}, {}, {}, {2024, 7, 14, 18, 32, 5}};
  struct Case {
    const char* label;
    std::chrono::milliseconds deadline;
    bool killed;
    std::string failure;
    std::chrono::milliseconds at_least;
  } cases[] = {
      {"overruns the deadline", 700ms, false, "reading its metadata took longer than 700 ms", 700ms},
      {"killed while reading", 20s, true, "the metadata reader stopped on signal 9 (Killed)", 200ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MetadataWorker worker(MetadataWorkerOptions{.command = {}, .deadline = c.deadline});
    ASSERT_EQ(worker.read(dir / "good.jpg", MetadataSource::Image, 0).metadata, good);
    const pid_t first = worker.process_id();
    ASSERT_GT(first, 0);
    std::thread killer;
    if (c.killed) {
      killer = std::thread([first] {
        std::this_thread::sleep_for(200ms);
        ::kill(first, SIGKILL);
      });
    }
    const auto start = Clock::now();
    const WorkerAnswer stuck = worker.read(dir / "stuck.jpg", MetadataSource::Image, 0);
    const auto took = since(start);
    if (killer.joinable()) killer.join();
    EXPECT_EQ(stuck, (WorkerAnswer{std::nullopt, c.failure}));
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.at_least + 3s);
    EXPECT_EQ(worker.process_id(), -1);
    EXPECT_EQ(::kill(first, 0), -1) << "the old worker is gone and reaped";

    EXPECT_EQ(worker.read(dir / "good.jpg", MetadataSource::Image, 0), (WorkerAnswer{good, std::nullopt}));
    EXPECT_NE(worker.process_id(), first);
  }
}

// Requests go ahead of the answers: the ones behind a file that stops the worker are lost
// with it and must reach the next worker, each with a deadline of its own.
TEST(MetadataWorker, FilesQueuedBehindAFailureAreReadByTheNextWorker) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "stuck.jpg").c_str(), 0600), 0);
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
    testing::write_jpeg(dir / name, {{"Exif.Photo.DateTimeOriginal", "2024:07:14 18:32:05"},
                                     {"Exif.Image.Model", name}});
  const auto found = [](const char* model) {
    return WorkerAnswer{CaptureMetadata{{}, model, {}, {2024, 7, 14, 18, 32, 5}}, std::nullopt};
  };
  const std::string paths[] = {(dir / "a.jpg").native(), (dir / "stuck.jpg").native(), (dir / "b.jpg").native(),
                               (dir / "stuck.jpg").native(), (dir / "c.jpg").native()};
  std::vector<WorkerRequest> requests;
  for (const std::string& path : paths) requests.push_back({path, MetadataSource::Image, 0});
  const WorkerAnswer overran{std::nullopt, "reading its metadata took longer than 600 ms"};
  const std::vector<WorkerAnswer> expected = {found("a.jpg"), overran, found("b.jpg"), overran, found("c.jpg")};

  MetadataWorker worker(MetadataWorkerOptions{.command = {}, .deadline = 600ms});
  std::vector<WorkerAnswer> answers;
  std::vector<size_t> order;
  const auto start = Clock::now();
  worker.read_each(requests, [&](size_t index, WorkerAnswer answer) {
    order.push_back(index);
    answers.push_back(std::move(answer));
  });
  EXPECT_LT(since(start), 4s);
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(answers, expected);

  // A worker that died while idle is no fault of the next file.
  const pid_t idle = worker.process_id();
  ASSERT_GT(idle, 0);
  ASSERT_EQ(::kill(idle, SIGKILL), 0);
  while (!is_zombie(idle)) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(worker.read(dir / "a.jpg", MetadataSource::Image, 0), found("a.jpg"));
}

// A long list is shared by several workers: the answers still come one per request, in
// order, on the calling thread, and a file that stops one worker costs only its own answer.
TEST(MetadataWorker, ALongListSharedBySeveralWorkersIsAnsweredInOrder) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "stuck.jpg").c_str(), 0600), 0);
  constexpr size_t kFiles = 120;
  // One stuck file in each worker's share (blocks of 16 dealt in turn).
  const std::set<size_t> stuck = {3, 20, 40};
  std::vector<std::string> paths;
  for (size_t i = 0; i < kFiles; ++i) {
    if (stuck.contains(i)) {
      paths.push_back((dir / "stuck.jpg").native());
      continue;
    }
    const std::string name = "p" + std::to_string(i) + ".jpg";
    testing::write_jpeg(dir / name, {{"Exif.Photo.DateTimeOriginal", "2024:07:14 18:32:05"}, {"Exif.Image.Model", name}});
    paths.push_back((dir / name).native());
  }
  std::vector<WorkerRequest> requests;
  for (const std::string& path : paths) requests.push_back({path, MetadataSource::Image, 0});

  MetadataWorker worker(MetadataWorkerOptions{.command = {}, .deadline = 1000ms, .lanes = 3});
  const std::thread::id caller = std::this_thread::get_id();
  size_t next = 0;
  const auto start = Clock::now();
  worker.read_each(requests, [&](size_t index, WorkerAnswer answer) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    ASSERT_EQ(index, next++);
    if (stuck.contains(index)) {
      EXPECT_EQ(answer, (WorkerAnswer{std::nullopt, "reading its metadata took longer than 1 s"}));
    } else {
      const std::string model = "p" + std::to_string(index) + ".jpg";
      EXPECT_EQ(answer, (WorkerAnswer{CaptureMetadata{{}, model, {}, {2024, 7, 14, 18, 32, 5}}, std::nullopt}));
    }
  });
  EXPECT_EQ(next, kFiles);
  // Three overruns of a second, one in each worker: waited out side by side, not in a row.
  EXPECT_LT(since(start), 2500ms);
}

TEST(MetadataWorker, AWorkerThatCannotStartIsSaidAndNotRetriedWithoutEnd) {
  TempDir dir;
  testing::write_jpeg(dir / "good.jpg", {{"Exif.Photo.DateTimeOriginal", "2024:07:14 18:32:05"}});
  struct Case {
    std::vector<std::string> command;
    std::string first_failure;
  } cases[] = {
      {{(dir / "no-such-program").native()},
       "the metadata reader could not be started: No such file or directory (os error 2)"},
      {{"/bin/true"}, "the metadata reader could not be started: it did not answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0]);
    MetadataWorker worker(MetadataWorkerOptions{.command = c.command, .deadline = 2s});
    const auto start = Clock::now();
    EXPECT_EQ(worker.read(dir / "good.jpg", MetadataSource::Image, 0), (WorkerAnswer{std::nullopt, c.first_failure}));
    worker.read(dir / "good.jpg", MetadataSource::Image, 0);
    worker.read(dir / "good.jpg", MetadataSource::Image, 0);
    EXPECT_EQ(worker.read(dir / "good.jpg", MetadataSource::Image, 0),
              (WorkerAnswer{std::nullopt, "the metadata reader could not be started"}));
    EXPECT_LT(since(start), 2s);
  }
}

}  // namespace
}  // namespace pictavor
