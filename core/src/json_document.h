// JSON reading that also notices repeated keys (which nlohmann's DOM silently merges), and
// the one place JSON text is written, so every writer escapes strings the same way.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "records.h"

namespace pictavor {

struct JsonDocument {
  nlohmann::json value;
  // The keys that the top-level object holds more than once, and the first of them to be
  // repeated. Only the top level is tracked: no record read here has nested objects, and
  // keeping a path for every nested object would cost memory growing with the square of the
  // nesting on a hostile text.
  std::set<std::string, std::less<>> repeated_keys;
  std::optional<std::string> first_repeated_key;

  bool is_repeated(std::string_view key) const { return repeated_keys.contains(key); }
};

// Parses one JSON value (surrounding JSON whitespace allowed, nothing else). Never throws:
// malformed text gives an error naming the problem.
Result<JsonDocument> parse_json_document(std::string_view text);

// Reads a `Config` from an already parsed value (type and spelling rules; repeated keys
// must be checked by the caller with `repeated_keys`).
Result<Config> config_from_json_value(const nlohmann::json& value);

// Compact text (indent < 0) or the indented form; invalid UTF-8 becomes U+FFFD.
std::string json_text(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace pictavor
