// The arguments object of a command call, read member by member from its JSON text so that
// a `Config` argument reaches the `Config` reader as the very text the page sent (repeated
// keys included, which a parsed JSON value would have merged away).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records.h"

namespace pictavor {

class CommandArgs {
 public:
  // Fails when the text is not exactly one JSON object (surrounding white space allowed).
  static Result<CommandArgs> parse(std::string_view json_text);

  // The member's value as a string. Fails with "missing", "expected a string" or
  // "given twice".
  Result<std::string> string_arg(std::string_view key) const;

  // The member's value as a string; none when the member is absent or null. Fails with
  // "expected a string or null" or "given twice".
  Result<std::optional<std::string>> optional_string_arg(std::string_view key) const;

  // The member's value as a list of strings; none when the member is absent or null.
  // Fails with "expected an array of strings" or "given twice".
  Result<std::optional<std::vector<std::string>>> optional_string_list_arg(std::string_view key) const;

  // The member's value read with the `Config` rules. Fails with "missing", "given twice" or
  // the reader's message.
  Result<Config> config_arg(std::string_view key) const;

 private:
  // Result<raw value text> for a declared key.
  Result<std::string_view> raw_member(std::string_view key) const;

  std::string text_;
  std::vector<std::pair<std::string, std::pair<size_t, size_t>>> members_;  // key, value span
};

}  // namespace pictavor
