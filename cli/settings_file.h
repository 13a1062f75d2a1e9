// Reading the settings file given to `plan` and `import`.
#pragma once

#include <string_view>

#include "records.h"

namespace pictavor::cli {

// Reads CONFIG (a path, or "-" for standard input) with the settings rules. The error
// names the problem: "cannot read NAME: <system error>" or "invalid config: <reason>".
Result<Config> read_settings_file(std::string_view name);

}  // namespace pictavor::cli
