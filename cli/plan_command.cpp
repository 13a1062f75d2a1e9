// pictavor-cli plan: the import plan the settings would give, with what the import would do
// to each group and the room it needs, as one JSON object, without writing anything.
#include <cstdio>
#include <optional>
#include <string>

#include "commands.h"
#include "history_option.h"
#include "import/plan_json.h"
#include "import/plan_states.h"
#include "records.h"
#include "scan/import_plan.h"
#include "settings_file.h"

namespace pictavor::cli {

int plan(std::span<const std::string_view> args) {
  std::optional<std::string_view> config_name;
  HistoryChoice history_choice;
  bool history_given = false;
  bool usable = true;
  for (std::size_t i = 0; i < args.size() && usable; ++i) {
    if (args[i] == "--no-history" || args[i] == "--history")
      usable = take_history_option(args, i, history_choice, history_given);
    else if (!config_name)
      config_name = args[i];
    else
      usable = false;
  }
  if (!usable || !config_name) {
    std::fputs("usage: pictavor-cli plan CONFIG [--no-history | --history HISTORY]\n"
               "       (a settings JSON file, or - for standard input; HISTORY: the import history to use\n"
               "       instead of the one in the data folder)\n",
               stderr);
    return 2;
  }
  const Result<Config> config = read_settings_file(*config_name);
  if (!config) {
    std::fprintf(stderr, "pictavor-cli plan: %s\n", config.error().c_str());
    return 2;
  }
  const auto result = plan_import(*config);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().text().c_str());
    return 2;
  }
  // The plan leaves a damaged history as it is and does not say why it could not be had; the
  // import moves it aside and its summary says so.
  std::vector<std::string> history_warnings;
  const auto history = open_chosen_history(history_choice, history_warnings, OnDamage::leave_alone);
  const PlanForecast forecast = forecast_plan(*config, *result, {}, history.get());
  write_plan_json(*result, forecast, std::nullopt,
                  [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); });
  std::fputc('\n', stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return 1;
  // A folder that cannot be read would be an error of the import: said here as well.
  return result->unreadable.empty() ? 0 : 1;
}

}  // namespace pictavor::cli
