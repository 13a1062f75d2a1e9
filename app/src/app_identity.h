// The application's identity, shared by the window, the settings store and pictavor-cli.
#pragma once

#include <string_view>

namespace pictavor {

// Reverse-domain identifier; names the per-user settings folder.
inline constexpr std::string_view kAppIdentifier = "com.pictavor.app";
inline constexpr std::string_view kAppTitle = "Pictavor";

}  // namespace pictavor
