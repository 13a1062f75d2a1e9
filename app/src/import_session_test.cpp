// The import session: event order, the progress throttle, "busy", cancelling, and whole
// imports through the real engine.
#include "import_session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <future>
#include <nlohmann/json.hpp>

#include "fsops/platform.h"
#include "testing/temp_dir.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

// Tests the import session by starting sessions with start_import and cancel_import and reading
// the events they send to a RecordingSink. That sink stores each event under its lock and wakes
// anyone waiting once enough final events have arrived. FakeClock and FakeEngine replace the
// engine's steps and its clock, so the event order, throttling, "busy", cancelling and thrown
// exceptions come out the same on every run. RealImportTest runs default_import_engine on files in
// a temporary folder. Each session runs on its own detached thread, so a test must block in
// wait_for_end before it checks results or shared state.
struct Event {
  std::string name;
  std::string payload;
  bool operator==(const Event&) const = default;
};

// Lets gtest print an Event when an EXPECT_EQ on events fails.
std::ostream& operator<<(std::ostream& out, const Event& event) {
  return out << event.name << " " << event.payload;
}

// Records the events of sessions and lets a test wait for the final one.
class RecordingSink : public EventSink {
 public:
  // The callback runs before the event is stored or counted, without the sink's lock held. A
  // callback may therefore start or cancel sessions whose own events will need that lock.
  void emit(std::string_view event, std::string payload) override {
    if (on_event) on_event(event);
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
    // Final events from every session add to one count, so wait_for_end(2) returns only after two
    // sessions have each ended.
    if (event == kImportDone || event == kImportFailed) ++finished_;
    changed_.notify_all();
  }

  // The events once `sessions` sessions have sent their final event (ten seconds at most).
  std::vector<Event> wait_for_end(int sessions = 1) {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups. On timeout the expectation fails, but the
    // events recorded so far are still returned, so the test goes on with a partial list.
    EXPECT_TRUE(changed_.wait_for(lock, 10s, [&] { return finished_ >= sessions; })) << "no final event";
    return events_;
  }

  // Called on the session thread before an event is recorded.
  std::function<void(std::string_view)> on_event;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  int finished_ = 0;
};

// A clock that moves only when told to.
struct FakeClock {
  // The time sits behind a shared pointer so that every copy of this clock, and every function
  // clock() returns, reads and moves the same instant. The throttle's first last-emission time is
  // one second before this start.
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point() + 1h);
  void advance(std::chrono::milliseconds step) const { *now += step; }
  MonotonicClock clock() const {
    // Captures a copy of the pointer, not of the time, so advance() on any copy is seen here.
    return [now = now] { return *now; };
  }
};

// Bytes are ten per file and the current path names the done count: progress(1, 3) gives 10 of 30
// bytes and "/Card/IMG_1.JPG".
ImportProgress progress(std::uint64_t done, std::uint64_t total) {
  return ImportProgress{.done_files = done, .total_files = total, .done_bytes = done * 10, .total_bytes = total * 10,
                        .current = "/Card/IMG_" + std::to_string(done) + ".JPG"};
}

