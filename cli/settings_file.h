// Reading the files given to `plan` and `import`: the settings, the list of chosen groups.
#pragma once

#include <string>
#include <string_view>

#include "records.h"

namespace pictavor::cli {

// The whole content of NAME (a path, or "-" for standard input); the error reads
// "cannot read NAME: <system error>".
Result<std::string> read_input_text(std::string_view name);

// Reads CONFIG (a path, or "-" for standard input) with the settings rules. The error
// names the problem: "cannot read NAME: <system error>" or "invalid config: <reason>".
Result<Config> read_settings_file(std::string_view name);

}  // namespace pictavor::cli
