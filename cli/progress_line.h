// The text of the CLI's progress bar, kept apart from the terminal so it can be tested.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "records.h"

namespace pictavor::cli {

// The bytes as a terminal may show them: control characters (C0, DEL and C1) and bytes
// that are not UTF-8 are written as escapes ("\x1b", "\u009b", "\xff"), so that a file name
// can never move the cursor, retitle or clear the user's terminal.
std::string terminal_safe(std::string_view bytes);

// "[#####.....] 3/10 files  1.2 MB / 4.0 MB  IMG_0001.JPG", at most `width` bytes and never
// cut inside a character. Done bytes above the total (a file that grew after the plan) fill
// the bar and no more.
std::string progress_line(const ImportProgress& progress, bool stopping, std::size_t width);

}  // namespace pictavor::cli
