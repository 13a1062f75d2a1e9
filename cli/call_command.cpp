// pictavor-cli call: runs one of the page's commands through the same dispatcher and the
// same settings folder as the window, and follows an import's events to their end.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <string>

#include "commands.h"
#include "dispatcher.h"
#include "json_document.h"

namespace pictavor::cli {
namespace {

// Queues the session's events so that they are printed after the command's own result.
class QueuedEvents : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::string(event), std::move(payload_json));
    arrived_.notify_one();
  }

  std::pair<std::string, std::string> next() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return !queue_.empty(); });
    auto event = std::move(queue_.front());
    queue_.pop_front();
    return event;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::pair<std::string, std::string>> queue_;
};

// No window: there is no dialog to show, and the process ends by itself after the reply.
class HeadlessShell : public ShellServices {
 public:
  void pick_folder(const FolderRequest&, FolderChoice done) override { done(std::nullopt); }
  void save_file(const SaveRequest&, FolderChoice done) override { done(std::nullopt); }
  void notify(std::string, std::string, Shown done) override { done(false); }
  void quit() override {}
};

void print_line(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

}  // namespace

int call(std::span<const std::string_view> args) {
  if (args.empty() || args.size() > 2) {
    std::fputs("usage: pictavor-cli call COMMAND [ARGS_JSON]\n", stderr);
    return 2;
  }
  const std::string_view name = args[0];
  const std::string_view arguments = args.size() == 2 ? args[1] : std::string_view("{}");

  auto events = std::make_shared<QueuedEvents>();
  Dispatcher dispatcher(AppServices{.events = events, .shell = std::make_shared<HeadlessShell>()});
  // Shared with the replying thread, which may still be inside set_value when we go on.
  auto answer = std::make_shared<std::promise<Reply>>();
  auto reply = answer->get_future();
  dispatcher.dispatch(name, arguments, [answer](Reply result) { answer->set_value(std::move(result)); });
  const Reply result = reply.get();
  if (!result) {
    print_line(stderr, result.error());
    return 1;
  }
  print_line(stdout, *result);

  if (name == "start_import") {
    for (;;) {
      auto [event, payload] = events->next();
      print_line(stdout, "{\"event\":" + json_text(nlohmann::ordered_json(event)) + ",\"payload\":" + payload + "}");
      if (event == kImportDone || event == kImportFailed) break;
    }
  }
  return 0;
}

}  // namespace pictavor::cli
