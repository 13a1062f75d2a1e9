// The commands the page calls: a call is routed by its exact name, its arguments are
// read from a JSON object, and it is answered once with JSON text or with an error text.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "desktop.h"
#include "import_session.h"
#include "preview_plans.h"
#include "records.h"
#include "settings_store.h"
#include "shell.h"
#include "volume_watch.h"

namespace pictavor {

// A command's answer: its result as JSON text, or its error text.
using Reply = Result<std::string>;
using ReplyFn = std::function<void(Reply)>;

// Runs work in the background (the commands that wait on the user or on a tool). Fails with
// the system's text when it cannot.
using TaskRunner = std::function<Result<void>(std::function<void()>)>;

// Each task on a new detached thread.
TaskRunner detached_thread_runner();

// Everything the commands reach: the one managed `AppState` and the shell's services.
struct AppServices {
  SettingsStore settings = SettingsStore();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<EventSink> events;
  std::shared_ptr<ShellServices> shell;
  ImportEngine engine = default_import_engine();
  DesktopPlatform desktop = native_desktop();
  TaskRunner run_task = detached_thread_runner();
  // The plans lately previewed; the window's thumbnail requests look their leaders up here.
  std::shared_ptr<PreviewPlans> previews = std::make_shared<PreviewPlans>();
  // The cards offered as a source; the window refreshes it when a volume comes or goes.
  std::shared_ptr<VolumeWatch> volumes = std::make_shared<VolumeWatch>(removable_media_roots());
  // The present local time, for the report's suggested file name.
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
};

class Dispatcher {
 public:
  explicit Dispatcher(AppServices services);

  // Runs the command `name` with the arguments object `args_json` and calls `reply` exactly
  // once: before returning for the commands that run within the call, later and from
  // another thread for `pick_folder` (when the dialog closes), `eject_volume` (when the
  // tool ends) and `plan_preview` (when its plan is made, or a newer one supersedes it). An unknown name, unreadable arguments or an unexpected failure are answered
  // with an error text naming the command; nothing is thrown.
  void dispatch(std::string_view name, std::string_view args_json, ReplyFn reply);

  // The store of previewed plans, for the window's lookups by plan id and group index.
  std::shared_ptr<PreviewPlans> previews() const { return services_.previews; }

  // The names of the commands.
  static std::span<const std::string_view> command_names();

 private:
  AppServices services_;
};

}  // namespace pictavor
