// The application window: one native window showing the embedded page in the system web
// view, carrying the page's calls to the commands and events back to the page. One file per
// toolkit implements it (window_gtk.cpp); only the UI thread touches the view.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>

#include "app_identity.h"
#include "assets.h"
#include "dispatcher.h"
#include "records.h"
#include "shell.h"
#include "volume_watch.h"

namespace pictavor {

struct WindowSpec {
  std::string_view title;
  int width = 0;  // inner size at start, in logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string_view page;  // the embedded file shown first
};

inline constexpr WindowSpec kMainWindow{
    .title = kAppTitle, .width = 760, .height = 680, .min_width = 640, .min_height = 600, .page = "index.html"};

// Receives each call of the page on the UI thread; `reply` may be called later, from any
// thread.
using CommandHandler = std::function<void(std::string_view name, std::string_view args_json, ReplyFn reply)>;

// Answers the page's requests for pictures made on demand (thumbnails): `path` is the part
// of the address after the page's root. Returns false when it serves no such path;
// otherwise calls `done` exactly once, from any thread, with the JPEG's bytes or nothing
// (not found).
using PictureHandler =
    std::function<bool(std::string_view path, std::function<void(std::optional<std::string> jpeg)> done)>;

class Window {
 public:
  virtual ~Window() = default;

  // Sends events to this window's page; usable from any thread, and harmless once the
  // window is gone.
  virtual std::shared_ptr<EventSink> events() = 0;

  // The native folder picker and the end of the application.
  virtual std::shared_ptr<ShellServices> shell() = 0;

  // Refreshes `volumes` whenever a volume is mounted or unmounted, and tells the page
  // ("volumes-changed", the new list) when the offered list changed.
  virtual void watch_volumes(std::shared_ptr<VolumeWatch> volumes) = 0;

  // Shows the window on the page and runs the event loop until the window is closed or the
  // application is ended; returns the exit status. `pictures` may be empty.
  virtual int run(CommandHandler handler, PictureHandler pictures) = 0;
};

// Starts the toolkit and builds the window over the embedded files. Fails with a message
// when the toolkit cannot start (no display, for instance).
Result<std::unique_ptr<Window>> create_window(int& argc, char**& argv, const WindowSpec& window,
                                              std::span<const Asset> assets);

}  // namespace pictavor
