// Where the platform keeps the user's language; the only place that knows.
#include "system_language.h"

#include <cstdlib>

#ifdef __APPLE__
#include <CoreFoundation/CoreFoundation.h>
#endif

namespace pictavor {
namespace {

#ifdef __APPLE__
// "fr-FR", "en-US": the first language the user ranked in the system settings.
std::string preferred_language() {
  std::string name;
  CFArrayRef languages = CFLocaleCopyPreferredLanguages();
  if (languages == nullptr) return name;
  if (CFArrayGetCount(languages) > 0) {
    const auto first = static_cast<CFStringRef>(CFArrayGetValueAtIndex(languages, 0));
    char buffer[64];
    if (first != nullptr && CFStringGetCString(first, buffer, sizeof buffer, kCFStringEncodingUTF8)) name = buffer;
  }
  CFRelease(languages);
  return name;
}
#else
// POSIX order for the language of messages; an empty variable counts as unset.
std::string preferred_language() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return {};
}
#endif

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string language_for_locale(std::string_view locale_name) {
  // The language is what comes before the territory, the code set or the modifier.
  const std::string_view language = locale_name.substr(0, locale_name.find_first_of("_-.@"));
  std::string lowered;
  for (const char c : language) lowered.push_back(lower(c));
  if (lowered.empty() || lowered == "fr" || lowered == "c" || lowered == "posix") return "fr";
  return "en";
}

std::string system_language() { return language_for_locale(preferred_language()); }

}  // namespace pictavor
