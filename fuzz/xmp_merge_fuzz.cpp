// The keyword merge of card and library sidecars: any text, no crash, no hang; a completed
// sidecar completed again with the same keywords is unchanged; escaping reads back.
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "xmp/keyword_sidecar.h"
#include "xmp/xmp_text.h"

namespace pictavor::fuzz {
namespace {

// These are the keywords each merge adds; the ampersand and angle brackets must be escaped on the
// way in, and the accented letter is multi-byte UTF-8.
const std::vector<std::string> kLeaves = {"Paris", "Été & <hiver>"};
const std::vector<std::string> kHierarchical = {"Places|France|Paris"};

}  // namespace

// The seeds are a sidecar written by this code, a camera sidecar with its own keywords and already
// escaped text, and a self-closing description with no keyword bag.
std::vector<std::string> seeds() {
  const std::string created = new_sidecar_text(kLeaves, kHierarchical);
  const std::string camera_sidecar =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"image/x-nikon-nef\">\n"
      "   <dc:subject><rdf:Bag><rdf:li>Family</rdf:li><rdf:li>A &amp;lt; B</rdf:li></rdf:Bag></dc:subject>\n"
      "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
  const std::string self_closing =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\"/></rdf:RDF></x:xmpmeta>";
  return {created, camera_sidecar, self_closing};
}

}  // namespace pictavor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pictavor;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Only text that the merge accepts is checked further; a rejected input simply ends the run.
  if (auto merged = xmp::merge_keywords(text, fuzz::kLeaves, fuzz::kHierarchical)) {
    // Merging the same keywords into the merged result must give it back byte for byte.
    auto again = xmp::merge_keywords(*merged, fuzz::kLeaves, fuzz::kHierarchical);
    fuzz::require(again.has_value() && *again == *merged, "completing a completed sidecar changes nothing");
  }
  // The escape round trip uses at most the first 256 bytes; shorter input is taken whole.
  const std::string_view value = text.substr(0, 256);
  fuzz::require(xmp::unescape_value(xmp::escape_value(value)) == value, "an escaped value reads back as itself");
  return 0;
}
