// The preview benchmark's driver: plans a card with its states and then makes every
// group's thumbnail through the window's own thumbnail route (metadata workers on two
// threads, started once), writing each to OUTDIR and the two times to standard output.
//
// usage: pictavor_preview_bench SETTINGS_JSON SIZE OUTDIR
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>

#include "import/plan_states.h"
#include "preview_plans.h"
#include "records.h"
#include "scan/import_plan.h"
#include "scan/metadata_worker.h"
#include "thumbnail_route.h"

int main(int argc, char** argv) {
  using namespace pictavor;
  // The worker check comes before the argument count. A call meant for the metadata worker never
  // reaches the usage message and exits with the worker's own status.
  if (const std::optional<int> status = run_metadata_worker_if_asked(argc, argv)) return *status;
  if (argc != 4) {
    std::fputs("usage: pictavor_preview_bench SETTINGS_JSON SIZE OUTDIR\n", stderr);
    return 2;
  }
  std::ifstream settings(argv[1]);
  // An unreadable settings path yields an empty text here. The error is then reported by
  // config_from_json, not by the stream.
  const std::string text((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
  const Result<Config> config = config_from_json(text);
  if (!config) {
    std::fprintf(stderr, "pictavor_preview_bench: %s\n", config.error().c_str());
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  const auto seconds_since = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };

  const Clock::time_point plan_start = Clock::now();
  const auto plan = plan_import(*config);
  if (!plan) {
    std::fprintf(stderr, "pictavor_preview_bench: %s\n", plan.error().text().c_str());
    return 1;
  }
  const PlanForecast forecast = forecast_plan(*config, *plan);
  // The plan time covers both plan_import and forecast_plan.
  const double plan_seconds = seconds_since(plan_start);

  const auto plans = std::make_shared<PreviewPlans>();
  const std::uint64_t plan_id = plans->begin();
  std::vector<std::string> leaders;
  for (const PlannedGroup& group : plan->groups) leaders.push_back(group.leader);
  // The group index i in each request below is a position in this leaders list. The list is
  // registered under plan_id, so its order must match the requests.
  plans->keep(plan_id, leaders);

  const Clock::time_point thumbnails_start = Clock::now();
  std::vector<std::future<std::optional<std::string>>> answers;
  {
    // The route lives in this inner scope, so its destruction falls inside the timed span that
    // ends at thumbnail_seconds.
    ThumbnailRoute route(plans);
    for (std::size_t i = 0; i < leaders.size(); ++i) {
      auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
      answers.push_back(answer->get_future());
      // For a plan id of 1, group 0 and SIZE 256, the request is "thumbnails/1/0/256.jpg".
      route.request("thumbnails/" + std::to_string(plan_id) + "/" + std::to_string(i) + "/" + argv[2] + ".jpg",
                    [answer](std::optional<std::string> jpeg) { answer->set_value(std::move(jpeg)); });
    }
    // Every answer is awaited before the route is destroyed and the clock is read.
    for (auto& answer : answers) answer.wait();
  }
  const double thumbnail_seconds = seconds_since(thumbnails_start);
  std::size_t made = 0;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const std::optional<std::string> jpeg = answers[i].get();
    // A group without a thumbnail writes no file. The names keep the group index, so a gap in
    // OUTDIR shows which group failed.
    if (!jpeg) continue;
    ++made;
    std::ofstream(std::string(argv[3]) + "/" + std::to_string(i) + ".jpg", std::ios::binary) << *jpeg;
  }
  // The output is groups, planning seconds, thumbnails made and thumbnail seconds, for example "12
  // 0.431 12 1.207".
  std::printf("%zu %.3f %zu %.3f\n", plan->groups.size(), plan_seconds, made, thumbnail_seconds);
  // A single missing thumbnail makes the whole run exit with 1.
  return made == leaders.size() ? 0 : 1;
}
