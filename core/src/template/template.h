// Naming templates: text with variables in braces, rendered against a group's capture
// metadata into folder segments and file-name stems that are valid on macOS and Windows.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "capture_metadata.h"

namespace pictavor {

enum class TemplateVar { YYYY, YY, MM, MMMM, DD, hh, mm, ss, Make, Model, Lens, Job, Name, Ext, seq };

struct TemplateVariable {
  TemplateVar var = TemplateVar::YYYY;
  std::uint32_t width = 3;  // used by seq only

  bool operator==(const TemplateVariable&) const = default;
};

// A literal (non-empty text) or a variable.
using TemplateToken = std::variant<std::string, TemplateVariable>;

struct Template {
  std::vector<TemplateToken> tokens;

  bool operator==(const Template&) const = default;
};

struct TemplateError {
  enum class Kind { UnknownVariable, MissingBrace, EmptyTemplate };
  Kind kind = Kind::EmptyTemplate;
  std::string name;  // the trimmed text between the braces, for UnknownVariable

  // "unknown variable {NAME}", "missing '}'" or "empty template".
  std::string text() const;
  bool operator==(const TemplateError&) const = default;
};

struct RenderContext {
  CaptureMetadata metadata;
  std::string name;
  std::string ext;
  std::string language;  // exactly "en" selects English, anything else French
  std::uint32_t seq = 0;
  // The import's job name as the user typed it; blank renders the missing-value word.
  std::string job;
};

std::expected<Template, TemplateError> parse_template(std::string_view text);

// The concatenation of every token's rendering. Never fails.
std::string render_template(const Template& tmpl, const RenderContext& context);

// Zero or more non-empty sanitized folder segments; "/" and "\" separate segments.
std::vector<std::string> render_folder(const Template& tmpl, const RenderContext& context);

// One sanitized file-name stem without extension; the context's name when it renders empty.
std::string render_file_name(const Template& tmpl, const RenderContext& context);

// The text made valid as one path segment on macOS and Windows (possibly empty).
std::string sanitize_segment(std::string_view text);

// The example path under the template fields: the sample photo rendered with the folder
// and file-name templates (and `job` for {Job}), or the first template error's text.
std::expected<std::string, std::string> preview_path(std::string_view folder_template,
                                                     std::string_view filename_template,
                                                     std::string_view language, std::string_view job = {});

}  // namespace pictavor
