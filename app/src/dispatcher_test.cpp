// The commands end to end through the dispatcher: routing, argument refusals, results
// and errors, with the settings in a temporary folder and fake desktop tools.
#include "dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake_tools.h"
#include "import/report_csv.h"
#include "history/import_history.h"
#include "testing/temp_dir.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeTools;
using testing::TempDir;

// A shell double. The dialogs answer from a detached thread with the stored choice, while notify
// answers and quit counts before returning. Requests are recorded under the mutex, and the checks
// read them under the same lock.
class FakeShell : public ShellServices {
 public:
  // Answers from another thread, as a dialog closing later would.
  void pick_folder(const FolderRequest& request, FolderChoice done) override {
    {
      std::lock_guard lock(mutex);
      picked = request;
    }
    // choice is copied at call time, so changing it afterwards does not alter an answer already
    // pending.
    std::thread([done = std::move(done), choice = choice] { done(choice); }).detach();
  }
  void save_file(const SaveRequest& request, FolderChoice done) override {
    {
      std::lock_guard lock(mutex);
      saved = request;
    }
    std::thread([done = std::move(done), choice = save_choice] { done(choice); }).detach();
  }
  void notify(std::string title, std::string body, Shown done) override {
    notified.emplace_back(std::move(title), std::move(body));
    // Shown exactly when the window is not active, and answered before notify returns.
    done(!window_active);
  }
  void quit() override { ++quits; }

  std::mutex mutex;
  std::optional<std::string> choice;
  std::optional<FolderRequest> picked;
  std::optional<std::string> save_choice;
  std::optional<SaveRequest> saved;
  bool window_active = false;
  std::vector<std::pair<std::string, std::string>> notified;
  // Atomic so that the count can be read while other threads run.
  std::atomic<int> quits = 0;
};

// Discards every event; only the replies are checked.
class NullSink : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

// within_call records whether the answer was already there when dispatch returned.
struct Answer {
  Reply reply;
  bool within_call = false;
};

class DispatcherTest : public ::testing::Test {
 protected:
  // An empty applications folder makes the application look absent until a case creates its
  // bundle. The card folder under the mount root gives pick_folder and source_volume a real media
  // folder.
  DispatcherTest() {
    fs::create_directories(temp_ / "Applications");
    fs::create_directories(temp_ / "media" / "tester" / "CARD" / "DCIM");
  }

  // A fresh AppServices for each call, sharing the fixture's state, engine, previews and shell, so
  // one call's effects are seen by the next even though each call builds its own Dispatcher.
  AppServices services() {
    AppServices services{
        .settings = SettingsStore([folder = settings_folder()]() -> Result<fs::path> { return folder; },
                                  [] { return "fr"; }),
        .events = std::make_shared<NullSink>(),
        .shell = shell_,
    };
    services.state = state_;
    services.engine = engine_;
    services.previews = previews_;
    // A Linux desktop for the user "tester", with the applications folder, the open command and
    // the mount roots pointed into the temporary folder.
    services.desktop = linux_desktop("tester");
    services.desktop.applications_folder = temp_ / "Applications";
    services.desktop.open_app_command = {"open", "-a"};
    services.desktop.mount_roots = {(temp_ / "media" / "tester").string()};
    return services;
  }

  fs::path settings_folder() const { return temp_ / "config" / "com.pictavor.app"; }

  Answer call(std::string_view name, std::string_view args = "{}") {
    Dispatcher dispatcher(services());
    auto answered = std::make_shared<std::promise<Reply>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto future = answered->get_future();
    // The callback counts answers and keeps only the first, so a second answer shows in the count
    // instead of making set_value throw on the already satisfied promise.
    dispatcher.dispatch(name, args, [answered, calls](Reply reply) {
      if (calls->fetch_add(1) == 0) answered->set_value(std::move(reply));
    });
    Answer answer;
    // The zero-length wait tells whether the answer came before dispatch returned; it is taken
    // before the longer wait.
    answer.within_call = future.wait_for(0s) == std::future_status::ready;
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready) << name << " never answered";
    answer.reply = future.get();
    EXPECT_EQ(calls->load(), 1) << name << " answered more than once";
    return answer;
  }

  Reply reply(std::string_view name, std::string_view args = "{}") { return call(name, args).reply; }

  TempDir temp_;
  std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  ImportEngine engine_ = default_import_engine();
  std::shared_ptr<PreviewPlans> previews_ = std::make_shared<PreviewPlans>();
};

