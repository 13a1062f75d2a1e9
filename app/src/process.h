// Starting the desktop's helper programs (file manager, photo editor, ejection tool): by
// program name through the search path, with an argument vector and never through a shell.
#pragma once

#include <string>
#include <vector>

#include "records.h"

namespace pictavor {

// Starts `argv[0]` (looked up on PATH unless it holds a "/") with the arguments that follow,
// inheriting the standard streams, and returns as soon as it runs. The child is reaped in
// the background. Fails with the system's text when the program cannot be started.
Result<void> spawn_detached(const std::vector<std::string>& argv);

struct ProcessOutput {
  bool exited_zero = false;  // ended normally with status 0 (killed by a signal counts as failure)
  std::string standard_output;
  std::string error_output;
};

// Runs the program with standard input from /dev/null, waits for it and collects both of
// its output streams. Fails with the system's text when the program cannot be started.
Result<ProcessOutput> run_and_capture(const std::vector<std::string>& argv);

}  // namespace pictavor
