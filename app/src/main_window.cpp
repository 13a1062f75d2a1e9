// pictavor: the application. Builds the window, hands the page's calls to the dispatcher and
// runs until the window closes or the page asks to quit.
#include <cstdio>

#include "assets.h"
#include "dispatcher.h"
#include "scan/metadata_worker.h"
#include "thumbnail_route.h"
#include "window.h"

int main(int argc, char** argv) {
  using namespace pictavor;
  // Before anything else: as a metadata worker the program opens no window.
  if (const std::optional<int> status = run_metadata_worker_if_asked(argc, argv)) return *status;
  auto window = create_window(argc, argv, kMainWindow, embedded_assets());
  if (!window) {
    std::fprintf(stderr, "pictavor: %s\n", window.error().c_str());
    return 1;
  }
  const auto previews = std::make_shared<PreviewPlans>();
  const auto volumes = std::make_shared<VolumeWatch>(removable_media_roots());
  (*window)->watch_volumes(volumes);
  Dispatcher dispatcher(AppServices{
      .events = (*window)->events(), .shell = (*window)->shell(), .previews = previews, .volumes = volumes});
  ThumbnailRoute thumbnails(previews);
  return (*window)->run(
      [&dispatcher](std::string_view name, std::string_view args, ReplyFn reply) {
        dispatcher.dispatch(name, args, std::move(reply));
      },
      [&thumbnails](std::string_view path, ThumbnailRoute::Done done) {
        if (!is_thumbnail_path(path)) return false;
        thumbnails.request(path, std::move(done));
        return true;
      });
}
