// Building a new keyword sidecar and completing an existing one. Completion only ever
// inserts text: every byte already in the sidecar stays where it was.
#include "xmp/xmp_text.h"

#include <algorithm>

#include "xmp/keyword_sidecar.h"

namespace pictavor {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kListItemOpen = "<rdf:li";
constexpr std::string_view kListItemClose = "</rdf:li>";
constexpr std::string_view kBagClose = "</rdf:Bag>";

struct Entity {
  std::string_view reference;
  char character;
};

constexpr Entity kPredefinedEntities[] = {
    {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'},
};

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// One bag item line at the depth both the new sidecar and completion use.
void append_item_line(std::string& out, std::string_view value) {
  out += "     <rdf:li>";
  out += xmp::escape_value(value);
  out += "</rdf:li>\n";
}

void append_bag_property(std::string& out, std::string_view property,
                         const std::vector<std::string>& values) {
  out += "   <";
  out += property;
  out += ">\n    <rdf:Bag>\n";
  for (const std::string& value : values) append_item_line(out, value);
  out += "    </rdf:Bag>\n   </";
  out += property;
  out += ">\n";
}

// The text values of the rdf:li elements within one property's region, in order; nullopt
// when an item is not plain text between its tags (markup inside, or an end tag damaged so
// that the item would swallow the next one): completing such a bag could hide the keywords
// added, and adding them again at every import would grow it without end.
std::optional<std::vector<std::string>> existing_values(std::string_view region) {
  std::vector<std::string> values;
  size_t position = 0;
  for (;;) {
    const size_t item = region.find(kListItemOpen, position);
    if (item == std::string_view::npos) break;
    const size_t tag_end = region.find('>', item);
    if (tag_end == std::string_view::npos) return std::nullopt;
    if (region[tag_end - 1] == '/') {  // <rdf:li/>: an empty value
      values.emplace_back();
      position = tag_end + 1;
      continue;
    }
    const size_t item_end = region.find(kListItemClose, tag_end);
    if (item_end == std::string_view::npos) return std::nullopt;
    const std::string_view text = region.substr(tag_end + 1, item_end - tag_end - 1);
    if (text.find('<') != std::string_view::npos) return std::nullopt;
    values.push_back(xmp::unescape_value(text));
    position = item_end + kListItemClose.size();
  }
  return values;
}

// Inserts the property, with its own bag, at the top of the first rdf:Description.
std::optional<std::string> insert_property(std::string_view xmp_text, std::string_view property,
                                           std::string_view namespace_declaration,
                                           const std::vector<std::string>& values) {
  // Any other spelling of the property (attributes, an empty element, a Seq or Alt, a
  // missing end tag) is left alone rather than guessed at.
  if (xmp_text.find("<" + std::string(property)) != std::string_view::npos) return std::nullopt;

  const size_t description = xmp_text.find("<rdf:Description");
  if (description == std::string_view::npos) return std::nullopt;
  const size_t tag_end = xmp_text.find('>', description);
  if (tag_end == std::string_view::npos) return std::nullopt;
  // A start tag cut short runs into the next element: inserting at its '>' would land
  // inside that element.
  if (xmp_text.find('<', description + 1) < tag_end) return std::nullopt;
  const bool self_closing = xmp_text[tag_end - 1] == '/';

  std::string out(xmp_text.substr(0, self_closing ? tag_end - 1 : tag_end));
  const std::string_view prefix = property.substr(0, property.find(':'));
  if (xmp_text.find("xmlns:" + std::string(prefix) + "=") == std::string_view::npos) {
    out += "\n    ";
    out += namespace_declaration;
  }
  out += ">\n";
  std::vector<std::string> unique;
  for (const std::string& value : values)
    if (!contains(unique, value)) unique.push_back(value);
  append_bag_property(out, property, unique);
  if (self_closing) out += "  </rdf:Description>";
  out += xmp_text.substr(tag_end + 1);
  return out;
}

}  // namespace

namespace xmp {

std::string escape_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// One pass from left to right. Resolving each entity where it starts reads the same as
// resolving them kind by kind with &amp; last: a reference never overlaps another, and
// what one resolves to (a single character other than "&", or a "&" that the pass has
// already gone beyond) cannot complete a later one.
std::string unescape_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t position = 0;
  while (position < text.size()) {
    const size_t ampersand = text.find('&', position);
    if (ampersand == std::string_view::npos) break;
    out.append(text.substr(position, ampersand - position));
    position = ampersand + 1;
    const std::string_view rest = text.substr(ampersand);
    const Entity* entity = std::find_if(std::begin(kPredefinedEntities), std::end(kPredefinedEntities),
                                        [&](const Entity& e) { return rest.starts_with(e.reference); });
    if (entity == std::end(kPredefinedEntities)) {
      out += '&';
      continue;
    }
    out += entity->character;
    position = ampersand + entity->reference.size();
  }
  if (position < text.size()) out.append(text.substr(position));
  return out;
}

std::expected<std::string, std::string> merge_keywords(std::string_view xmp_text,
                                                       const std::vector<std::string>& leaves,
                                                       const std::vector<std::string>& hierarchical) {
  std::optional<std::string> merged = merge_bag(xmp_text, kSubjectProperty, kDublinCoreDeclaration, leaves);
  if (!merged) return std::unexpected(std::string(kUnrecognizedXmp));
  if (hierarchical.empty()) return *std::move(merged);
  merged = merge_bag(*merged, kHierarchicalSubjectProperty, kLightroomDeclaration, hierarchical);
  if (!merged) return std::unexpected(std::string(kUnrecognizedXmp));
  return *std::move(merged);
}

}  // namespace xmp

