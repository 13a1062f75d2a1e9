// What the window, or pictavor-cli, provides to the commands: delivery of events to the page,
// the native folder picker and the end of the application.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pictavor {

// Delivers named events with a JSON payload to the page. Called from any thread; a failure
// to deliver is the sink's own business and is not reported.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// What a folder picker shows: its title (empty: the toolkit's own) and the folder it opens
// at (none: the toolkit's choice).
struct FolderRequest {
  std::string title;
  std::optional<std::string> start_folder;
};

// What a save dialog shows: its title, the file name it suggests and the folder it opens at.
struct SaveRequest {
  std::string title;
  std::string suggested_name;
  std::optional<std::string> start_folder;
};

class ShellServices {
 public:
  using FolderChoice = std::function<void(std::optional<std::string>)>;
  using Shown = std::function<void(bool)>;

  virtual ~ShellServices() = default;

  // Shows the native folder picker without blocking the caller and calls `done` once with
  // the chosen folder's path, or nothing when the user cancels or the choice is no path.
  virtual void pick_folder(const FolderRequest& request, FolderChoice done) = 0;

  // Shows the native save dialog (asking before it replaces a file) without blocking the
  // caller and calls `done` once with the chosen file's path, or nothing when cancelled.
  virtual void save_file(const SaveRequest& request, FolderChoice done) = 0;

  // Shows a desktop notification, only while the window is not the active one; `done` is
  // told whether it was shown.
  virtual void notify(std::string title, std::string body, Shown done) = 0;

  // Ends the application with exit status 0: through the event loop once the current reply
  // is delivered, or at once when the loop cannot be reached.
  virtual void quit() = 0;
};

}  // namespace pictavor
