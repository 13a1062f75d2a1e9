// pictavor-cli plan: the import plan the settings would give, with what the import would do
// to each group and the room it needs, as one JSON object, without writing anything.
#include <cstdio>
#include <string>

#include "commands.h"
#include "import/plan_json.h"
#include "import/plan_states.h"
#include "records.h"
#include "scan/import_plan.h"
#include "settings_file.h"

namespace pictavor::cli {

int plan(std::span<const std::string_view> args) {
  if (args.size() != 1) {
    std::fputs("usage: pictavor-cli plan CONFIG   (a settings JSON file, or - for standard input)\n", stderr);
    return 2;
  }
  const Result<Config> config = read_settings_file(args[0]);
  if (!config) {
    std::fprintf(stderr, "pictavor-cli plan: %s\n", config.error().c_str());
    return 2;
  }
  const auto result = plan_import(*config);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().text().c_str());
    return 2;
  }
  const PlanForecast forecast = forecast_plan(*config, *result);
  write_plan_json(*result, forecast, std::nullopt,
                  [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); });
  std::fputc('\n', stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return 1;
  // A folder that cannot be read would be an error of the import: said here as well.
  return result->unreadable.empty() ? 0 : 1;
}

}  // namespace pictavor::cli