// The construction time T makes the last emission T minus 1 s, so the first report at T passes.
// The cases share one throttle and one clock, so each advance adds to the last. Trace: +10 ms and
// +79 ms are under 80 ms; +80 ms passes and resets; the next +1 ms fails. 3 of 3 then passes
// however soon, and passes again. After -500 ms, now is before the last emission, so 2 of 3 fails
// while 0 of 0 counts as all done.
TEST(ProgressThrottle, EmitsTheFirstReportThenOnePer80MillisecondsAndAlwaysTheLast) {
  FakeClock time;
  ProgressThrottle throttle(time.clock());
  struct Case {
    const char* name;
    int advance_ms;
    std::uint64_t done;
    std::uint64_t total;
    bool emitted;
  } cases[] = {
      {"the first report at once", 0, 0, 3, true},
      {"10 ms later", 10, 0, 3, false},
      {"79 ms after the last emission", 69, 1, 3, false},
      {"80 ms after it", 1, 1, 3, true},
      {"1 ms later", 1, 2, 3, false},
      {"all files done, however soon", 1, 3, 3, true},
      {"all done again", 0, 3, 3, true},
      {"clock gone backwards", -500, 2, 3, false},
      {"nothing to do: 0 of 0 is all done", 0, 0, 0, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    time.advance(std::chrono::milliseconds(test.advance_ms));
    EXPECT_EQ(throttle.admit(progress(test.done, test.total)), test.emitted);
  }
}

// An engine whose steps are the test's: a plan of `total` files, a run that reports at the
// given clock steps, and a summary that counts copied files.
struct FakeEngine {
  FakeClock time;
  std::uint64_t total = 2;
  // Each step is added to the clock before its report goes to the progress callback, so the
  // session's throttle judges the report at the moved time.
  std::vector<std::pair<std::chrono::milliseconds, ImportProgress>> reports;
  // Runs on the session thread at the start of plan; a test can block here to keep a session
  // running.
  std::function<void()> before_plan;

  ImportEngine engine() const {
    return ImportEngine{
        .plan = [total = total, before_plan = before_plan](const Config& config) -> std::expected<ImportPlan, ScanError> {
          if (before_plan) before_plan();
          // A Config with no source gives a NoSource error, which the session sends as the payload
          // "no source".
          if (!config.source) {
            ScanError error;
            error.kind = ScanError::Kind::NoSource;
            return std::unexpected(error);
          }
          ImportPlan plan;
          plan.total_files = total;
          return plan;
        },
        .run = [time = time, reports = reports](const Config&, ImportPlan plan, const CancelFlag& cancel,
                                                const ProgressCallback& report) {
          for (const auto& [step, record] : reports) {
            time.advance(step);
            report(record);
          }
          RunResult result;
          // The flag is read once, after all reports, so a cancel made at any point before the run
          // ends shows up in the summary.
          result.cancelled = cancel.load(std::memory_order_relaxed);
          // One action per planned file, so the summary reports every planned file as copied.
          result.actions.resize(plan.total_files);
          return result;
        },
        .summarize = [](const RunResult& result, const Config& config) {
          ImportSummary summary;
          summary.copied = result.actions.size();
          summary.cancelled = result.cancelled;
          // An empty folder when the config names no destination.
          summary.folder = config.destination.value_or("");
          return summary;
        },
        .clock = time.clock(),
    };
  }
};

Config with_source() {
  Config config;
  config.source = "/Card";
  config.destination = "/Lib";
  return config;
}

class ImportSessionTest : public ::testing::Test {
 protected:
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

TEST_F(ImportSessionTest, ReportsScanningThrottledProgressAndTheSummary) {
  FakeEngine fake;
  // Trace through the throttle: 0 of 2 at +0 ms is the first and passes. 0 of 2 at +30 ms is
  // dropped. 1 of 2 at +90 ms since the last emission passes. 2 of 2 five ms later is all done and
  // passes. That gives three progress events.
  fake.reports = {{0ms, progress(0, 2)}, {30ms, progress(0, 2)}, {60ms, progress(1, 2)}, {5ms, progress(2, 2)}};
  ASSERT_TRUE(start_import(state_, with_source(), sink_, fake.engine()));

  ImportSummary summary;
  summary.copied = 2;
  summary.folder = "/Lib";
  const std::vector<Event> expected = {
      {"import-scanning", "null"},
      {"import-progress", progress_to_json(progress(0, 2))},
      {"import-progress", progress_to_json(progress(1, 2))},
      {"import-progress", progress_to_json(progress(2, 2))},
      {"import-done", summary_to_json(summary)},
  };
  EXPECT_EQ(sink_->wait_for_end(), expected);
  // The session clears the slot before its final event, so it is already empty when wait_for_end
  // returns.
  EXPECT_EQ(state_->running, nullptr);
}

TEST_F(ImportSessionTest, PlanFailureIsReportedOnceAsImportFailed) {
  FakeEngine fake;
  // An empty Config has no source, so the plan fails. This fake engine has no roots check.
  ASSERT_TRUE(start_import(state_, Config(), sink_, fake.engine()));
  const std::vector<Event> expected = {{"import-scanning", "null"}, {"import-failed", "\"no source\""}};
  EXPECT_EQ(sink_->wait_for_end(), expected);
}

TEST_F(ImportSessionTest, SecondStartIsBusyAndLeavesTheRunningSessionAlone) {
  std::promise<void> release;
  FakeEngine fake;
  // The plan waits on a shared future, so the first session stays running until release is set.
  fake.before_plan = [gate = release.get_future().share()] { gate.wait(); };
  ASSERT_TRUE(start_import(state_, with_source(), sink_, fake.engine()));
  const auto flag = state_->running;
  ASSERT_NE(flag, nullptr);

  EXPECT_EQ(start_import(state_, with_source(), sink_, fake.engine()), std::unexpected(std::string("busy")));
  EXPECT_EQ(state_->running, flag);
  // The refused start leaves the running session's cancel flag untouched.
  EXPECT_FALSE(flag->load());

  release.set_value();
  const auto events = sink_->wait_for_end();
  // Only scanning and done arrive, because a FakeEngine with no reports sends no progress.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events.back().name, "import-done");
  EXPECT_NE(events.back().payload.find("\"cancelled\":false"), std::string::npos) << events.back().payload;
}

TEST_F(ImportSessionTest, IsIdleBeforeItsFinalEvent) {
  FakeEngine fake;
  bool tried = false;
  Result<void> restarted;
  // Runs on the first session's thread just before its import-done is stored. By then the slot is
  // already empty, so this start must succeed. The second session has no source and ends with
  // import-failed. The tried flag keeps the restart to one.
  sink_->on_event = [&, engine = fake.engine()](std::string_view event) {
    if (event != kImportDone || tried) return;
    tried = true;
    restarted = start_import(state_, Config(), sink_, engine);
  };
  ASSERT_TRUE(start_import(state_, with_source(), sink_, fake.engine()));
  const auto events = sink_->wait_for_end(2);
  EXPECT_TRUE(tried);
  EXPECT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(events.back(), (Event{"import-failed", "\"no source\""}));
}

TEST_F(ImportSessionTest, CancelReachesTheRunAndTheImportStillEndsWithDone) {
  FakeEngine fake;
  sink_->on_event = [&](std::string_view event) {
    // Cancelling when scanning is announced sets the flag before the plan is made. The fake run
    // reads it at its end, and the session still ends with import-done.
    if (event == kImportScanning) cancel_import(*state_);
  };
  ASSERT_TRUE(start_import(state_, with_source(), sink_, fake.engine()));
  const auto events = sink_->wait_for_end();
  EXPECT_EQ(events.back().name, "import-done");
  EXPECT_NE(events.back().payload.find("\"cancelled\":true"), std::string::npos) << events.back().payload;
}

TEST_F(ImportSessionTest, CancelWithoutASessionDoesNothing) {
  // No session is running, so there is no flag to set and the slot stays empty.
  cancel_import(*state_);
  EXPECT_EQ(state_->running, nullptr);
}

TEST_F(ImportSessionTest, AnEngineThatThrowsStillEndsTheSession) {
  ImportEngine engine = FakeEngine().engine();
  // The exception is caught by the session, which turns it into "internal error: " plus what(),
  // then clears the slot and still sends its final event.
  engine.plan = [](const Config&) -> std::expected<ImportPlan, ScanError> { throw std::runtime_error("boom"); };
  ASSERT_TRUE(start_import(state_, with_source(), sink_, engine));
  const std::vector<Event> expected = {{"import-scanning", "null"}, {"import-failed", "\"internal error: boom\""}};
  EXPECT_EQ(sink_->wait_for_end(), expected);
  EXPECT_EQ(state_->running, nullptr);
}

// Whole imports through plan_import, run_import and build_summary.
class RealImportTest : public ImportSessionTest {
 protected:
  Config config() const {
    Config config;
    config.source = (temp_ / "Card").string();
    config.destination = (temp_ / "Lib").string();
    // create_directories does not fail if the folders already exist, so config() can be called
    // more than once in a test.
    fs::create_directories(temp_ / "Card");
    fs::create_directories(temp_ / "Lib");
    return config;
  }

  std::vector<Event> run(const Config& config, std::optional<std::vector<std::string>> only = std::nullopt) {
    // Uses the real engine with its roots check and import history. Each call waits for one more
    // final event on the current sink.
    EXPECT_TRUE(start_import(state_, config, sink_, default_import_engine(), std::move(only)));
    return sink_->wait_for_end();
  }

  TempDir temp_;
};

TEST_F(RealImportTest, PlanErrorsArriveAsImportFailed) {
  Config no_source = config();
  no_source.source.reset();
  Config bad_template = config();
  // The unclosed brace makes planning fail with the text "folder: missing '}'".
  bad_template.folder_template = "{YYYY";
  struct Case {
    const char* name;
    Config config;
    const char* payload;
  } cases[] = {
      {"no source", no_source, "\"no source\""},
      {"folder template", bad_template, "\"folder: missing '}'\""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh sink for each case, so its final-event count starts at zero and its events are only
    // this case's.
    sink_ = std::make_shared<RecordingSink>();
    const std::vector<Event> expected = {{"import-scanning", "null"}, {"import-failed", test.payload}};
    EXPECT_EQ(run(test.config), expected);
  }
}

// A library that cannot be written stops the import before any copy; where the system says
// why, the page gets the cause beside the message.
TEST_F(RealImportTest, ARefusedLibraryArrivesWithItsCause) {
  struct Case {
    const char* name;
    int error_number;
    const char* cause;  // null: the message alone
  } cases[] = {
      {"read-only", EROFS, "destination_read_only"},
      {"full", ENOSPC, "destination_full"},
      {"some other failure", EIO, nullptr},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    sink_ = std::make_shared<RecordingSink>();
    write_file(temp_ / "Card" / "IMG_0001.JPG", "photo");
    // The open-for-write fault carries this case's error number. The expected cause for each
    // number is given in the case table above, and EIO gives the message alone.
    platform::faults::install(platform::faults::Fault(platform::faults::Call::open_write, test.error_number).only(1));
    const auto events = run(config());
    // Cleared after each run, so the fault does not carry over into the next case or test.
    platform::faults::clear_all();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].name, "import-failed");
    const std::string message = "destination folder cannot be written: " + (temp_ / "Lib").string();
    const auto expected = test.cause ? nlohmann::json{{"message", message}, {"cause", test.cause}}
                                     : nlohmann::json(message);
    EXPECT_EQ(nlohmann::json::parse(events[1].payload), expected);
  }
  // Checked after every case, so none of the refused runs copied the photo.
  EXPECT_FALSE(fs::exists(temp_ / "Lib" / "IMG_0001.JPG"));
}

TEST_F(RealImportTest, EmptySourceEndsWithAnEmptySummaryOnTheDestinationRoot) {
  // An empty card gives a plan with no files. The import still ends with import-done, with every
  // count at zero, no rows, and the destination root as the folder.
  const auto events = run(config());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (Event{"import-scanning", "null"}));
  EXPECT_EQ(events[1].name, "import-done");
  const auto summary = nlohmann::json::parse(events[1].payload);
  for (const char* count : {"copied", "renamed", "overwritten", "skipped_identical", "skipped_existing", "removed",
                            "ignored", "excluded", "keywords_written", "keywords_updated", "keywords_skipped"})
    EXPECT_EQ(summary.at(count), 0) << count;
  EXPECT_EQ(summary.at("folder"), (temp_ / "Lib").string());
  EXPECT_EQ(summary.at("rows"), nlohmann::json::array());
}