// Shorthands so that whole replies, value or error, compare with EXPECT_EQ.
Reply ok(std::string json) { return json; }
Reply error(std::string text) { return std::unexpected(std::move(text)); }

TEST_F(DispatcherTest, RegistersExactlyTheCommands) {
  // The registration order; a missing, extra or reordered command fails the comparison.
  const std::vector<std::string_view> expected = {
      "load_config",        "save_config",   "preview_path",  "start_import",  "cancel_import", "quit_app",
      "photolab_installed", "open_photolab", "reveal_folder", "source_volume", "pick_folder",   "eject_volume",
      "plan_preview",       "notify_done",   "save_report",   "platform_info", "list_volumes",  "import_history"};
  const auto names = Dispatcher::command_names();
  EXPECT_EQ(std::vector(names.begin(), names.end()), expected);
}

TEST_F(DispatcherTest, RefusesUnknownNamesComparedAsBytes) {
  // Case, a trailing space, a hyphen and the empty name are all refused, so the lookup is exact.
  for (const char* name : {"nope", "Load_config", "load_config ", "load-config", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(reply(name), error(std::string("unknown command: ") + name));
  }
  // The explicit length of 13 keeps the NUL and the x, which a C string would cut off; the whole
  // name must be echoed back.
  const std::string_view with_nul("load_config\0x", 13);
  EXPECT_EQ(reply(with_nul), error("unknown command: " + std::string(with_nul)));
}

TEST_F(DispatcherTest, RefusesMissingOrUnreadableArgumentsNamingCommandAndArgument) {
  struct Case {
    const char* command;
    const char* args;
    const char* expected;  // the whole refusal, or its beginning when it ends with "…"
  } cases[] = {
      {"preview_path", "{}", "preview_path: argument folder: missing"},
      {"preview_path", R"({"folder": 1, "filename": "x", "lang": "fr"})", "preview_path: argument folder: expected a string"},
      {"preview_path", R"({"folder": "x", "filename": "x"})", "preview_path: argument lang: missing"},
      {"preview_path", R"({"folder": "x", "folder": "y", "filename": "x", "lang": "fr"})",
       "preview_path: argument folder: given twice"},
      {"save_config", "{}", "save_config: argument config: missing"},
      {"save_config", R"({"config": null})", "save_config: argument config: …"},
      {"save_config", R"({"config": {"mode": "Move"}})", "save_config: argument config: …"},
      {"save_config", R"({"config": {"mode": "move", "mode": "move"}})", "save_config: argument config: …"},
      {"save_config", R"({"config": {"keywords": "one"}})", "save_config: argument config: …"},
      {"start_import", R"({"config": {"language": null}})", "start_import: argument config: …"},
      {"start_import", R"({"config": {}, "only": "/Card/IMG_0001.JPG"})",
       "start_import: argument only: expected an array of strings"},
      {"start_import", R"({"config": {}, "only": ["/Card/IMG_0001.JPG", 1]})",
       "start_import: argument only: expected an array of strings"},
      {"start_import", R"({"config": {}, "only": [], "only": []})", "start_import: argument only: given twice"},
      {"plan_preview", "{}", "plan_preview: argument config: missing"},
      {"plan_preview", R"({"config": {"mode": "Move"}})", "plan_preview: argument config: …"},
      {"open_photolab", R"({"folder": null})", "open_photolab: argument folder: expected a string"},
      {"reveal_folder", "{}", "reveal_folder: argument folder: missing"},
      {"source_volume", R"({"path": ["/Volumes"]})", "source_volume: argument path: expected a string"},
      {"eject_volume", R"({"volume": 3})", "eject_volume: argument volume: expected a string"},
      {"load_config", "[]", "load_config: arguments are not a JSON object"},
      {"cancel_import", "{", "cancel_import: arguments are not valid JSON"},
      {"quit_app", "{} {}", "quit_app: arguments are not valid JSON"},
  };
  // A case ending with "…" checks only the prefix and that some reason follows it, because the
  // config reader words its reasons itself.
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.command) + " " + test.args);
    const auto answer = call(test.command, test.args);
    ASSERT_FALSE(answer.reply);
    // Every refusal is answered before dispatch returns, even plan_preview's, whose planning would
    // otherwise run in the background.
    EXPECT_TRUE(answer.within_call);
    std::string_view expected = test.expected;
    if (expected.ends_with("…")) {
      expected.remove_suffix(std::string_view("…").size());
      EXPECT_TRUE(answer.reply.error().starts_with(expected)) << answer.reply.error();
      EXPECT_GT(answer.reply.error().size(), expected.size()) << "the reader's reason is missing";
    } else {
      EXPECT_EQ(answer.reply.error(), expected);
    }
  }
  // Nothing was saved, started or ended by a refused call.
  EXPECT_FALSE(fs::exists(settings_folder()));
  EXPECT_EQ(state_->running, nullptr);
  EXPECT_EQ(shell_->quits, 0);
}

