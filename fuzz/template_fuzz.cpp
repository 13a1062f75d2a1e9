// The naming templates: any template and any camera text render to names that stay inside
// their folder (no separator, no "." or "..", no NUL, never empty), and parsing never hangs.
#include <string>

#include "fuzz_target.h"
#include "template/template.h"

namespace pictavor::fuzz {

std::vector<std::string> seeds() {
  return {"{YYYY}/{MM}/{DD}", "{YYYY}{MM}{DD}_{hh}{mm}{ss}_{seq}", "{Make}/{Model} {Lens}/{MMMM}", "{Name}{Ext}_{seq:6}",
          "../{ YY }\\..\\x.", "{Model"};
}

}  // namespace pictavor::fuzz

namespace {

bool is_safe_segment(const std::string& segment) {
  return !segment.empty() && segment != "." && segment != ".." && segment.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pictavor;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto tmpl = parse_template(text);
  // The input also stands for what a camera wrote in its make, model and lens fields.
  const std::string camera_text(text.substr(0, 64));
  RenderContext context;
  context.metadata.make = camera_text.empty() ? std::nullopt : std::optional(camera_text);
  context.metadata.model = context.metadata.make;
  context.metadata.lens = context.metadata.make;
  context.metadata.taken_at = {2024, 7, 14, 18, 32, 5, 0, 0};
  context.name = "DSC_0001";
  context.ext = ".NEF";
  context.language = size % 2 == 0 ? "en" : "fr";
  context.seq = 1;
  for (const auto& fixed : {parse_template("{Make}/{Model}/{Lens}"), tmpl}) {
    if (!fixed) continue;
    for (const auto& segment : render_folder(*fixed, context)) fuzz::require(is_safe_segment(segment), "a folder segment stays one segment");
    fuzz::require(is_safe_segment(render_file_name(*fixed, context)), "a file name stays one name");
  }
  // Callers split at separators first; what sanitizing itself must do is the rest.
  std::string one_segment(text);
  for (char& c : one_segment)
    if (c == '/' || c == '\\') c = '_';
  const std::string sanitized = sanitize_segment(one_segment);
  fuzz::require(sanitized.empty() || is_safe_segment(sanitized), "a sanitized segment is empty or one safe segment");
  return 0;
}
