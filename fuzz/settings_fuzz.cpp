// The settings reader: any text, no crash, no exception, no runaway memory; settings it
// accepts are written and read back unchanged.
#include <string>

#include "fuzz_target.h"
#include "records.h"

namespace pictavor::fuzz {

std::vector<std::string> seeds() {
  return {config_to_json_indented(Config{}),
          R"({"source": "/Volumes/EOS_DIGITAL", "destination": "/Users/me/Photos", "backup_destination": null,
              "mode": "move", "keywords": ["Places|France|Paris", "été"], "unknown": {"a": [1, 2, {"b": null}]}})",
          R"({"mode": "copy", "mode": "move"})", R"([[[[{"language": "en"}]]]])"};
}

}  // namespace pictavor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pictavor;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto config = config_from_json(text)) {
    auto compact = config_from_json(config_to_json(*config));
    fuzz::require(compact.has_value() && *compact == *config, "accepted settings read back unchanged (compact)");
    auto indented = config_from_json(config_to_json_indented(*config));
    fuzz::require(indented.has_value() && *indented == *config, "accepted settings read back unchanged (indented)");
  }
  return 0;
}
