// pictavor-cli: the headless front end over the same engine and command dispatcher as the
// application window, for scripted imports.
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "commands.h"
#include "scan/metadata_worker.h"

namespace {

// One table entry: name is compared exactly with the first argument, usage is printed as is by
// print_help, and run receives the arguments after the name.
struct SubCommand {
  std::string_view name;
  std::string_view usage;
  int (*run)(std::span<const std::string_view>);
};

// The order here is the order of the help listing. Lookup takes the first entry whose name
// matches.
constexpr SubCommand kCommands[] = {
    {"preview", "preview FOLDER_TEMPLATE FILENAME_TEMPLATE [LANG [JOB]]   the example path of the sample photo",
     pictavor::cli::preview},
    {"call", "call COMMAND [ARGS_JSON]   run one of the window's commands; after start_import, its events",
     pictavor::cli::call},
    {"plan",
     "plan CONFIG [--no-history | --history FILE]   the import plan of the settings file (- for standard input), as JSON;\n"
     "      the import history (the data folder's, FILE's, or none) tells which groups were imported before",
     pictavor::cli::plan},
    {"import",
     "import CONFIG [--only FILE] [--no-history | --history FILE] [--report CSV]   import as the settings file says\n"
     "      (- for standard input); the summary as JSON; with --only, just the groups whose leader path (as plan prints\n"
     "      it) is a line of FILE (- for standard input); the import is recorded in the import history (the data\n"
     "      folder's, FILE's, or none); with --report, the report is also written to the file CSV, as CSV",
     pictavor::cli::import},
    {"thumbnail", "thumbnail FILE [SIZE]   a JPEG of the file's picture on standard output, long side at most SIZE (256)",
     pictavor::cli::thumbnail},
};

void print_help(std::FILE* out) {
  std::fputs("Usage: pictavor-cli COMMAND [ARGS...]\n\nCommands:\n", out);
  for (const auto& command : kCommands)
    std::fprintf(out, "  %.*s\n", static_cast<int>(command.usage.size()), command.usage.data());
  std::fputs("\n  --help   show this help\n", out);
}

}  // namespace

int main(int argc, char** argv) {
  // This check runs before any argument handling, so a worker call is never read as a command
  // name.
  if (const std::optional<int> status = pictavor::run_metadata_worker_if_asked(argc, argv)) return *status;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    // With no arguments at all, the help goes to standard error and the status is 2. An explicit
    // help request prints to standard output with status 0.
    print_help(args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  for (const auto& command : kCommands) {
    // subspan(1) drops the command name, so "import x.json" hands ["x.json"] to import. The span
    // points into args, which outlives the call.
    if (args[0] == command.name) return command.run(std::span(args).subspan(1));
  }
  // The unknown name is printed with its length, since the view is not NUL-terminated.
  std::fprintf(stderr, "pictavor-cli: unknown command '%.*s' (see --help)\n",
               static_cast<int>(args[0].size()), args[0].data());
  return 2;
}
