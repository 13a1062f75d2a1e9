// Writing the report as CSV.
#include "import/report_csv.h"

#include <cerrno>
#include <span>

#include "fsops/copy_verified.h"
#include "fsops/platform.h"
#include "text.h"

namespace pictavor {
namespace {

// Column order must match the order in which report_csv appends each row's fields.
constexpr std::string_view kHeader = "status,source,destination,size,xxh3,detail";
constexpr std::string_view kLineEnd = "\r\n";

// The text is made lossy UTF-8 before the quoting check, so the check sees exactly what is
// written; quoting happens only for a comma, quotation mark, CR or LF, with each quotation mark
// doubled: say "cheese" becomes "say ""cheese""".
void append_field(std::string& line, std::string_view value) {
  const std::string text = utf8_lossy(value);
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    line += text;
    return;
  }
  line += '"';
  for (char c : text) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

}  // namespace

std::string report_csv(const ImportSummary& summary) {
  std::string out(kHeader);
  out += kLineEnd;
  for (const ReportRow& row : summary.rows) {
    append_field(out, row.status);
    out += ',';
    append_field(out, row.src);
    out += ',';
    append_field(out, row.dst.value_or(""));
    out += ',';
    // Size and digest are digits or hex, so they never need quoting; an absent value leaves the
    // field empty.
    if (row.size) out += std::to_string(*row.size);
    out += ',';
    if (row.xxh3) out += digest_hex(*row.xxh3);
    out += ',';
    append_field(out, row.detail.value_or(""));
    out += kLineEnd;
  }
  return out;
}

Result<void> write_report_csv(const ImportSummary& summary, const std::filesystem::path& file) {
  // A path ending in a separator has no file name and is refused with EISDIR before anything is
  // created.
  if (!file.has_filename()) return std::unexpected(os_error_text(EISDIR));
  const std::string text = report_csv(summary);
  const std::filesystem::path temporary = temporary_path_for(file);
  auto target = platform::open_create_new(temporary);
  if (!target) return std::unexpected(os_error_text(target.error()));
  // Every failure after the temporary exists removes it, so no stray file stays beside the report.
  auto fail = [&](int error_number) -> Result<void> {
    (void)platform::remove_file(temporary);
    return std::unexpected(os_error_text(error_number));
  };
  const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
  // write_all already fails with text, so its error is passed on as it is, not through
  // os_error_text.
  if (auto written = write_all(*target, bytes); !written) {
    (void)platform::remove_file(temporary);
    return std::unexpected(written.error());
  }
  // Synced before close and rename so the bytes are on disk before the file takes the report's
  // name.
  if (auto synced = platform::sync_file(*target); !synced) return fail(synced.error());
  if (auto closed = platform::close(*target); !closed) return fail(closed.error());
  // The rename comes last: until it succeeds, the old report stays whole under its name.
  if (auto renamed = platform::rename_replace(temporary, file); !renamed) return fail(renamed.error());
  return {};
}

}  // namespace pictavor
