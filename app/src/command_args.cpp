// A small scanner over JSON text already validated by nlohmann: it only has to find where
// each top-level member's value starts and ends.
#include "command_args.h"

#include <nlohmann/json.hpp>

namespace pictavor {
namespace {

// Walks text that nlohmann has already accepted, so it checks nothing itself. It only moves a byte
// position forward and never reads past the end.
class Scanner {
 public:
  Scanner(std::string_view text, size_t position) : text_(text), position_(position) {}

  size_t position() const { return position_; }
  // Gives NUL past the end, which matches none of the characters callers look for, so their loops
  // stop there.
  char peek() const { return position_ < text_.size() ? text_[position_] : '\0'; }
  void advance() { ++position_; }

  // Exactly the four white-space characters JSON allows between tokens.
  void skip_white_space() {
    while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t' ||
                                        text_[position_] == '\n' || text_[position_] == '\r'))
      ++position_;
  }

  // At an opening quotation mark: moves past the closing one.
  void skip_string() {
    ++position_;
    while (position_ < text_.size() && text_[position_] != '"') position_ += text_[position_] == '\\' ? 2 : 1;
    // Steps past the closing quote, leaving the position just after the string.
    ++position_;
  }

  // Leaves the position just after one value. Containers are matched by depth without telling {
  // from [, which is enough because the text is valid. Strings are skipped whole, so brackets
  // inside them do not count: {"a":[1,"]"]} ends after its final brace.
  void skip_value() {
    const char first = peek();
    if (first == '"') return skip_string();
    if (first == '{' || first == '[') {
      int depth = 0;
      do {
        const char c = peek();
        if (c == '"') {
          skip_string();
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        ++position_;
      } while (depth > 0 && position_ < text_.size());
      return;
    }
    // A number, true, false or null runs up to the next delimiter.
    while (position_ < text_.size() && std::string_view(",}] \t\n\r").find(text_[position_]) == std::string_view::npos)
      ++position_;
  }

 private:
  std::string_view text_;
  size_t position_;
};

}  // namespace

// Validation comes first, so the scanner can rely on well-formed text, including a closing quote
// for every string.
Result<CommandArgs> CommandArgs::parse(std::string_view json_text) {
  if (!nlohmann::json::accept(json_text.begin(), json_text.end()))
    return std::unexpected(std::string("arguments are not valid JSON"));
  CommandArgs args;
  // Members are stored as offsets into this owned copy rather than as views, so they stay valid
  // after the CommandArgs is moved out of this function.
  args.text_ = std::string(json_text);
  const std::string_view text = args.text_;
  // When the text starts with these three bytes, which the validator accepts, scanning starts
  // after them.
  Scanner scanner(text, text.starts_with("\xEF\xBB\xBF") ? 3 : 0);
  scanner.skip_white_space();
  // Valid JSON that is not an object, such as [1] or "x", is refused here.
  if (scanner.peek() != '{') return std::unexpected(std::string("arguments are not a JSON object"));
  scanner.advance();
  scanner.skip_white_space();
  // Reads members until no comma follows. In valid text that happens at the closing brace, and an
  // empty object {} yields no members.
  while (scanner.peek() == '"') {
    const size_t key_start = scanner.position();
    scanner.skip_string();
    const auto key = nlohmann::json::parse(text.substr(key_start, scanner.position() - key_start), nullptr, false);
    scanner.skip_white_space();
    scanner.advance();  // the colon
    scanner.skip_white_space();
    const size_t value_start = scanner.position();
    scanner.skip_value();
    args.members_.emplace_back(key.is_string() ? key.get<std::string>() : std::string(),
                               std::pair(value_start, scanner.position() - value_start));
    scanner.skip_white_space();
    if (scanner.peek() != ',') break;
    scanner.advance();
    scanner.skip_white_space();
  }
  return args;
}

// Scans every member so that a repeated key is refused rather than resolved by taking one:
// {"a":1,"a":2} gives "given twice" for "a".
Result<std::string_view> CommandArgs::raw_member(std::string_view key) const {
  std::optional<std::string_view> found;
  for (const auto& [name, span] : members_) {
    if (name != key) continue;
    if (found) return std::unexpected(std::string("given twice"));
    found = std::string_view(text_).substr(span.first, span.second);
  }
  if (!found) return std::unexpected(std::string("missing"));
  return *found;
}

Result<std::string> CommandArgs::string_arg(std::string_view key) const {
  auto raw = raw_member(key);
  if (!raw) return std::unexpected(raw.error());
  // The raw text is one complete JSON value, so parsing it decodes the string's escapes.
  const auto value = nlohmann::json::parse(*raw, nullptr, false);
  if (!value.is_string()) return std::unexpected(std::string("expected a string"));
  return value.get<std::string>();
}

namespace {

// An optional argument's value: none when the argument is absent or null.
Result<std::optional<nlohmann::json>> optional_value(Result<std::string_view> raw) {
  // Only an absent member counts as none, and "given twice" is passed on. The test depends on
  // raw_member's exact wording "missing".
  if (!raw) {
    if (raw.error() == "missing") return std::nullopt;
    return std::unexpected(raw.error());
  }
  auto value = nlohmann::json::parse(*raw, nullptr, false);
  // An explicit null is treated the same as an absent member.
  if (value.is_null()) return std::nullopt;
  return value;
}

}  // namespace

Result<std::optional<std::string>> CommandArgs::optional_string_arg(std::string_view key) const {
  const auto value = optional_value(raw_member(key));
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::nullopt;
  if (!(*value)->is_string()) return std::unexpected(std::string("expected a string or null"));
  return (*value)->get<std::string>();
}

Result<std::optional<std::vector<std::string>>> CommandArgs::optional_string_list_arg(std::string_view key) const {
  const auto value = optional_value(raw_member(key));
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::nullopt;
  if (!(*value)->is_array()) return std::unexpected(std::string("expected an array of strings"));
  std::vector<std::string> list;
  list.reserve((*value)->size());
  // A single element that is not a string refuses the whole list, as in ["a",1].
  for (const auto& item : **value) {
    if (!item.is_string()) return std::unexpected(std::string("expected an array of strings"));
    list.push_back(item.get<std::string>());
  }
  return list;
}

// The member's text reaches config_from_json untouched, so keys repeated inside the Config object
// remain visible to that reader.
Result<Config> CommandArgs::config_arg(std::string_view key) const {
  auto raw = raw_member(key);
  if (!raw) return std::unexpected(raw.error());
  return config_from_json(*raw);
}

}  // namespace pictavor