std::string new_sidecar_text(const std::vector<std::string>& leaves,
                             const std::vector<std::string>& hierarchical) {
  std::string out = "<?xpacket begin=\"";
  out += kUtf8ByteOrderMark;
  out += "\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  out += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Pictavor\">\n";
  out += " <rdf:RDF xmlns:rdf=\"";
  out += xmp::kRdfNamespace;
  out += "\">\n";
  out += "  <rdf:Description rdf:about=\"\"\n";
  out += "    ";
  out += xmp::kDublinCoreDeclaration;
  out += "\n    ";
  out += xmp::kLightroomDeclaration;
  out += ">\n";
  append_bag_property(out, xmp::kSubjectProperty, leaves);
  if (!hierarchical.empty()) append_bag_property(out, xmp::kHierarchicalSubjectProperty, hierarchical);
  out += "  </rdf:Description>\n";
  out += " </rdf:RDF>\n";
  out += "</x:xmpmeta>\n";
  out += "<?xpacket end=\"w\"?>\n";
  return out;
}

std::optional<std::string> merge_bag(std::string_view xmp_text, std::string_view property,
                                     std::string_view namespace_declaration,
                                     const std::vector<std::string>& values) {
  if (values.empty()) return std::string(xmp_text);
  const std::string open = "<" + std::string(property) + ">";
  const std::string close = "</" + std::string(property) + ">";

  const size_t region_start = xmp_text.find(open);
  const size_t region_end = region_start == std::string_view::npos
                                ? std::string_view::npos
                                : xmp_text.find(close, region_start + open.size());
  if (region_end == std::string_view::npos)
    return insert_property(xmp_text, property, namespace_declaration, values);

  const std::string_view region = xmp_text.substr(region_start, region_end - region_start);
  const std::optional<std::vector<std::string>> existing = existing_values(region);
  if (!existing) return std::nullopt;
  std::vector<std::string> added;
  for (const std::string& value : values)
    if (!contains(*existing, value) && !contains(added, value)) added.push_back(value);
  if (added.empty()) return std::string(xmp_text);

  const size_t bag_close = region.rfind(kBagClose);
  if (bag_close == std::string_view::npos)
    return insert_property(xmp_text, property, namespace_declaration, values);

  // The new lines go just before "</rdf:Bag>", after whatever indent stood there, so they
  // end with the indent "</rdf:Bag>" needs on its new line.
  const size_t insert_at = region_start + bag_close;
  std::string out(xmp_text.substr(0, insert_at));
  for (const std::string& value : added) append_item_line(out, value);
  out += "    ";
  out += xmp_text.substr(insert_at);
  return out;
}

}  // namespace pictavor
