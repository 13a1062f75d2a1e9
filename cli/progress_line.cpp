// The progress bar's line: bar, counts, amounts and the current file's name made safe.
#include "progress_line.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace pictavor::cli {
namespace {

std::string amount(std::uint64_t bytes) {
  char text[32];
  if (bytes >= (1ull << 30))
    std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / (1ull << 30));
  else
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1ull << 20));
  return text;
}

std::string hex_escape(const char* prefix, unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%s%0*x", prefix, digits, value);
  return text;
}

}  // namespace

std::string terminal_safe(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  int32_t index = 0;
  const auto length = static_cast<int32_t>(bytes.size());
  while (index < length) {
    const int32_t start = index;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), index, length, c);
    if (c < 0) {
      // Each byte of the invalid sequence, so that none is sent raw (0x9b alone is a CSI
      // on a terminal that reads 8-bit controls).
      for (int32_t i = start; i < index; ++i) out += hex_escape("\\x", static_cast<unsigned char>(bytes[i]), 2);
    } else if (c < 0x20 || c == 0x7f) {
      out += hex_escape("\\x", static_cast<unsigned>(c), 2);
    } else if (c >= 0x80 && c <= 0x9f) {
      out += hex_escape("\\u", static_cast<unsigned>(c), 4);
    } else {
      out.append(bytes.substr(start, index - start));
    }
  }
  return out;
}

std::string progress_line(const ImportProgress& progress, bool stopping, std::size_t width) {
  constexpr std::uint64_t kBarWidth = 24;
  const std::uint64_t done = std::min(progress.done_bytes, progress.total_bytes);
  const std::uint64_t filled =
      progress.total_bytes == 0
          ? kBarWidth
          : std::min(kBarWidth, static_cast<std::uint64_t>(static_cast<double>(done) /
                                                           static_cast<double>(progress.total_bytes) * kBarWidth));
  std::string line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
  line += std::to_string(progress.done_files) + "/" + std::to_string(progress.total_files) + " files  ";
  line += amount(progress.done_bytes) + " / " + amount(progress.total_bytes) + "  ";
  if (stopping) line += "(stopping after this photo) ";
  line += terminal_safe(std::filesystem::path(progress.current).filename().native());
  if (line.size() > width) {
    // Back off to the start of a character: a cut sequence would print as garbage.
    std::size_t cut = width;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
  }
  return line;
}

}  // namespace pictavor::cli
