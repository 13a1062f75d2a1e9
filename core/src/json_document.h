// JSON reading that also notices repeated keys (which nlohmann's DOM silently merges), and
// the one place JSON text is written, so every writer escapes strings the same way.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "records.h"

namespace pictavor {

struct JsonDocument {
  nlohmann::ordered_json value;
  // For each object (by JSON pointer, "" for the root) that holds a key twice: the first
  // repeated key.
  std::map<std::string, std::string> repeated_keys;

  std::optional<std::string> repeated_key_in(const std::string& pointer) const {
    auto found = repeated_keys.find(pointer);
    if (found == repeated_keys.end()) return std::nullopt;
    return found->second;
  }
};

// Parses one JSON value (surrounding JSON whitespace allowed, nothing else). Never throws:
// malformed text gives an error naming the problem.
Result<JsonDocument> parse_json_document(std::string_view text);

// Reads a `Config` from an already parsed value (type and spelling rules; repeated keys
// must be checked by the caller with `repeated_key_in`).
Result<Config> config_from_json_value(const nlohmann::ordered_json& value);

// Compact text (indent < 0) or the indented form; invalid UTF-8 becomes U+FFFD.
std::string json_text(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace pictavor
