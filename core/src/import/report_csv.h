// The import report as a CSV file a user keeps: one row per report row, every status.
#pragma once

#include <filesystem>
#include <string>

#include "records.h"

namespace pictavor {

// The report as CSV text (RFC 4180: CRLF line ends, a field holding a comma, a quotation
// mark, CR or LF quoted with its quotation marks doubled; UTF-8, invalid sequences made
// lossy): the header "status,source,destination,size,xxh3,detail", then one line per row
// in report order. A value the row does not have is an empty field.
std::string report_csv(const ImportSummary& summary);

// Writes `report_csv(summary)` to `file`, replacing it, through a temporary file in the same
// folder so that a failure leaves no half-written report under the name. Fails with the
// system's text.
Result<void> write_report_csv(const ImportSummary& summary, const std::filesystem::path& file);

}  // namespace pictavor
