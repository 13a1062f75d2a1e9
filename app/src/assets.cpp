// Lookup of the embedded page files.
#include "assets.h"

#include <algorithm>

#include "text.h"

namespace pictavor {

// Every leading slash is stripped, so "//help/fr.html" names "help/fr.html". The rest must equal
// an asset name exactly and case-sensitively, and "." or ".." is not resolved, so
// "help/../index.html" finds nothing.
const Asset* find_asset(std::span<const Asset> assets, std::string_view uri_path) {
  while (uri_path.starts_with('/')) uri_path.remove_prefix(1);
  if (uri_path.empty()) uri_path = "index.html";
  // A linear search by name, so this lookup works whatever the order of the list.
  const auto found = std::ranges::find(assets, uri_path, &Asset::name);
  return found == assets.end() ? nullptr : &*found;
}

std::string_view mime_type(std::string_view name) {
  struct Type {
    std::string_view extension;
    std::string_view mime;
  };
  // Module scripts are refused unless served with a JavaScript type.
  static constexpr Type kTypes[] = {
      {".html", "text/html"},        {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},          {".json", "application/json"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},         {".webp", "image/webp"},
      {".ico", "image/x-icon"},      {".woff", "font/woff"},        {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},          {".txt", "text/plain"},
  };
  // Lower-casing first lets "logo.SVG" match ".svg". The first entry the name ends with decides
  // the type.
  const std::string lower = lower_ascii(name);
  for (const auto& type : kTypes)
    if (lower.ends_with(type.extension)) return type.mime;
  return "application/octet-stream";
}

}  // namespace pictavor
