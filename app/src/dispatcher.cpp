// The command table. Most commands answer within the call; `pick_folder`, `eject_volume`
// and `plan_preview` answer when the dialog closes, the tool ends or the plan is made.
#include "dispatcher.h"

#include <atomic>
#include <ctime>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

#include "command_args.h"
#include "history/import_history.h"
#include "import/plan_json.h"
#include "import/report_csv.h"
#include "import/plan_states.h"
#include "json_document.h"
#include "template/template.h"
#include "text.h"

namespace pictavor {
namespace {

namespace fs = std::filesystem;

// The JSON text of a command that answers with no value; json_optional_string also uses it for an
// absent string.
constexpr std::string_view kNull = "null";

// Serializes through nlohmann, so quotes, backslashes and control characters are escaped; a chosen
// folder `Pictures "raw"` answers `"Pictures \"raw\""`.
std::string json_string(std::string_view text) { return json_text(nlohmann::ordered_json(std::string(text))); }

std::string json_optional_string(const std::optional<std::string>& text) {
  return text ? json_string(*text) : std::string(kNull);
}

// Success answers the JSON null; a failure passes its error text through as it is, with no command
// name in front.
Reply null_or_error(const Result<void>& result) {
  if (!result) return std::unexpected(result.error());
  return std::string(kNull);
}

// The bridge's refusal of an argument, naming the command and the argument.
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return std::string(command) + ": argument " + std::string(key) + ": " + std::string(reason);
}

// One call as the bodies see it. The references point at the dispatcher's services and at locals
// of dispatch, so they are valid only while the body runs; a body that answers later must copy
// what it needs into its closure, as `reply = call.reply` does.
struct Call {
  std::string_view name;
  AppServices& services;
  const CommandArgs& args;
  ReplyFn& reply;

  // Reads a string argument, or answers the refusal and returns nothing.
  std::optional<std::string> string_arg(std::string_view key) const {
    // The reader gives its own reason (missing, expected a string, given twice). The empty return
    // only tells the caller that the refusal is already answered, so the caller must return at
    // once.
    auto value = args.string_arg(key);
    if (!value) {
      reply(std::unexpected(argument_error(name, key, value.error())));
      return std::nullopt;
    }
    return std::move(*value);
  }

  // Reads an optional string argument (absent or null: none). Outer nothing when the
  // refusal was answered.
  std::optional<std::optional<std::string>> optional_string_arg(std::string_view key) const {
    auto value = args.optional_string_arg(key);
    if (!value) {
      reply(std::unexpected(argument_error(name, key, value.error())));
      return std::nullopt;
    }
    return std::move(*value);
  }

