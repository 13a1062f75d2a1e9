// Text helpers: UTF-8 repair, ICU lower-casing, Unicode whitespace.
#include "text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

namespace pictavor {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Decodes one code point at `index`, advancing it; returns a negative value for an
// invalid sequence (the index then moves past the maximal invalid subpart).
UChar32 next_code_point(std::string_view text, int32_t& index) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()), c);
  return c;
}

// Names on cards and in libraries are nearly always plain ASCII, which needs neither repair
// nor ICU; these texts are made for every file of a plan.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  if (is_ascii(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  int32_t index = 0;
  const auto length = static_cast<int32_t>(bytes.size());
  while (index < length) {
    const int32_t start = index;
    const UChar32 c = next_code_point(bytes, index);
    if (c < 0)
      out += kReplacement;
    else
      out.append(bytes.substr(start, index - start));
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::string lower_unicode(std::string_view text) {
  if (is_ascii(text)) return lower_ascii(text);
  const std::string valid = utf8_lossy(text);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(valid);
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string lower_unicode_keeping_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  int32_t index = 0;
  int32_t run_start = 0;
  const auto length = static_cast<int32_t>(bytes.size());
  while (index < length) {
    const int32_t start = index;
    if (next_code_point(bytes, index) >= 0) continue;
    out += lower_unicode(bytes.substr(run_start, start - run_start));
    out.append(bytes.substr(start, index - start));
    run_start = index;
  }
  out += lower_unicode(bytes.substr(run_start));
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_unicode_whitespace(char32_t code_point) {
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE);
}

namespace {

// Byte offset just past the last non-whitespace code point (0 if all whitespace).
size_t end_of_content(std::string_view text) {
  size_t end = 0;
  int32_t index = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (index < length) {
    const UChar32 c = next_code_point(text, index);
    if (c < 0 || !is_unicode_whitespace(static_cast<char32_t>(c))) end = static_cast<size_t>(index);
  }
  return end;
}

size_t start_of_content(std::string_view text) {
  int32_t index = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (index < length) {
    const int32_t start = index;
    const UChar32 c = next_code_point(text, index);
    if (c < 0 || !is_unicode_whitespace(static_cast<char32_t>(c))) return static_cast<size_t>(start);
  }
  return text.size();
}

}  // namespace

std::string trim_unicode_whitespace(std::string_view text) {
  const size_t start = start_of_content(text);
  const std::string_view rest = text.substr(start);
  return std::string(rest.substr(0, end_of_content(rest)));
}

std::string trim_unicode_whitespace_end(std::string_view text) {
  return std::string(text.substr(0, end_of_content(text)));
}

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace pictavor
