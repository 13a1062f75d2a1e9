// Parsing and rendering of naming templates, and the sanitizing that keeps every rendered
// name valid on macOS and Windows.
#include "template/template.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <optional>

#include "text.h"

namespace pictavor {
namespace {

// Pairs the text written between braces with the variable it selects.
struct VariableName {
  std::string_view name;
  TemplateVar var;
};

// Matching is exact and case-sensitive, so {MM} is the month and {mm} the minute; a bare {seq}
// matches here, and {seq:N} is handled after this table.
constexpr std::array<VariableName, 15> kVariables{{
    {"YYYY", TemplateVar::YYYY}, {"YY", TemplateVar::YY}, {"MM", TemplateVar::MM},
    {"MMMM", TemplateVar::MMMM}, {"DD", TemplateVar::DD}, {"hh", TemplateVar::hh},
    {"mm", TemplateVar::mm},     {"ss", TemplateVar::ss}, {"Make", TemplateVar::Make},
    {"Model", TemplateVar::Model}, {"Lens", TemplateVar::Lens}, {"Job", TemplateVar::Job},
    {"Name", TemplateVar::Name},
    {"Ext", TemplateVar::Ext},   {"seq", TemplateVar::seq},
}};

// Indexed by month - 1, only after month_name has checked the range 1 to 12.
constexpr std::array<std::string_view, 12> kMonthsEnglish{
    "January", "February", "March", "April", "May", "June",
    "July", "August", "September", "October", "November", "December"};
constexpr std::array<std::string_view, 12> kMonthsFrench{
    "Janvier", "Fevrier", "Mars", "Avril", "Mai", "Juin",
    "Juillet", "Aout", "Septembre", "Octobre", "Novembre", "Decembre"};

// The whole segment is compared once upper-cased, so "con" or "Lpt3" matches, but "CON.txt" does
// not.
constexpr std::array<std::string_view, 22> kReservedNames{
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// The width of {seq:N}: N is an unsigned decimal with an optional leading "+".
std::optional<std::uint32_t> seq_width(std::string_view digits) {
  // An empty width or a lone "+" leaves nothing to read and makes {seq:} an unknown variable.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  // A width beyond 64 bits, such as twenty nines, gives result_out_of_range, and the variable is
  // refused.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Width 0 is raised to 1 and any width above 9 is lowered to 9, so {seq:+12} renders nine
  // digits.
  if (value == 0) return 1;
  return value > 9 ? 9 : static_cast<std::uint32_t>(value);
}

// Table entries all get width 3, which only seq rendering reads; a "seq:" name whose width fails
// falls through to nullopt, and parsing reports it as unknown.
std::optional<TemplateVariable> find_variable(std::string_view name) {
  for (const auto& entry : kVariables)
    if (entry.name == name) return TemplateVariable{entry.var, 3};
  constexpr std::string_view kSeqPrefix = "seq:";
  if (name.starts_with(kSeqPrefix)) {
    if (auto width = seq_width(name.substr(kSeqPrefix.size()))) return TemplateVariable{TemplateVar::seq, *width};
  }
  return std::nullopt;
}

// The width is a minimum and never cuts: year 12345 with width 4 stays "12345", and -5 with width
// 2 gives "-5".
std::string padded(long long value, int width) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*lld", width, value);
  return buffer;
}

bool is_english(std::string_view language) { return language == "en"; }

// Every language other than "en", empty included, gets the French word.
std::string_view missing_word(std::string_view language) { return is_english(language) ? "Unknown" : "Inconnu"; }

std::string month_name(int month, std::string_view language) {
  // A month outside 1 to 12 is written as its number, 0 giving "00", so no array index goes out of
  // range.
  if (month < 1 || month > 12) return padded(month, 2);
  return std::string(is_english(language) ? kMonthsEnglish[month - 1] : kMonthsFrench[month - 1]);
}

// Typed text is cleaned as a camera's texts are: valid UTF-8, no blanks or NULs at either end.
std::optional<std::string> cleaned_job(std::string_view job) {
  // Trimming blanks can expose NULs and removing NULs can expose blanks, so passes repeat until
  // one changes nothing: " \0 Job \0" ends as "Job".
  std::string text = utf8_lossy(job);
  for (;;) {
    std::string trimmed = trim_unicode_whitespace(text);
    while (!trimmed.empty() && trimmed.front() == '\0') trimmed.erase(0, 1);
    while (!trimmed.empty() && trimmed.back() == '\0') trimmed.pop_back();
    if (trimmed == text) break;
    text = std::move(trimmed);
  }
  // A job that cleans to nothing renders as the missing word, as an absent camera text does.
  if (text.empty()) return std::nullopt;
  return text;
}

std::string render_variable(const TemplateVariable& variable, const RenderContext& context) {
  const LocalDateTime& when = context.metadata.taken_at;
  auto text_or_missing = [&](const std::optional<std::string>& value) {
    return value ? *value : std::string(missing_word(context.language));
  };
  switch (variable.var) {
    case TemplateVar::YYYY: return padded(when.year, 4);
    // C++'s % keeps the sign, so adding 100 before the second % gives 0 to 99 even for negative
    // years: -5 gives 95.
    case TemplateVar::YY: return padded(((when.year % 100) + 100) % 100, 2);
    case TemplateVar::MM: return padded(when.month, 2);
    case TemplateVar::MMMM: return month_name(when.month, context.language);
    case TemplateVar::DD: return padded(when.day, 2);
    case TemplateVar::hh: return padded(when.hour, 2);
    case TemplateVar::mm: return padded(when.minute, 2);
    case TemplateVar::ss: return padded(when.second, 2);
    case TemplateVar::Make: return text_or_missing(context.metadata.make);
    case TemplateVar::Model: return text_or_missing(context.metadata.model);
    case TemplateVar::Lens: return text_or_missing(context.metadata.lens);
    case TemplateVar::Job: return text_or_missing(cleaned_job(context.job));
    // Name and Ext go in as given; render_folder and render_file_name sanitize the whole result
    // afterwards.
    case TemplateVar::Name: return context.name;
    case TemplateVar::Ext: return context.ext;
    case TemplateVar::seq: return padded(context.seq, static_cast<int>(variable.width));
  }
  return {};
}

bool is_replaced_character(char32_t c) {
  // C0 controls, DEL and the C1 controls are replaced, along with the characters listed below.
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '<': case '>': case ':': case '"': case '|': case '?': case '*': return true;
    default: return false;
  }
}

// Replaces control characters and the characters Windows refuses in names by "_".
std::string replace_forbidden(std::string_view valid_utf8) {
  std::string out;
  out.reserve(valid_utf8.size());
  size_t i = 0;
  while (i < valid_utf8.size()) {
    const auto lead = static_cast<unsigned char>(valid_utf8[i]);
    // The lead byte alone gives the length, which holds because the input has already passed
    // through utf8_lossy.
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = lead;
    // Two-byte characters are decoded because the C1 controls U+0080 to U+009F take two bytes in
    // UTF-8.
    if (length == 2) c = ((lead & 0x1F) << 6) | (static_cast<unsigned char>(valid_utf8[i + 1]) & 0x3F);
    if (length > 1 && length != 2) c = 0x800;  // every 3- and 4-byte character is allowed
    if (is_replaced_character(c))
      out += '_';
    else
      out.append(valid_utf8.substr(i, length));
    i += length;
  }
  return out;
}

bool is_reserved_name(std::string_view segment) {
  std::string upper(segment);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (auto reserved : kReservedNames)
    if (upper == reserved) return true;
  return false;
}

// Every full stop is removed first, then blanks are trimmed; an empty remainder means the text
// held nothing else.
bool only_full_stops_and_whitespace(std::string_view text) {
  std::string without_stops;
  for (char c : text)
    if (c != '.') without_stops += c;
  return trim_unicode_whitespace(without_stops).empty();
}

}  // namespace