TEST_F(DispatcherTest, SavesAndLoadsTheSettings) {
  // With no saved file, load answers the default Config.
  EXPECT_EQ(reply("load_config"), ok(config_to_json(Config())));

  Config config;
  config.mode = ImportMode::move;
  config.source = "/Volumes/CARD";
  config.keywords = {"a", "b"};
  // Undeclared arguments are ignored; the config is read with its own rules (unknown key).
  const std::string args = R"({"extra": [1, {"}": "{"}], "config": {"mode": "move", "source": "/Volumes/CARD",)"
                           R"( "keywords": ["a", "b"], "colour": "red"}})";
  EXPECT_EQ(reply("save_config", args), ok("null"));
  // The file on disk holds the indented form, while load answers the compact form.
  EXPECT_EQ(testing::read_file(settings_folder() / "config.json"), config_to_json_indented(config));
  EXPECT_EQ(reply("load_config"), ok(config_to_json(config)));
}

TEST_F(DispatcherTest, SaveFailureIsTheSystemText) {
  // A folder occupying config.json.tmp makes the save fail, and the reply is the bare system text.
  fs::create_directories(settings_folder() / "config.json.tmp" / "x");
  EXPECT_EQ(reply("save_config", R"({"config": {}})"), error("Is a directory (os error 21)"));
}

TEST_F(DispatcherTest, PreviewsTheSamplePath) {
  struct Case {
    const char* args;
    Reply expected;
  } cases[] = {
      {R"({"folder": "{YYYY}/{MM}/{DD}", "filename": "{YYYY}{MM}{DD}_{hh}{mm}{ss}_{seq}", "lang": "fr"})",
       ok("\"2024/07/14/20240714_183205_001.NEF\"")},
      {R"({"folder": "{YYYY}/{MM}/{DD}", "filename": "{Make}_{seq:4}", "lang": "en"})",
       ok("\"2024/07/14/Nikon_0001.NEF\"")},
      {R"({"folder": "{YYYY", "filename": "{Foo}", "lang": "en"})", error("missing '}'")},
      {R"({"folder": "{YYYY}", "filename": "{Foo}", "lang": "en"})", error("unknown variable {Foo}")},
      {R"({"folder": "{Job}", "filename": "{Name}", "lang": "en", "job": " Smith: wedding "})",
       ok("\"Smith_ wedding/DSC_0042.NEF\"")},
      {R"({"folder": "{Job}", "filename": "{Name}", "lang": "en", "job": null})", ok("\"Unknown/DSC_0042.NEF\"")},
      {R"({"folder": "{Job}", "filename": "{Name}", "lang": "fr"})", ok("\"Inconnu/DSC_0042.NEF\"")},
      {R"({"folder": "{Job}", "filename": "{Name}", "lang": "fr", "job": 3})",
       error("preview_path: argument job: expected a string or null")},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.args);
    EXPECT_EQ(reply("preview_path", test.args), test.expected);
  }
}

TEST_F(DispatcherTest, StartsOneImportAtATimeAndCancelsIt) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::promise<bool> cancelled;
  // Planning waits at the gate, so the first import is still planning when the second start and
  // the cancel arrive.
  engine_.plan = [gate](const Config&) -> std::expected<ImportPlan, ScanError> {
    gate.wait();
    return ImportPlan();
  };
  // run records whether cancel was already set when it began.
  engine_.run = [&cancelled](const Config&, ImportPlan, const CancelFlag& cancel, const ProgressCallback&) {
    cancelled.set_value(cancel.load());
    return RunResult();
  };
  // Cancelling with nothing running still answers null.
  EXPECT_EQ(reply("cancel_import"), ok("null"));
  EXPECT_EQ(reply("start_import", R"({"config": {}})"), ok("null"));
  // Refused with "busy" while the first import is held at the gate.
  EXPECT_EQ(reply("start_import", R"({"config": {}})"), error("busy"));
  EXPECT_EQ(reply("cancel_import"), ok("null"));
  release.set_value();
  auto seen = cancelled.get_future();
  ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
  // The cancel sent during planning is seen by run, so it reached the running import.
  EXPECT_TRUE(seen.get());
}

