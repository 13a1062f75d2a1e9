// JSON reading with repeated-key detection, and JSON writing with one escaping rule.
#include "json_document.h"

#include <set>
#include <vector>

namespace pictavor {
namespace {

using Json = nlohmann::ordered_json;

// JSON pointer escaping of one reference token.
std::string pointer_token(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

// Follows the parser's events to know the JSON pointer of every object, and records the
// first key that an object holds twice.
class RepeatedKeyFinder {
 public:
  explicit RepeatedKeyFinder(std::map<std::string, std::string>& repeated) : repeated_(repeated) {}

  bool on_event(nlohmann::detail::parse_event_t event, const Json& parsed) {
    using Event = nlohmann::detail::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        frames_.push_back(Frame{event == Event::object_start, child_pointer(), {}, {}, 0});
        break;
      case Event::key: {
        Frame& frame = frames_.back();
        const auto& key = parsed.get_ref<const std::string&>();
        if (!frame.keys.insert(key).second) repeated_.try_emplace(frame.pointer, key);
        frame.last_key = key;
        break;
      }
      case Event::object_end:
      case Event::array_end:
        frames_.pop_back();
        element_done();
        break;
      case Event::value:
        element_done();
        break;
    }
    return true;
  }

 private:
  struct Frame {
    bool is_object;
    std::string pointer;
    std::set<std::string> keys;
    std::string last_key;
    size_t index;
  };

  std::string child_pointer() const {
    if (frames_.empty()) return "";
    const Frame& parent = frames_.back();
    return parent.pointer + "/" + (parent.is_object ? pointer_token(parent.last_key) : std::to_string(parent.index));
  }

  void element_done() {
    if (!frames_.empty() && !frames_.back().is_object) ++frames_.back().index;
  }

  std::map<std::string, std::string>& repeated_;
  std::vector<Frame> frames_;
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
  RepeatedKeyFinder finder(document.repeated_keys);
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
