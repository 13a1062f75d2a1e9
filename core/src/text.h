// Text helpers shared by every module: file names as UTF-8 text, Unicode lower-casing and
// whitespace trimming.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pictavor {

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A path's native bytes as UTF-8 text (invalid sequences become U+FFFD).
std::string path_text(const std::filesystem::path& path);

// Full Unicode lower-casing (ICU, root locale); invalid UTF-8 is first made lossy.
std::string lower_unicode(std::string_view text);

// Full Unicode lower-casing of the valid UTF-8 runs, every byte that is not part of a
// valid sequence kept as it is: for keys made of file names, where "IMG\xff" and "IMG\xfe"
// must stay two names.
std::string lower_unicode_keeping_bytes(std::string_view bytes);

// Lower-cases only the ASCII letters A-Z.
std::string lower_ascii(std::string_view text);

// Whether the code point has the Unicode White_Space property.
bool is_unicode_whitespace(char32_t code_point);

// Removes characters with the White_Space property at both ends (or only at the end).
std::string trim_unicode_whitespace(std::string_view text);
std::string trim_unicode_whitespace_end(std::string_view text);

// A system error's text: the system's description, " (os error ", the number and ")".
std::string os_error_text(int error_number);

}  // namespace pictavor