TEST_F(DispatcherTest, PreviewsThePlanWithStatesAndKeepsItsLeaders) {
  const fs::path card = temp_ / "card";
  const fs::path library = temp_ / "library";
  // The library already holds the second photo's content where the templates place it, so only the
  // first photo is new.
  testing::write_file(card / "DCIM" / "IMG_0001.JPG", "first photo");
  testing::write_file(card / "DCIM" / "IMG_0002.JPG", "second photo");
  testing::write_file(library / "imported" / "IMG_0002.JPG", "second photo");
  const std::string args = R"({"config": {"source": ")" + card.string() + R"(", "destination": ")" +
                           library.string() + R"(", "folder_template": "imported", "filename_template": "{Name}"}})";

  // Two rounds show that ids count up from 1 within a fixture and that each plan's leaders are
  // kept under its own id.
  for (const std::uint64_t expected_id : {1u, 2u}) {
    SCOPED_TRACE(expected_id);
    const Reply answer = reply("plan_preview", args);
    ASSERT_TRUE(answer) << answer.error();
    const auto plan = nlohmann::json::parse(*answer);
    EXPECT_EQ(plan.at("plan_id"), expected_id);
    ASSERT_EQ(plan.at("groups").size(), 2u);
    const auto& first = plan.at("groups").at(0);
    const auto& second = plan.at("groups").at(1);
    EXPECT_EQ(first.at("leader"), (card / "DCIM" / "IMG_0001.JPG").string());
    EXPECT_EQ(first.at("state"), "new");
    EXPECT_EQ(second.at("state"), "in_library");
    EXPECT_EQ(second.at("existing"), "imported/IMG_0002.JPG");
    // The bytes needed are those of "first photo" alone, the one new group.
    EXPECT_EQ(plan.at("space").at("destination").at("needed"), std::string("first photo").size());
    EXPECT_TRUE(plan.at("space").at("destination").at("free").is_number_unsigned());
    EXPECT_TRUE(plan.at("space").at("backup").is_null());
    EXPECT_EQ(previews_->leader_of(expected_id, 1), (card / "DCIM" / "IMG_0002.JPG").string());
    // Index 2 is past the two groups.
    EXPECT_EQ(previews_->leader_of(expected_id, 2), std::nullopt);
  }
  // No third preview was made, so id 3 finds nothing.
  EXPECT_EQ(previews_->leader_of(3, 0), std::nullopt);
  // A config without a source fails in planning, and that text comes back without the command
  // prefix.
  EXPECT_EQ(reply("plan_preview", R"({"config": {"destination": "/Lib"}})"), error("no source"));
}

