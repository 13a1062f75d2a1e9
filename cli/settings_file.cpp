// The settings file of the command-line front end: the same JSON as config.json.
#include "settings_file.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "text.h"

namespace pictavor::cli {

// A name of "-" reads standard input, which is left open afterwards; any other name is opened and
// closed here.
Result<std::string> read_input_text(std::string_view name) {
  const std::string shown = name == "-" ? "standard input" : std::string(name);
  std::FILE* file = name == "-" ? stdin : std::fopen(std::string(name).c_str(), "rb");
  if (file == nullptr) return std::unexpected("cannot read " + shown + ": " + os_error_text(errno));
  std::string text;
  char buffer[65536];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
  // fread returns 0 both at end of file and on error, so ferror tells the two apart; errno is
  // taken before fclose can change it.
  const int error = std::ferror(file) ? errno : 0;
  if (file != stdin) std::fclose(file);
  if (error != 0) return std::unexpected("cannot read " + shown + ": " + os_error_text(error));
  return text;
}

Result<Config> read_settings_file(std::string_view name) {
  auto text = read_input_text(name);
  if (!text) return std::unexpected(text.error());
  auto config = config_from_json(*text);
  // Only parse problems get the "invalid config: " prefix; read errors pass through as
  // read_input_text worded them.
  if (!config) return std::unexpected("invalid config: " + config.error());
  return config;
}

}  // namespace pictavor::cli
