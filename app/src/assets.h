// The page's files (everything under ui/ but its tests), compiled into the program at build
// time and served to the web view from memory.
#pragma once

#include <span>
#include <string_view>

namespace pictavor {

struct Asset {
  std::string_view name;  // path relative to ui/, with "/" separators: "index.html", "i18n/fr.json"
  std::span<const unsigned char> bytes;
};

// The embedded files, sorted by name. Generated from ui/ by embed_ui.cmake; linked from
// the pictavor_ui_assets library.
std::span<const Asset> embedded_assets();

// The asset a URI path such as "/help/fr.html" names ("/" and "" name "index.html"), or
// null when there is none.
const Asset* find_asset(std::span<const Asset> assets, std::string_view uri_path);

// The MIME type the web view needs for a file name; "application/octet-stream" for an
// unknown extension.
std::string_view mime_type(std::string_view name);

}  // namespace pictavor