// Each plan_preview answers once: a plan overtaken by a newer call is answered as superseded,
// whether it was already being made or still waiting, and only the newest plan is kept.
TEST_F(DispatcherTest, PreviewKeepsOnlyTheNewestPlanAndDoesNotBlockTheCaller) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto planning = std::make_shared<std::promise<void>>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  // Only the first call blocks, after signalling that planning has begun; later calls plan at
  // once. calls counts the plans actually made.
  engine_.plan = [gate, planning, calls](const Config& config) -> std::expected<ImportPlan, ScanError> {
    if (calls->fetch_add(1) == 0) {
      planning->set_value();
      gate.wait();
    }
    ImportPlan plan;
    PlannedGroup group;
    // The leader is derived from the source, so the kept leader shows which call's plan survived.
    group.leader = *config.source + "/IMG_0001.JPG";
    group.members = {{group.leader, ".JPG", 5}};
    plan.groups.push_back(group);
    return plan;
  };
  Dispatcher dispatcher(services());
  std::vector<std::promise<Reply>> answers(3);
  const auto send = [&](int index, const char* source) {
    // Each reply lands in its own promise; the vector is sized up front so the references stay
    // valid.
    dispatcher.dispatch("plan_preview", R"({"config": {"source": ")" + std::string(source) + R"(", "destination": "/Lib"}})",
                        [&answers, index](Reply answer) { answers[static_cast<std::size_t>(index)].set_value(std::move(answer)); });
  };
  send(0, "/CardA");
  // The first plan is being made and blocks: the call has returned all the same.
  ASSERT_EQ(planning->get_future().wait_for(10s), std::future_status::ready);
  // Both later calls arrive while the first is blocked: the second waits its turn and the third
  // takes the latest id.
  send(1, "/CardB");
  send(2, "/CardC");
  release.set_value();
  std::vector<Reply> replies;
  for (auto& answer : answers) {
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    replies.push_back(future.get());
  }
  // The first was being made when it was overtaken, and the second was still waiting; both get the
  // same text.
  EXPECT_EQ(replies[0], error("superseded by a newer plan"));
  EXPECT_EQ(replies[1], error("superseded by a newer plan"));
  ASSERT_TRUE(replies[2]) << replies[2].error();
  EXPECT_EQ(nlohmann::json::parse(*replies[2]).at("plan_id"), 3);
  // The plan waiting behind the first was never made.
  EXPECT_EQ(calls->load(), 2);
  // Only plan 3's leaders are in the store; plan 1 was dropped after planning.
  EXPECT_EQ(previews_->leader_of(3, 0), "/CardC/IMG_0001.JPG");
  EXPECT_EQ(previews_->leader_of(1, 0), std::nullopt);
}

TEST_F(DispatcherTest, QuitAsksTheShellToEndTheApplication) {
  EXPECT_EQ(reply("quit_app"), ok("null"));
  // Exactly one quit reached the shell.
  EXPECT_EQ(shell_->quits, 1);
}

TEST_F(DispatcherTest, PicksAFolderWhenTheDialogCloses) {
  // The quotes and the space check that the answer is escaped as a JSON string.
  shell_->choice = "/Users/me/Pictures \"raw\"";
  EXPECT_EQ(reply("pick_folder"), ok(R"("/Users/me/Pictures \"raw\"")"));
  shell_->choice.reset();
  // A dialog closed with no choice answers null.
  EXPECT_EQ(reply("pick_folder"), ok("null"));
}

TEST_F(DispatcherTest, PickerGetsItsTitleAndOpensAtTheCurrentValueOrTheMediaFolder) {
  // Only Photos/2024 exists, so a deeper path falls back to it.
  fs::create_directories(temp_ / "Photos" / "2024");
  struct Case {
    const char* name;
    std::string args;
    std::string title;
    std::optional<std::string> start;
  };
  const Case cases[] = {
      {"no arguments", "{}", "", (temp_ / "media" / "tester").string()},
      {"the current value", R"({"title": "Choose the library folder", "folder": ")" + (temp_ / "Photos").string() + "\"}",
       "Choose the library folder", (temp_ / "Photos").string()},
      {"a value that is gone opens at what is left of it",
       R"({"title": "Choisir", "folder": ")" + (temp_ / "Photos/2024/07/14").string() + "\"}", "Choisir",
       (temp_ / "Photos/2024").string()},
      {"no value: the card's folder", R"({"title": "Choose the card", "folder": null})", "Choose the card",
       (temp_ / "media" / "tester").string()},
      {"a relative path is no start", R"({"folder": "Photos"})", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell_->choice = "/Card";
    EXPECT_EQ(reply("pick_folder", c.args), ok(R"("/Card")"));
    // The same lock that the fake shell takes when it records the request.
    std::lock_guard lock(shell_->mutex);
    ASSERT_TRUE(shell_->picked.has_value());
    EXPECT_EQ(shell_->picked->title, c.title);
    EXPECT_EQ(shell_->picked->start_folder, c.start);
  }
  // title must be a string or null.
  EXPECT_EQ(reply("pick_folder", R"({"title": 3})"), error("pick_folder: argument title: expected a string or null"));
}

