// pictavor-cli import: the whole import from a settings file, as the application runs it,
// with the summary printed as one line of JSON (the "import-done" payload).
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "history_option.h"
#include "progress_line.h"
#include "settings_file.h"
#include "import/group_selection.h"
#include "import/roots.h"
#include "import/run_import.h"
#include "import/report_csv.h"
#include "import/summary.h"
#include "records.h"
#include "scan/import_plan.h"
#include "text.h"

namespace pictavor::cli {
namespace {

static_assert(CancelFlag::is_always_lock_free, "the SIGINT handler stores into the flag");

// The run's flag, reachable from the signal handler, which does nothing else.
CancelFlag g_cancel{false};

extern "C" void request_cancel(int) { g_cancel.store(true, std::memory_order_relaxed); }

void install_interrupt_handler() {
  struct sigaction action {};
  action.sa_handler = request_cancel;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

int terminal_width() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
  return 80;
}

// A one-line progress bar on the terminal, redrawn at most ten times a second.
class ProgressBar {
 public:
  void show(const ImportProgress& progress) {
    const auto now = std::chrono::steady_clock::now();
    const bool finished = progress.done_files == progress.total_files;
    if (!finished && now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;
    const std::string line = progress_line(progress, g_cancel.load(std::memory_order_relaxed),
                                           static_cast<std::size_t>(terminal_width() - 1));
    std::fprintf(stderr, "\r\x1b[K%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }

  void clear() {
    if (drawn_) std::fputs("\r\x1b[K", stderr);
  }

 private:
  std::chrono::steady_clock::time_point last_draw_{};
  bool drawn_ = false;
};

// The lines of NAME (a path, or "-" for standard input), each taken exactly as written: a
// leader path may hold any byte but the line break. A last line without its break counts.
Result<std::vector<std::string>> read_leader_lines(std::string_view name) {
  auto read = read_input_text(name);
  if (!read) return std::unexpected(read.error());
  const std::string& text = *read;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // An empty line names nothing; no leader path is empty.
    if (end > start) lines.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return lines;
}

}  // namespace

int import(std::span<const std::string_view> args) {
  std::optional<std::string_view> report_name;
  std::optional<std::string_view> config_name;
  std::optional<std::string_view> only_name;
  HistoryChoice history_choice;
  bool history_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--report" && i + 1 < args.size() && !report_name) {
      report_name = args[++i];
    } else if (args[i] == "--only" && i + 1 < args.size() && !only_name) {
      only_name = args[++i];
    } else if (args[i] == "--no-history" || args[i] == "--history") {
      if (!take_history_option(args, i, history_choice, history_given)) {
        config_name.reset();
        break;
      }
    } else if (!config_name && args[i] != "--only" && args[i] != "--report") {
      config_name = args[i];
    } else {
      config_name.reset();
      break;
    }
  }
  if (!config_name || (only_name && *only_name == "-" && *config_name == "-")) {
    std::fputs("usage: pictavor-cli import CONFIG [--only FILE] [--report CSV] [--no-history | --history HISTORY]\n"
               "       (a settings file, or - for standard input; FILE: the leader paths of the groups to\n"
               "       import, one a line, or - for standard input; HISTORY: the import history to use\n"
               "       instead of the one in the data folder)\n",
               stderr);
    return 2;
  }
  auto config = read_settings_file(*config_name);
  if (!config) {
    std::fprintf(stderr, "pictavor-cli import: %s\n", config.error().c_str());
    return 2;
  }
  std::optional<std::vector<std::string>> only;
  if (only_name) {
    auto leaders = read_leader_lines(*only_name);
    if (!leaders) {
      std::fprintf(stderr, "pictavor-cli import: %s\n", leaders.error().c_str());
      return 2;
    }
    only = std::move(*leaders);
  }

  install_interrupt_handler();
  const bool on_terminal = ::isatty(STDERR_FILENO) == 1;
  if (on_terminal) std::fputs("scanning...", stderr);
  auto plan = plan_import(*config);
  if (on_terminal) std::fputs("\r\x1b[K", stderr);
  if (!plan) {
    std::fprintf(stderr, "%s\n", plan.error().text().c_str());
    return 2;
  }
  // A chosen group the plan does not have stops the import before anything is copied: the
  // card or the settings changed since the list was made.
  if (only) {
    if (const auto selected = select_groups(*plan, *only); !selected) {
      std::fprintf(stderr, "%s\n", selected.error().c_str());
      return 2;
    }
  }
  // A library or backup drive that is not mounted is refused before anything is copied.
  if (const auto roots = check_import_roots(*config); !roots) {
    std::fprintf(stderr, "%s\n", roots.error().c_str());
    return 2;
  }

  ProgressBar bar;
  ProgressCallback progress;
  if (on_terminal) progress = [&bar](const ImportProgress& current) { bar.show(current); };
  std::vector<std::string> history_warnings;
  const auto history = open_chosen_history(history_choice, history_warnings, OnDamage::move_aside);
  const RunResult result = run_import(*config, std::move(*plan), g_cancel, progress, history.get());
  bar.clear();

  ImportSummary summary = build_summary(result, *config);
  summary.warnings.insert(summary.warnings.begin(), history_warnings.begin(), history_warnings.end());
  std::printf("%s\n", summary_to_json(summary).c_str());
  std::fflush(stdout);
  // Asked for by name only: the report never lands in the library unless the user says so.
  if (report_name) {
    if (auto written = write_report_csv(summary, std::filesystem::path(std::string(*report_name))); !written) {
      std::fprintf(stderr, "pictavor-cli import: report %s: %s\n", std::string(*report_name).c_str(),
                   written.error().c_str());
      return 1;
    }
  }
  return summary.errors.empty() && !summary.cancelled ? 0 : 1;
}

}  // namespace pictavor::cli