  // The config is always read from the argument named "config", and the config parser's reason
  // follows the prefix, as in "save_config: argument config: …".
  std::optional<Config> config_arg() const {
    auto value = args.config_arg("config");
    if (!value) {
      reply(std::unexpected(argument_error(name, "config", value.error())));
      return std::nullopt;
    }
    return std::move(*value);
  }
};

using Body = void (*)(const Call&);

// Answers before returning. With no saved file, the store's load gives the defaults.
void load_config(const Call& call) { call.reply(config_to_json(call.services.settings.load())); }

void save_config(const Call& call) {
  const auto config = call.config_arg();
  // Nothing is saved unless the config reads. A store failure answers the bare system text, such
  // as "Is a directory (os error 21)".
  if (config) call.reply(null_or_error(call.services.settings.save(*config)));
}

void preview(const Call& call) {
  // The arguments are read in order and the first refusal ends the call. With folder and filename
  // given but lang missing, the answer names lang.
  const auto folder = call.string_arg("folder");
  if (!folder) return;
  const auto filename = call.string_arg("filename");
  if (!filename) return;
  const auto language = call.string_arg("lang");
  if (!language) return;
  const auto job = call.optional_string_arg("job");
  if (!job) return;
  // An absent or null job is passed as an empty string. The rendered path then shows the
  // language's word for an unknown job.
  auto path = preview_path(*folder, *filename, *language, job->value_or(""));
  // A template error answers the template's own text, such as "missing '}'", with no command
  // prefix.
  if (!path) return call.reply(std::unexpected(path.error()));
  call.reply(json_string(*path));
}

void start(const Call& call) {
  auto config = call.config_arg();
  if (!config) return;
  auto only = call.args.optional_string_list_arg("only");
  // Call has no reader for string lists, so the refusal is built here in the same form as the
  // others.
  if (!only) return call.reply(std::unexpected(argument_error(call.name, "only", only.error())));
  AppServices& services = call.services;
  // A refusal from start_import, such as "busy" while another import runs, is answered as plain
  // error text.
  call.reply(null_or_error(
      start_import(services.state, std::move(*config), services.events, services.engine, std::move(*only))));
}

// The only error text for an overtaken preview, answered whether it was dropped before planning or
// after.
constexpr std::string_view kSuperseded = "superseded by a newer plan";

// The plan of `config` with its forecast, as `pictavor-cli plan` prints it plus "plan_id".
// Plans are made one at a time; one that a newer call has superseded steps aside, before
// it starts or once it is made, so the page only ever receives the plan of its latest call.
Reply make_preview(PreviewPlans& previews, std::uint64_t plan_id, const Config& config,
                   const std::function<std::expected<ImportPlan, ScanError>(const Config&)>& make_plan) {
  // `turn` stays in scope until the function returns. A call that waited behind a slow plan checks
  // at once whether a newer call came meanwhile, and if so it never plans: three quick calls make
  // only two plans.
  const auto turn = previews.wait_turn();
  if (!previews.is_latest(plan_id)) return std::unexpected(std::string(kSuperseded));
  const auto plan = make_plan(config);
  if (!plan) return std::unexpected(plan.error().text());
  // The history marks what was imported before; without one the plan is still made. A
  // damaged history is left for the import, whose summary says what became of it.
  std::vector<std::string> history_warnings;
  // Opens the default history, not a given file. The collected warnings are not used here, and a
  // history that did not open reaches the forecast as a null pointer through get().
  const auto history = open_history_or_warn(std::nullopt, history_warnings, OnDamage::leave_alone);
  const PlanForecast forecast =
      forecast_plan(config, *plan, [&] { return !previews.is_latest(plan_id); }, history.get());
  // Checked again after the long forecast, so a call that went stale meanwhile is dropped before
  // its leaders are kept.
  if (!previews.is_latest(plan_id) || forecast.groups.size() != plan->groups.size())
    return std::unexpected(std::string(kSuperseded));
  std::string json;
  // The writer hands over its text in chunks, and they are appended into one string because a
  // reply carries a single text.
  write_plan_json(*plan, forecast, plan_id, [&json](std::string_view text) { json += text; });
  std::vector<std::string> leaders;
  // Leaders are kept in group order, so a lookup by plan id and index i gives
  // plan->groups[i].leader. With two groups, index 1 gives the second leader and index 2 gives
  // nothing.
  leaders.reserve(plan->groups.size());
  for (const PlannedGroup& group : plan->groups) leaders.push_back(group.leader);
  previews.keep(plan_id, std::move(leaders));
  return json;
}

void plan_preview(const Call& call) {
  auto config = call.config_arg();
  if (!config) return;
  const std::shared_ptr<PreviewPlans> previews = call.services.previews;
  // The shared pointer copy keeps the store alive for the task. begin() hands out the id before
  // the task starts, so ids follow the order of the calls: 1, 2, 3.
  const std::uint64_t plan_id = previews->begin();
  // Planning reads the whole card: off the window's thread, so the page stays responsive.
  auto started = call.services.run_task(
      [previews, plan_id, config = std::move(*config), make_plan = call.services.engine.plan, reply = call.reply] {
        Reply answer;
        // The task runs outside dispatch's try, so its failures are caught here and turned into
        // error text. An exception that leaves a thread's function would end the program through
        // std::terminate.
        try {
          answer = make_preview(*previews, plan_id, config, make_plan);
        } catch (const std::exception& error) {
          answer = std::unexpected(std::string("plan_preview: internal error: ") + error.what());
        } catch (...) {
          answer = std::unexpected(std::string("plan_preview: internal error"));
        }
        reply(std::move(answer));
      });
  // A runner that cannot start the task has its error answered here.
  if (!started) call.reply(std::unexpected(started.error()));
}

// The past imports the History panel lists, newest first.
constexpr std::size_t kHistoryListLength = 200;

// The records keep their given order. Paths go through utf8_lossy so that bytes which are not
// UTF-8 cannot make the serializer throw, and an absent backup or job becomes null.
std::string import_records_json(const std::vector<ImportRecord>& records) {
  using Json = nlohmann::ordered_json;
  Json list = Json::array();
  for (const ImportRecord& record : records) {
    list.push_back(Json{
        {"id", record.id},
        {"started_at", record.started_at},
        {"source", utf8_lossy(record.source)},
        {"volume", utf8_lossy(record.volume)},
        {"library", utf8_lossy(record.library)},
        {"backup", record.backup ? Json(utf8_lossy(*record.backup)) : Json(nullptr)},
        {"job", record.job ? Json(utf8_lossy(*record.job)) : Json(nullptr)},
        {"mode", to_string(record.mode)},
        {"finished", record.finished},
        {"cancelled", record.counts.cancelled},
        {"copied", record.counts.copied},
        {"identical", record.counts.identical},
        {"skipped_imported", record.counts.skipped_imported},
        {"removed", record.counts.removed},
        {"errors", record.counts.errors},
    });
  }
  return json_text(list);
}

void import_history(const Call& call) {
  auto file = default_history_file();
  // The history file's location could not be found; the error is prefixed with "import history: ".
  if (!file) return call.reply(std::unexpected("import history: " + file.error()));
  // No history yet: nothing was imported.
  if (std::error_code error; !std::filesystem::exists(*file, error)) return call.reply(std::string("[]"));
  std::vector<std::string> warnings;
  const auto history = open_history_or_warn(*file, warnings, OnDamage::leave_alone);
  // When the history cannot be opened, its first warning becomes the error text.
  if (!history) return call.reply(std::unexpected(warnings.front()));
  // At most kHistoryListLength records are returned, newest first.
  auto records = history->recent_imports(kHistoryListLength);
  if (!records) return call.reply(std::unexpected(records.error()));
  call.reply(import_records_json(*records));
}

void cancel(const Call& call) {
  // Answers null whether or not an import is running; cancelling with nothing started is not an
  // error.
  cancel_import(*call.services.state);
  call.reply(std::string(kNull));
}

void quit(const Call& call) {
  call.services.shell->quit();
  call.reply(std::string(kNull));
}

void photolab_installed(const Call& call) {
  // The booleans are answered as bare JSON text.
  call.reply(std::string(find_photolab(call.services.desktop) ? "true" : "false"));
}

void open_photolab_command(const Call& call) {
  const auto folder = call.string_arg("folder");
  if (folder) call.reply(null_or_error(open_photolab(call.services.desktop, *folder)));
}

void reveal(const Call& call) {
  const auto folder = call.string_arg("folder");
  if (folder) call.reply(null_or_error(reveal_folder(call.services.desktop, *folder)));
}

void volume_of_source(const Call& call) {
  const auto path = call.string_arg("path");
  if (path) call.reply(json_optional_string(source_volume(call.services.desktop, *path)));
}

// The folder itself when it exists, else its nearest existing ancestor.
std::optional<std::string> existing_folder(const std::string& path) {
  // A relative path gives no start folder, so "Photos" leaves the dialog without one.
  if (!path.starts_with('/')) return std::nullopt;
  std::error_code error;
  // Climbs one parent at a time. For /x/Photos/2024/07/14 where only /x/Photos/2024 exists, the
  // third step returns that folder. An is_directory error counts as "not a folder".
  for (fs::path folder = path; !folder.empty(); folder = folder.parent_path()) {
    if (fs::is_directory(folder, error)) return path_text(folder);
    // The root is its own parent, so this ends the climb at "/".
    if (folder == folder.parent_path()) break;
  }
  return std::nullopt;
}

void pick(const Call& call) {
  const auto title = call.optional_string_arg("title");
  if (!title) return;
  const auto folder = call.optional_string_arg("folder");
  if (!folder) return;
  // The title is empty when the argument is absent or null.
  FolderRequest request{.title = title->value_or(""), .start_folder = std::nullopt};
  // No folder to start from: the folder where the desktop mounts the cards.
  request.start_folder = *folder ? existing_folder(**folder) : media_folder(call.services.desktop);
  // The reply is copied into the callback because the dialog answers after pick returns, on the
  // shell's own thread.
  call.services.shell->pick_folder(
      request, [reply = call.reply](std::optional<std::string> chosen) { reply(json_optional_string(chosen)); });
}

void notify_done(const Call& call) {
  const auto title = call.string_arg("title");
  if (!title) return;
  const auto body = call.string_arg("body");
  if (!body) return;
  // The answer is whatever the shell reports about whether the notification was shown.
  call.services.shell->notify(*title, *body,
                              [reply = call.reply](bool shown) { reply(std::string(shown ? "true" : "false")); });
}

// "pictavor-report-YYYY-MM-DD-HHMM.csv" at the local time `now`.
std::string report_file_name(std::time_t now) {
  // localtime_r fills this local struct, so calls do not share the C library's static tm.
  std::tm local{};
  ::localtime_r(&now, &local);
  char name[64];
  // Every field is zero-padded, so the name always has the same length, well inside the 64-byte
  // buffer.
  std::strftime(name, sizeof name, "pictavor-report-%Y-%m-%d-%H%M.csv", &local);
  return name;
}

void save_report(const Call& call) {
  const auto title = call.optional_string_arg("title");
  if (!title) return;
  std::optional<ImportSummary> summary;
  {
    // The summary is copied under the state's mutex, and the lock is released before the dialog
    // opens, so the import side is not held while the user chooses.
    std::lock_guard lock(call.services.state->mutex);
    summary = call.services.state->last_summary;
  }
  if (!summary) return call.reply(std::unexpected(std::string("save_report: no import has finished yet")));
  // The time comes from services.now, whose default reads time(nullptr).
  SaveRequest request{.title = title->value_or(""),
                      .suggested_name = report_file_name(call.services.now()),
                      .start_folder = documents_folder()};
  call.services.shell->save_file(
      request, [reply = call.reply, summary = std::move(*summary)](std::optional<std::string> file) {
        // A cancelled dialog answers null, not an error.
        if (!file) return reply(std::string(kNull));
        // A write failure answers the system text; a path in a missing folder gives "No such file
        // or directory (os error 2)".
        if (auto written = write_report_csv(summary, fs::path(*file)); !written)
          return reply(std::unexpected(written.error()));
        reply(json_string(*file));
      });
}

void platform_info(const Call& call) {
  const PlatformInfo info = native_platform_info();
  call.reply(json_text(nlohmann::ordered_json{{"os", info.os}, {"file_manager", info.file_manager}}));
}

void list_volumes(const Call& call) {
  // The count walks every card: off the window's thread.
  auto started = call.services.run_task([volumes = call.services.volumes, reply = call.reply] {
    volumes->refresh();
    reply(volumes_to_json(volumes->current()));
  });
  if (!started) call.reply(std::unexpected(started.error()));
}

void eject(const Call& call) {
  auto volume = call.string_arg("volume");
  if (!volume) return;
  auto started = call.services.run_task(
      [platform = call.services.desktop, volume = std::move(*volume), reply = call.reply] {
        // The failure text of eject_volume is answered as it is, for example the tool's message
        // with its padding trimmed.
        reply(null_or_error(eject_volume(platform, volume)));
      });
  if (!started) call.reply(std::unexpected(started.error()));
}

// Body is a plain function pointer, which keeps the table below constexpr.
struct Command {
  std::string_view name;
  Body body;
};

// dispatch compares names byte for byte. This order is also the order that command_names reports.
constexpr Command kCommands[] = {
    {"load_config", load_config},
    {"save_config", save_config},
    {"preview_path", preview},
    {"start_import", start},
    {"cancel_import", cancel},
    {"quit_app", quit},
    {"photolab_installed", photolab_installed},
    {"open_photolab", open_photolab_command},
    {"reveal_folder", reveal},
    {"source_volume", volume_of_source},
    {"pick_folder", pick},
    {"eject_volume", eject},
    {"plan_preview", plan_preview},
    {"notify_done", notify_done},
    {"save_report", save_report},
    {"platform_info", platform_info},
    {"list_volumes", list_volumes},
    {"import_history", import_history},
};

// Each name is indexed by hand, so a new command needs an entry in both arrays. The static_assert
// catches a count mismatch but not a wrong index.
constexpr std::string_view kCommandNames[] = {
    kCommands[0].name, kCommands[1].name, kCommands[2].name,  kCommands[3].name,
    kCommands[4].name, kCommands[5].name, kCommands[6].name,  kCommands[7].name,
    kCommands[8].name, kCommands[9].name, kCommands[10].name, kCommands[11].name, kCommands[12].name,
    kCommands[13].name, kCommands[14].name, kCommands[15].name, kCommands[16].name,
    kCommands[17].name,
};
static_assert(std::size(kCommands) == std::size(kCommandNames));

// Lets only the first answer through, so a body that fails after answering cannot answer
// twice.
ReplyFn once(ReplyFn reply) {
  // The flag is shared because every copy of the returned function, in Call and in task closures,
  // must see the same one. exchange lets exactly one caller through, even across threads.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [reply = std::move(reply), done](Reply answer) {
    if (!done->exchange(true)) reply(std::move(answer));
  };
}

}  // namespace