TEST_F(DispatcherTest, NotifiesOnlyWhenTheShellShowsIt) {
  shell_->window_active = false;
  // Non-ASCII text reaches the shell unchanged.
  EXPECT_EQ(reply("notify_done", R"({"title": "Import terminé", "body": "12 fichiers copiés"})"), ok("true"));
  shell_->window_active = true;
  EXPECT_EQ(reply("notify_done", R"({"title": "Import complete", "body": "12 files copied"})"), ok("false"));
  const std::vector<std::pair<std::string, std::string>> expected = {{"Import terminé", "12 fichiers copiés"},
                                                                     {"Import complete", "12 files copied"}};
  // Both notifications reached the shell in order, shown or not.
  EXPECT_EQ(shell_->notified, expected);
  EXPECT_EQ(reply("notify_done", R"({"title": "x"})"), error("notify_done: argument body: missing"));
}

TEST_F(DispatcherTest, SavesTheLastImportsReportWhereTheUserChooses) {
  // With no summary yet, save_report refuses before any dialog opens.
  EXPECT_EQ(reply("save_report", R"({"title": "Save the report"})"),
            error("save_report: no import has finished yet"));
  ImportSummary summary;
  ReportRow row;
  row.status = "copied";
  row.src = "DCIM/IMG_1.JPG";
  row.dst = "2024/IMG_1.JPG";
  row.xxh3 = 0xabcull;
  summary.rows = {row};
  // Set directly on the shared state, as a finished import leaves it.
  state_->last_summary = summary;

  const fs::path file = temp_ / "reports" / "my report.csv";
  fs::create_directories(file.parent_path());
  shell_->save_choice = file.string();
  // The answer is the chosen path as a JSON string, and the file holds report_csv of the summary.
  EXPECT_EQ(reply("save_report", R"({"title": "Enregistrer le rapport"})"), ok(nlohmann::json(file.string()).dump()));
  EXPECT_EQ(testing::read_file(file), report_csv(summary));
  {
    std::lock_guard lock(shell_->mutex);
    ASSERT_TRUE(shell_->saved.has_value());
    EXPECT_EQ(shell_->saved->title, "Enregistrer le rapport");
    EXPECT_TRUE(shell_->saved->suggested_name.starts_with("pictavor-report-")) << shell_->saved->suggested_name;
    // Only the length is compared with a sample name, since the time part changes from run to run.
    EXPECT_EQ(shell_->saved->suggested_name.size(), std::string("pictavor-report-2026-12-13-0958.csv").size());
    EXPECT_TRUE(shell_->saved->suggested_name.ends_with(".csv"));
    EXPECT_EQ(shell_->saved->start_folder, documents_folder());
  }
  shell_->save_choice.reset();
  // Cancelling the save dialog answers null.
  EXPECT_EQ(reply("save_report", "{}"), ok("null"));
  shell_->save_choice = (temp_ / "no such folder" / "r.csv").string();
  // A file in a folder that does not exist gives the system's text.
  EXPECT_EQ(reply("save_report", "{}"), error("No such file or directory (os error 2)"));
}

TEST_F(DispatcherTest, SaysWhichPlatformItRunsOn) {
#ifdef __APPLE__
  // The expected os and file manager are chosen at compile time by platform.
  EXPECT_EQ(reply("platform_info"), ok(R"({"os":"macos","file_manager":"Finder"})"));
#else
  EXPECT_EQ(reply("platform_info"), ok(R"({"os":"linux","file_manager":"Files"})"));
#endif
}

TEST_F(DispatcherTest, DetectsAndOpensPhotoLab) {
  FakeTools tools(temp_.path());
  // The fake open tool records the arguments it is called with.
  tools.add("open");
  EXPECT_EQ(reply("photolab_installed"), ok("false"));
  EXPECT_EQ(reply("open_photolab", R"({"folder": "/Lib"})"), error("DxO PhotoLab not found"));

  const auto application = temp_ / "Applications" / "DxO PhotoLab 8.app";
  // With the bundle present, detection turns true, and open gets -a, the bundle path and the
  // folder.
  fs::create_directories(application);
  EXPECT_EQ(reply("photolab_installed"), ok("true"));
  EXPECT_EQ(reply("open_photolab", R"({"folder": "/Lib"})"), ok("null"));
  EXPECT_EQ(tools.wait_for_call("open"), (std::vector<std::string>{"-a", application.string(), "/Lib"}));
}