TEST_F(RealImportTest, OneFileIsReportedFromFirstToLastProgress) {
  write_file(temp_ / "Card" / "IMG_0001.JPG", "not really a JPEG, dated by the file itself");
  const auto events = run(config());
  // At least scanning, a first progress, a last progress and done. The throttle always lets the
  // first report through, and always one in which every file is done.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front().name, "import-scanning");
  const auto first = nlohmann::json::parse(events[1].payload);
  EXPECT_EQ(events[1].name, "import-progress");
  EXPECT_EQ(first.at("done_files"), 0);
  EXPECT_EQ(first.at("total_files"), 1);
  const auto& last_progress = events[events.size() - 2];
  EXPECT_EQ(last_progress.name, "import-progress");
  EXPECT_EQ(nlohmann::json::parse(last_progress.payload).at("done_files"), 1);
  const auto summary = nlohmann::json::parse(events.back().payload);
  EXPECT_EQ(events.back().name, "import-done");
  EXPECT_EQ(summary.at("copied"), 1);
  EXPECT_EQ(summary.at("rows").at(0).at("status"), "copied");
  EXPECT_EQ(summary.at("rows").at(0).at("src"), "IMG_0001.JPG");
}

TEST_F(RealImportTest, CancelledBeforeTheFirstGroupCopiesNothing) {
  write_file(temp_ / "Card" / "IMG_0001.JPG", "photo");
  sink_->on_event = [&](std::string_view event) {
    // The cancel is set before the plan is made, so the run stops before its first group, and the
    // library stays empty.
    if (event == kImportScanning) cancel_import(*state_);
  };
  const auto events = run(config());
  const auto summary = nlohmann::json::parse(events.back().payload);
  EXPECT_EQ(events.back().name, "import-done");
  EXPECT_EQ(summary.at("cancelled"), true);
  EXPECT_EQ(summary.at("copied"), 0);
  EXPECT_TRUE(fs::is_empty(temp_ / "Lib"));
}

