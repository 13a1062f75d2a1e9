// Choosing a group's sidecar files and creating or completing each of them.
#include "xmp/keyword_sidecar.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "fsops/platform.h"
#include "text.h"
#include "xmp/sidecar_io.h"
#include "xmp/xmp_text.h"

namespace pictavor {
namespace {

constexpr char kLevelSeparator = '|';

// A sidecar holds a few kilobytes of text. One from a card may be damaged or crafted, and
// completing it means holding it whole in memory a few times over: anything larger is
// left alone unread.
constexpr std::uint64_t kMaxSidecarBytes = 16 * 1024 * 1024;

struct SidecarValues {
  std::vector<std::string> leaves;        // each distinct leaf once, in keyword order
  std::vector<std::string> hierarchical;  // the keywords holding a level separator
};

SidecarValues sidecar_values(const std::vector<std::string>& keywords) {
  SidecarValues values;
  for (const std::string& keyword : keywords) {
    const size_t last_separator = keyword.rfind(kLevelSeparator);
    std::string leaf = last_separator == std::string::npos ? keyword : keyword.substr(last_separator + 1);
    if (std::find(values.leaves.begin(), values.leaves.end(), leaf) == values.leaves.end())
      values.leaves.push_back(std::move(leaf));
    if (last_separator != std::string::npos) values.hierarchical.push_back(keyword);
  }
  return values;
}

bool is_valid_utf8(std::string_view text) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) return false;  // beyond what U8_NEXT can index
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t index = 0;
  while (index < length) {
    UChar32 code_point;
    U8_NEXT(bytes, index, length, code_point);
    if (code_point < 0) return false;
  }
  return true;
}

// The file name's extension is the text after its last full stop.
size_t extension_dot(const std::filesystem::path& path) {
  return path.filename().native().rfind('.');
}

bool has_xmp_extension(const std::filesystem::path& path) {
  const size_t dot = extension_dot(path);
  return dot != std::string::npos && lower_ascii(path.filename().native().substr(dot + 1)) == "xmp";
}

bool names_same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  return lower_unicode(path_text(a)) == lower_unicode(path_text(b));
}

// A failed status query means that nothing is there.
bool something_exists(const std::filesystem::path& path) { return platform::status(path).has_value(); }

SidecarOutcome create_sidecar(const std::filesystem::path& path, const SidecarValues& values) {
  const std::string text = new_sidecar_text(values.leaves, values.hierarchical);
  return xmp::create_new_synced(path, text) ? SidecarOutcome::created : SidecarOutcome::skipped;
}

SidecarOutcome complete_sidecar(const std::filesystem::path& path, const SidecarValues& values) {
  const auto original = xmp::read_whole_file(path, kMaxSidecarBytes);
  if (!original) return original.error() == xmp::kFileTooLarge ? SidecarOutcome::too_large : SidecarOutcome::skipped;
  if (!is_valid_utf8(*original)) return SidecarOutcome::skipped;
  const auto merged = xmp::merge_keywords(*original, values.leaves, values.hierarchical);
  if (!merged) return SidecarOutcome::skipped;
  // Nothing to add: the file is not rewritten, so its bytes and its dates stay as they were.
  if (*merged == *original) return SidecarOutcome::updated;
  if (!xmp::replace_through_temporary(path, *merged)) return SidecarOutcome::skipped;
  return SidecarOutcome::updated;
}

}  // namespace

std::vector<std::string> prepare_keywords(const std::vector<std::string>& raw_keywords) {
  std::vector<std::string> prepared;
  for (const std::string& raw : raw_keywords) {
    std::string keyword;
    std::string_view rest = raw;
    for (;;) {
      const size_t separator = rest.find(kLevelSeparator);
      const std::string level = trim_unicode_whitespace(rest.substr(0, separator));
      if (!level.empty()) {
        if (!keyword.empty()) keyword += kLevelSeparator;
        keyword += level;
      }
      if (separator == std::string_view::npos) break;
      rest.remove_prefix(separator + 1);
    }
    if (keyword.empty()) continue;
    if (std::find(prepared.begin(), prepared.end(), keyword) == prepared.end())
      prepared.push_back(std::move(keyword));
  }
  return prepared;
}

std::vector<std::pair<std::filesystem::path, SidecarOutcome>> write_keyword_sidecars(
    const std::vector<std::string>& keywords, const std::filesystem::path& folder,
    std::string_view stem, const std::vector<std::filesystem::path>& destinations) {
  std::vector<std::filesystem::path> sidecars;
  for (const std::filesystem::path& destination : destinations)
    if (has_xmp_extension(destination)) sidecars.push_back(destination);

  const std::filesystem::path own_sidecar = folder / (std::string(stem) + ".xmp");
  const bool already_listed = std::any_of(sidecars.begin(), sidecars.end(), [&](const auto& sidecar) {
    return names_same_file(sidecar, own_sidecar);
  });
  if (!already_listed && something_exists(own_sidecar)) sidecars.push_back(own_sidecar);

  const SidecarValues values = sidecar_values(keywords);
  std::vector<std::pair<std::filesystem::path, SidecarOutcome>> handled;
  if (sidecars.empty()) {
    handled.emplace_back(own_sidecar, create_sidecar(own_sidecar, values));
    return handled;
  }
  for (const std::filesystem::path& sidecar : sidecars)
    handled.emplace_back(sidecar, complete_sidecar(sidecar, values));
  return handled;
}

}  // namespace pictavor
