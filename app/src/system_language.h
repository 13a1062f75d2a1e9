// The page language for a first start, from the system's own language setting.
#pragma once

#include <string>
#include <string_view>

namespace pictavor {

// "fr" for a French locale name ("fr", "fr_CA.UTF-8", "fr-FR") and for the C or POSIX
// locale or no name at all; "en" for every other language.
std::string language_for_locale(std::string_view locale_name);

// The language of the user's messages: on macOS the first of the preferred languages; on
// Linux the first non-empty of LC_ALL, LC_MESSAGES and LANG. Then as `language_for_locale`.
std::string system_language();

}  // namespace pictavor
