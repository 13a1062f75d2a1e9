// The text side of the keyword sidecars: the namespace names, value escaping, and the
// merge that completes one bag property without disturbing the rest of the packet.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pictavor::xmp {

// The published vocabulary names; other software recognises the properties by them.
inline constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kDublinCoreDeclaration = "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
inline constexpr std::string_view kLightroomDeclaration = "xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\"";

inline constexpr std::string_view kSubjectProperty = "dc:subject";
inline constexpr std::string_view kHierarchicalSubjectProperty = "lr:hierarchicalSubject";

// The failure carried when a sidecar is not in a form that can be completed.
inline constexpr std::string_view kUnrecognizedXmp = "unrecognized XMP";

// A value as written inside an rdf:li element: & < > and the double quote become
// entities; an apostrophe stays as it is.
std::string escape_value(std::string_view value);

// An rdf:li element's text read back: the five predefined entities are resolved, &amp;
// last so that "&amp;lt;" reads as "&lt;". Other references are kept as they stand.
std::string unescape_value(std::string_view text);

// Adds the missing leaves to dc:subject and, when there are any, the missing hierarchical
// keywords to lr:hierarchicalSubject. Fails with "unrecognized XMP" when either property
// cannot be completed safely.
std::expected<std::string, std::string> merge_keywords(std::string_view xmp_text,
                                                       const std::vector<std::string>& leaves,
                                                       const std::vector<std::string>& hierarchical);

}  // namespace pictavor::xmp