TaskRunner detached_thread_runner() {
  // A failure to create the thread arrives as std::system_error, and its code becomes the runner's
  // error text instead of an exception.
  return [](std::function<void()> task) -> Result<void> {
    try {
      std::thread(std::move(task)).detach();
    } catch (const std::system_error& error) {
      return std::unexpected(os_error_text(error.code().value()));
    }
    return {};
  };
}

Dispatcher::Dispatcher(AppServices services) : services_(std::move(services)) {}

std::span<const std::string_view> Dispatcher::command_names() { return kCommandNames; }

void Dispatcher::dispatch(std::string_view name, std::string_view args_json, ReplyFn reply) {
  // Wrapped first, so every later path goes through the same guard, including the catch blocks
  // after a body has already answered.
  reply = once(std::move(reply));
  const Command* command = nullptr;
  // Names are unique, so at most one entry matches.
  for (const auto& candidate : kCommands)
    if (candidate.name == name) command = &candidate;
  // The name is echoed through utf8_lossy. An embedded NUL or a trailing space is kept, so
  // "load_config " is refused.
  if (command == nullptr) return reply(std::unexpected("unknown command: " + utf8_lossy(name)));
  // The one catch-all of the shell: whatever goes wrong in a body becomes its error text.
  try {
    // A parse failure names the command, as "cancel_import: arguments are not valid JSON" does for
    // "{".
    const auto args = CommandArgs::parse(args_json);
    if (!args) return reply(std::unexpected(std::string(name) + ": " + args.error()));
    // Call gets the table's name rather than the caller's string_view; the two are equal, and the
    // table's name outlives the call.
    command->body(Call{command->name, services_, *args, reply});
  } catch (const std::exception& error) {
    reply(std::unexpected(std::string(name) + ": internal error: " + error.what()));
  } catch (...) {
    reply(std::unexpected(std::string(name) + ": internal error"));
  }
}

}  // namespace pictavor