std::string TemplateError::text() const {
  switch (kind) {
    case Kind::UnknownVariable: return "unknown variable {" + name + "}";
    case Kind::MissingBrace: return "missing '}'";
    case Kind::EmptyTemplate: return "empty template";
  }
  return {};
}

std::expected<Template, TemplateError> parse_template(std::string_view text) {
  // A template of blanks only is refused before any token is built.
  if (trim_unicode_whitespace(text).empty()) return std::unexpected(TemplateError{TemplateError::Kind::EmptyTemplate, {}});
  Template result;
  std::string_view rest = text;
  while (true) {
    const size_t open = rest.find('{');
    if (open == std::string_view::npos) {
      if (!rest.empty()) result.tokens.emplace_back(std::string(rest));
      return result;
    }
    if (open > 0) result.tokens.emplace_back(std::string(rest.substr(0, open)));
    // The first '}' after the '{' ends the name, so "{{YYYY}" asks for the unknown variable
    // "{YYYY", while a '}' with no '{' before it stays literal text.
    const size_t close = rest.find('}', open + 1);
    if (close == std::string_view::npos) return std::unexpected(TemplateError{TemplateError::Kind::MissingBrace, {}});
    // Blanks inside the braces are ignored, so "{ YYYY }" names YYYY.
    const std::string name = trim_unicode_whitespace(rest.substr(open + 1, close - open - 1));
    auto variable = find_variable(name);
    if (!variable) return std::unexpected(TemplateError{TemplateError::Kind::UnknownVariable, name});
    result.tokens.emplace_back(*variable);
    rest = rest.substr(close + 1);
  }
}

