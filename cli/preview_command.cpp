// pictavor-cli preview: the same answer as the page's live example under the templates.
#include <cstdio>
#include <string>

#include "commands.h"
#include "template/template.h"

namespace pictavor::cli {

int preview(std::span<const std::string_view> args) {
  if (args.size() < 2 || args.size() > 4) {
    std::fputs("usage: pictavor-cli preview FOLDER_TEMPLATE FILENAME_TEMPLATE [LANG [JOB]]\n", stderr);
    return 2;
  }
  const std::string_view language = args.size() >= 3 ? args[2] : std::string_view("fr");
  const std::string_view job = args.size() == 4 ? args[3] : std::string_view();
  auto path = preview_path(args[0], args[1], language, job);
  if (!path) {
    std::fprintf(stderr, "%s\n", path.error().c_str());
    return 2;
  }
  std::printf("%s\n", path->c_str());
  return 0;
}

}  // namespace pictavor::cli