TEST_F(DispatcherTest, RevealsAFolderAndFindsTheSourceVolume) {
  FakeTools tools(temp_.path());
  tools.add("xdg-open");
  EXPECT_EQ(reply("reveal_folder", R"({"folder": "/Lib/2024"})"), ok("null"));
  EXPECT_EQ(tools.wait_for_call("xdg-open"), std::vector<std::string>{"/Lib/2024"});
  // A folder starting with a dash is refused as not absolute.
  EXPECT_EQ(reply("reveal_folder", R"({"folder": "-x"})"), error("folder is not an absolute path: -x"));

  const std::string card = (temp_ / "media" / "tester" / "CARD").string();
  // A path inside the card maps to the card folder under the mount root; a path outside every
  // mount root gives null.
  EXPECT_EQ(reply("source_volume", R"({"path": ")" + card + R"(/DCIM"})"), ok("\"" + card + "\""));
  EXPECT_EQ(reply("source_volume", R"({"path": "/home/tester/Pictures"})"), ok("null"));
}

TEST_F(DispatcherTest, ListsThePastImportsNewestFirst) {
  // The history lives under XDG_DATA_HOME, which is pointed at the temporary folder. The old value
  // is kept as a string, because setenv may invalidate the pointer that getenv returned.
  const char* before = std::getenv("XDG_DATA_HOME");
  const std::string kept = before != nullptr ? before : "";
  ::setenv("XDG_DATA_HOME", (temp_ / "data").c_str(), 1);
  // Before the history file exists, the answer is an empty list.
  EXPECT_EQ(reply("import_history"), ok("[]"));
  {
    auto history = ImportHistory::open(temp_ / "data" / "com.pictavor.app" / "history.sqlite3");
    ASSERT_TRUE(history);
    auto first = (*history)->begin_import({.source = "/media/tester/CARD", .volume = "uuid:AB12", .library = "/Lib",
                                           .backup = std::nullopt, .job = "Wedding", .mode = ImportMode::move});
    ASSERT_TRUE(first);
    ASSERT_TRUE((*history)->finish_import(*first, {.copied = 3, .identical = 1, .skipped_imported = 2, .removed = 3,
                                                   .errors = 0, .cancelled = false}));
    // The second import is begun but never finished, so it lists as unfinished.
    ASSERT_TRUE((*history)->begin_import({.source = "/media/tester/OTHER", .volume = "", .library = "/Lib2",
                                          .backup = "/Backup", .job = std::nullopt, .mode = ImportMode::copy}));
  }
  const Reply answer = reply("import_history");
  ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
  ASSERT_TRUE(answer) << answer.error();
  const auto list = nlohmann::json::parse(*answer);
  ASSERT_EQ(list.size(), 2u);
  // The later, unfinished import comes first.
  EXPECT_EQ(list[0]["source"], "/media/tester/OTHER");
  EXPECT_EQ(list[0]["finished"], false);
  EXPECT_EQ(list[0]["job"], nullptr);
  EXPECT_EQ(list[0]["backup"], "/Backup");
  EXPECT_EQ(list[1]["source"], "/media/tester/CARD");
  EXPECT_EQ(list[1]["library"], "/Lib");
  EXPECT_EQ(list[1]["job"], "Wedding");
  EXPECT_EQ(list[1]["mode"], "move");
  EXPECT_EQ(list[1]["copied"], 3);
  EXPECT_EQ(list[1]["skipped_imported"], 2);
  EXPECT_TRUE(list[1]["started_at"].is_number_integer());
}

TEST_F(DispatcherTest, EjectsInTheBackground) {
  FakeTools tools(temp_.path());
  // The fake gio exits with status 1 and padded stderr; the answer is that message trimmed.
  tools.add("gio", 1, "  the volume is busy\n");
  EXPECT_EQ(reply("eject_volume", R"({"volume": "/media/tester/CARD"})"), error("the volume is busy"));
  tools.add("gio", 0);
  EXPECT_EQ(reply("eject_volume", R"({"volume": "/media/tester/CARD"})"), ok("null"));
  // The fake records the arguments of the tool's last call.
  EXPECT_EQ(tools.call_of("gio"), (std::vector<std::string>{"mount", "--eject", "/media/tester/CARD"}));
}

TEST_F(DispatcherTest, QuickCommandsAnswerWithinTheCall) {
  // These bodies answer before dispatch returns; source_volume is checked separately because it
  // needs a path.
  for (const char* name : {"load_config", "cancel_import", "photolab_installed", "quit_app"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(call(name).within_call);
  }
  EXPECT_TRUE(call("source_volume", R"({"path": "/x"})").within_call);
}

}  // namespace
}  // namespace pictavor