std::string render_template(const Template& tmpl, const RenderContext& context) {
  std::string out;
  for (const auto& token : tmpl.tokens) {
    if (const auto* literal = std::get_if<std::string>(&token))
      out += *literal;
    else
      out += render_variable(std::get<TemplateVariable>(token), context);
  }
  return out;
}

std::vector<std::string> render_folder(const Template& tmpl, const RenderContext& context) {
  const std::string text = render_template(tmpl, context);
  std::vector<std::string> segments;
  size_t start = 0;
  // Using <= also processes the text after the last separator; empty segments are dropped, so
  // "a//b/" gives "a" and "b".
  while (start <= text.size()) {
    size_t end = text.find_first_of("/\\", start);
    if (end == std::string::npos) end = text.size();
    std::string segment = sanitize_segment(std::string_view(text).substr(start, end - start));
    if (!segment.empty()) segments.push_back(std::move(segment));
    start = end + 1;
  }
  return segments;
}

std::string render_file_name(const Template& tmpl, const RenderContext& context) {
  std::string text = render_template(tmpl, context);
  // Separators in a file name become underscores, so a file template can never create folders.
  for (char& c : text)
    if (c == '/' || c == '\\') c = '_';
  std::string stem = sanitize_segment(text);
  // A stem that sanitizes to nothing falls back to the source name.
  return stem.empty() ? context.name : stem;
}

std::string sanitize_segment(std::string_view text) {
  // " photo . " is trimmed to "photo .", loses its trailing stop to become "photo ", and the final
  // end trim leaves "photo".
  std::string out = replace_forbidden(utf8_lossy(text));
  out = trim_unicode_whitespace(out);
  while (!out.empty() && out.back() == '.') out.pop_back();
  out = trim_unicode_whitespace_end(out);
  // Text such as ". . ." would leave ". ." or a lone "." behind: a segment that names the
  // folder itself, or a hidden name. Nothing but full stops and spaces means nothing is left.
  if (only_full_stops_and_whitespace(out)) out.clear();
  // Checked after trimming, so " con. " becomes "con" and then "con_".
  if (!out.empty() && is_reserved_name(out)) out += '_';
  return out;
}

std::expected<std::string, std::string> preview_path(std::string_view folder_template,
                                                     std::string_view filename_template,
                                                     std::string_view language, std::string_view job) {
  // A folder template error is reported before the file name template is parsed.
  auto folder = parse_template(folder_template);
  if (!folder) return std::unexpected(folder.error().text());
  auto file_name = parse_template(filename_template);
  if (!file_name) return std::unexpected(file_name.error().text());

  RenderContext context;
  // Fixed sample values stand in for a real file, so the preview shows every variable filled and
  // seq rendered as 1.
  context.metadata.make = "Nikon";
  context.metadata.model = "Z 6II";
  context.metadata.lens = "NIKKOR Z 24-70mm f/4 S";
  context.metadata.taken_at = LocalDateTime{2024, 7, 14, 18, 32, 5, 0, 0};
  context.name = "DSC_0042";
  context.ext = "NEF";
  context.language = std::string(language);
  context.seq = 1;
  context.job = std::string(job);

  std::string path;
  for (const auto& segment : render_folder(*folder, context)) path += segment + "/";
  // The extension is always the sample's ".NEF", whatever the templates render.
  path += render_file_name(*file_name, context) + ".NEF";
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

}  // namespace pictavor