// Move mode limited to one pair: the other groups stay on the card exactly as they were,
// are not copied and are not in the summary.
TEST_F(RealImportTest, MovesOnlyTheChosenGroupsAndLeavesTheOthersAlone) {
  Config settings = config();
  settings.mode = ImportMode::move;
  // With this filename template the copied files keep their names, which the final library listing
  // compares.
  settings.filename_template = "{Name}";
  const fs::path card = temp_ / "Card";
  write_file(card / "IMG_0001.CR3", "raw one");
  write_file(card / "IMG_0001.JPG", "jpeg one");
  write_file(card / "IMG_0002.CR3", "raw two");
  write_file(card / "IMG_0002.JPG", "jpeg two");
  write_file(card / "IMG_0003.JPG", "jpeg three");

  // Only the leader of the IMG_0002 pair is named, as the full path the plan prints. Its JPEG
  // member moves with it, hence 2 copied and 2 removed.
  const auto events = run(settings, std::vector<std::string>{(card / "IMG_0002.CR3").string()});
  ASSERT_EQ(events.back().name, "import-done") << events.back().payload;
  const auto summary = nlohmann::json::parse(events.back().payload);
  EXPECT_EQ(summary.at("copied"), 2);
  EXPECT_EQ(summary.at("removed"), 2);
  std::vector<std::string> reported;
  for (const auto& row : summary.at("rows")) reported.push_back(row.at("src"));
  EXPECT_EQ(reported, (std::vector<std::string>{"IMG_0002.CR3", "IMG_0002.JPG"}));
  EXPECT_FALSE(fs::exists(card / "IMG_0002.CR3"));
  EXPECT_FALSE(fs::exists(card / "IMG_0002.JPG"));
  EXPECT_EQ(testing::read_file(card / "IMG_0001.CR3"), "raw one");
  EXPECT_EQ(testing::read_file(card / "IMG_0001.JPG"), "jpeg one");
  EXPECT_EQ(testing::read_file(card / "IMG_0003.JPG"), "jpeg three");
  std::vector<std::string> library;
  for (const auto& entry : fs::recursive_directory_iterator(temp_ / "Lib"))
    if (entry.is_regular_file()) library.push_back(entry.path().filename().string());
  std::sort(library.begin(), library.end());
  EXPECT_EQ(library, (std::vector<std::string>{"IMG_0002.CR3", "IMG_0002.JPG"}));
}

TEST_F(RealImportTest, AChoiceNamingNoGroupFailsBeforeAnythingIsCopied) {
  Config settings = config();
  settings.mode = ImportMode::move;
  const fs::path card = temp_ / "Card";
  write_file(card / "IMG_0001.JPG", "jpeg one");
  // A member that is not its group's leader names no group either.
  write_file(card / "IMG_0002.CR3", "raw two");
  write_file(card / "IMG_0002.JPG", "jpeg two");
  const std::string unknown = (card / "IMG_0002.JPG").string();
  // One valid leader and one non-leader member. The whole choice is refused, so even IMG_0001
  // stays on the card.
  const auto events = run(settings, std::vector<std::string>{(card / "IMG_0001.JPG").string(), unknown});
  const std::vector<Event> expected = {{"import-scanning", "null"},
                                       {"import-failed", nlohmann::json("unknown group: " + unknown).dump()}};
  EXPECT_EQ(events, expected);
  EXPECT_TRUE(fs::is_empty(temp_ / "Lib"));
  EXPECT_TRUE(fs::exists(card / "IMG_0001.JPG"));
  EXPECT_EQ(state_->running, nullptr);
}

}  // namespace
}  // namespace pictavor
