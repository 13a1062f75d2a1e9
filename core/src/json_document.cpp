// JSON reading with repeated-key detection, and JSON writing with one escaping rule.
#include "json_document.h"

#include <set>
#include <vector>

namespace pictavor {
namespace {

// Parsed with the plain form: its objects find a key in logarithmic time, where the ordered
// form's linear search made a file of many keys take quadratic time.
using Json = nlohmann::json;

// Follows the parser's events to know when a key belongs to the top-level object, and
// records the keys that object holds twice. Nested objects cost a depth counter only.
class RepeatedKeyFinder {
 public:
  explicit RepeatedKeyFinder(JsonDocument& document) : document_(document) {}

  bool on_event(nlohmann::detail::parse_event_t event, const Json& parsed) {
    using Event = nlohmann::detail::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start: ++depth_; break;
      case Event::key:
        // Keys at depth 1 can only belong to a top-level object.
        if (depth_ == 1) {
          const auto& key = parsed.get_ref<const std::string&>();
          if (!seen_.insert(key).second) {
            if (!document_.first_repeated_key) document_.first_repeated_key = key;
            document_.repeated_keys.insert(key);
          }
        }
        break;
      case Event::object_end:
      case Event::array_end: --depth_; break;
      case Event::value: break;
    }
    return true;
  }

 private:
  JsonDocument& document_;
  std::set<std::string> seen_;
  size_t depth_ = 0;
};

// Nesting deeper than this is refused before parsing: the parsed value is built and torn
// down recursively, and a hostile text of a few hundred kilobytes of brackets would
// otherwise overflow the stack.
constexpr size_t kMaxDepth = 512;

bool nesting_within_limit(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

Result<JsonDocument> parse_json_document(std::string_view text) {
  if (!nesting_within_limit(text)) return std::unexpected(std::string("invalid JSON: nesting too deep"));
  JsonDocument document;
  RepeatedKeyFinder finder(document);
  try {
    document.value = Json::parse(
        text.begin(), text.end(),
        [&finder](int, nlohmann::detail::parse_event_t event, Json& parsed) { return finder.on_event(event, parsed); });
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string("invalid JSON: ") + error.what());
  }
  return document;
}

std::string json_text(const nlohmann::ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pictavor
