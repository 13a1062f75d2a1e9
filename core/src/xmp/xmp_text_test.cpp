// New sidecar text and bag completion, compared byte for byte.
#include "xmp/xmp_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "xmp/keyword_sidecar.h"

namespace pictavor {
namespace {

// The packet header carries the UTF-8 byte-order mark inside its begin attribute.
const std::string kPacketHeader = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
// Spelled out in full rather than taken from xmp::kDublinCoreDeclaration, so the expected texts
// below also pin down the declaration's bytes; insert_property appends whatever declaration it is
// given, unchanged, on its own line indented four spaces.
constexpr std::string_view kDcDeclaration = R"(xmlns:dc="http://purl.org/dc/elements/1.1/")";
constexpr std::string_view kLrDeclaration = R"(xmlns:lr="http://ns.adobe.com/lightroom/1.0/")";

// Each case checks the whole packet after the header. Both namespaces are always declared on the
// Description, while the lr:hierarchicalSubject element appears only when the hierarchical list is
// non-empty. In the third case, escape_value has no branch for the apostrophe, so "it's" passes
// through while & < > and the double quote become entities.
TEST(NewSidecarText, WritesEveryLineExactly) {
  struct Case {
    const char* name;
    std::vector<std::string> leaves;
    std::vector<std::string> hierarchical;
    std::string expected_after_header;
  } cases[] = {
      {"leaves and hierarchical keywords", {"Holiday", "Paris"}, {"Places|France|Paris"},
       R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Pictavor">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:lr="http://ns.adobe.com/lightroom/1.0/">
   <dc:subject>
    <rdf:Bag>
     <rdf:li>Holiday</rdf:li>
     <rdf:li>Paris</rdf:li>
    </rdf:Bag>
   </dc:subject>
   <lr:hierarchicalSubject>
    <rdf:Bag>
     <rdf:li>Places|France|Paris</rdf:li>
    </rdf:Bag>
   </lr:hierarchicalSubject>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>
)"},
      {"flat keywords only: no hierarchical element, both namespaces still declared", {"Holiday"}, {},
       R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Pictavor">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:lr="http://ns.adobe.com/lightroom/1.0/">
   <dc:subject>
    <rdf:Bag>
     <rdf:li>Holiday</rdf:li>
    </rdf:Bag>
   </dc:subject>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>
)"},
      {"markup characters escaped, apostrophe kept", {"Tom & Jerry", "<b>", "say \"hi\"", "it's"},
       {"R&D|<x>"},
       R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Pictavor">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:lr="http://ns.adobe.com/lightroom/1.0/">
   <dc:subject>
    <rdf:Bag>
     <rdf:li>Tom &amp; Jerry</rdf:li>
     <rdf:li>&lt;b&gt;</rdf:li>
     <rdf:li>say &quot;hi&quot;</rdf:li>
     <rdf:li>it's</rdf:li>
    </rdf:Bag>
   </dc:subject>
   <lr:hierarchicalSubject>
    <rdf:Bag>
     <rdf:li>R&amp;D|&lt;x&gt;</rdf:li>
    </rdf:Bag>
   </lr:hierarchicalSubject>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>
)"},
  };
  // SCOPED_TRACE puts the case's name on any failure, since a byte-for-byte mismatch of a long
  // packet says little on its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(new_sidecar_text(c.leaves, c.hierarchical), kPacketHeader + c.expected_after_header);
  }
}

// A Description holding a dc:subject bag, indented the way this program writes it.
constexpr std::string_view kSubjectBag = R"(  <rdf:Description rdf:about=""
    xmlns:dc="http://purl.org/dc/elements/1.1/">
   <dc:subject>
    <rdf:Bag>
     <rdf:li>Holiday</rdf:li>
    </rdf:Bag>
   </dc:subject>
  </rdf:Description>
)";

// Builds a Description with one dc:subject bag whose item lines are taken exactly as given; each
// item string must end in a newline, because the bag's end tag follows it directly, indented four
// spaces.
std::string subject_bag_with(std::string_view items) {
  return std::string(R"(  <rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/">
   <dc:subject>
    <rdf:Bag>
)") + std::string(items) +
         R"(    </rdf:Bag>
   </dc:subject>
  </rdf:Description>
)";
}

// In the first case "Holiday" is already present, so only "Paris" and "Beach" are added. merge_bag
// cuts the text just before "</rdf:Bag>", after the four spaces of indent already there, so the
// first new line starts with 4 + 5 = 9 spaces and the following ones with 5. It then writes four
// spaces before the end tag. Existing values are compared exactly: "paris" and " Beach " do not
// match "Paris" and "Beach". "&amp;lt;" unescapes to "&lt;", so only "<" is added, written as
// "&lt;". "&#233;" stays literal and so differs from the UTF-8 é. An item with attributes is still
// read, because existing_values skips to the start tag's '>'.
TEST(MergeBag, CompletesAnExistingBag) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> values;
    std::string expected;
  } cases[] = {
      {"missing values follow the last item, after the indent that stood before the end tag",
       std::string(kSubjectBag), {"Holiday", "Paris", "Beach"},
       R"(  <rdf:Description rdf:about=""
    xmlns:dc="http://purl.org/dc/elements/1.1/">
   <dc:subject>
    <rdf:Bag>
     <rdf:li>Holiday</rdf:li>
         <rdf:li>Paris</rdf:li>
     <rdf:li>Beach</rdf:li>
    </rdf:Bag>
   </dc:subject>
  </rdf:Description>
)"},
      {"every value present: unchanged", std::string(kSubjectBag), {"Holiday"}, std::string(kSubjectBag)},
      {"no values: unchanged whatever the text", "not XMP at all", {}, "not XMP at all"},
      {"comparison is case-sensitive and untrimmed",
       subject_bag_with("     <rdf:li>paris</rdf:li>\n     <rdf:li> Beach </rdf:li>\n"), {"Paris", "Beach"},
       subject_bag_with("     <rdf:li>paris</rdf:li>\n     <rdf:li> Beach </rdf:li>\n    "
                        "     <rdf:li>Paris</rdf:li>\n     <rdf:li>Beach</rdf:li>\n")},
      {"existing values are compared unescaped",
       subject_bag_with("     <rdf:li>Tom &amp; Jerry</rdf:li>\n     <rdf:li>&lt;b&gt;</rdf:li>\n"
                        "     <rdf:li>it&apos;s</rdf:li>\n     <rdf:li>say &quot;hi&quot;</rdf:li>\n"),
       {"Tom & Jerry", "<b>", "it's", "say \"hi\""},
       subject_bag_with("     <rdf:li>Tom &amp; Jerry</rdf:li>\n     <rdf:li>&lt;b&gt;</rdf:li>\n"
                        "     <rdf:li>it&apos;s</rdf:li>\n     <rdf:li>say &quot;hi&quot;</rdf:li>\n")},
      {"&amp;lt; reads as the text &lt;, not as <", subject_bag_with("     <rdf:li>&amp;lt;</rdf:li>\n"),
       {"&lt;", "<"},
       subject_bag_with("     <rdf:li>&amp;lt;</rdf:li>\n    "
                        "     <rdf:li>&lt;</rdf:li>\n")},
      {"character references are not resolved", subject_bag_with("     <rdf:li>caf&#233;</rdf:li>\n"),
       {"caf\xC3\xA9"},
       subject_bag_with("     <rdf:li>caf&#233;</rdf:li>\n    "
                        "     <rdf:li>caf\xC3\xA9</rdf:li>\n")},
      {"items with attributes count", subject_bag_with("     <rdf:li xml:lang=\"fr\">Paris</rdf:li>\n"),
       {"Paris"}, subject_bag_with("     <rdf:li xml:lang=\"fr\">Paris</rdf:li>\n")},
      {"repeated values are added once and escaped", std::string(kSubjectBag),
       {"A & B", "A & B", "it's"},
       R"(  <rdf:Description rdf:about=""
    xmlns:dc="http://purl.org/dc/elements/1.1/">
   <dc:subject>
    <rdf:Bag>
     <rdf:li>Holiday</rdf:li>
         <rdf:li>A &amp; B</rdf:li>
     <rdf:li>it's</rdf:li>
    </rdf:Bag>
   </dc:subject>
  </rdf:Description>
)"},
  };
  // An engaged optional is expected in every case. With no values, merge_bag returns the text
  // before looking at it, which is why "not XMP at all" passes through.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge_bag(c.text, "dc:subject", kDcDeclaration, c.values), std::optional<std::string>(c.expected));
  }
}

// Each text reaches a nullopt by a different route. A Seq has no "</rdf:Bag>", and an attributed
// or empty dc:subject has no plain "<dc:subject>". A missing end tag leaves no region. All of
// these fall to insert_property, which refuses because "<dc:subject" already occurs. The damaged
// and cut-short items find no "</rdf:li>", and the markup case finds '<' in the item text. The
// start tag that runs on has a '<' before its first '>'.
TEST(MergeBag, RefusesPropertiesInAnotherForm) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"ordered list instead of a bag",
       "<rdf:Description>\n <dc:subject>\n  <rdf:Seq>\n   <rdf:li>a</rdf:li>\n  </rdf:Seq>\n </dc:subject>\n"
       "</rdf:Description>\n"},
      {"start tag with attributes",
       "<rdf:Description>\n <dc:subject rdf:parseType=\"Resource\">\n  <rdf:Bag>\n  </rdf:Bag>\n </dc:subject>\n"
       "</rdf:Description>\n"},
      {"empty element", "<rdf:Description>\n <dc:subject/>\n</rdf:Description>\n"},
      {"no end tag", "<rdf:Description>\n <dc:subject>\n  <rdf:Bag>\n  </rdf:Bag>\n</rdf:Description>\n"},
      {"no rdf:Description", "<x:xmpmeta>\n <rdf:RDF>\n </rdf:RDF>\n</x:xmpmeta>\n"},
      {"rdf:Description start tag cut short", "<x:xmpmeta>\n <rdf:RDF>\n  <rdf:Description rdf:about=\"\""},
      // Completing these would put the new item inside a damaged one, where no reader finds
      // it, and every later import would add it once more.
      {"item end tag damaged",
       "<rdf:Description>\n <dc:subject>\n  <rdf:Bag>\n   <rdf:li>Pa   \x01/rdf:li>\n  </rdf:Bag>\n </dc:subject>\n"
       "</rdf:Description>\n"},
      {"markup inside an item",
       "<rdf:Description>\n <dc:subject>\n  <rdf:Bag>\n   <rdf:li><b>a</b></rdf:li>\n  </rdf:Bag>\n </dc:subject>\n"
       "</rdf:Description>\n"},
      {"rdf:Description start tag running into the next element",
       "<rdf:Description rdf:about=\"\" dc:form<dc:title>\n <rdf:Alt/>\n</dc:title>\n</rdf:Description>\n"},
      {"item start tag cut short", "<rdf:Description>\n <dc:subject>\n  <rdf:Bag>\n   <rdf:li</rdf:Bag></dc:subject>"},
  };
  // merge_keywords turns the first property's nullopt into the "unrecognized XMP" failure, so both
  // entry points must refuse every case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge_bag(c.text, "dc:subject", kDcDeclaration, {"Paris"}), std::nullopt);
    EXPECT_FALSE(xmp::merge_keywords(c.text, {"Paris"}, {}).has_value());
  }
}

// "<rdf:li/>" counts as an empty value, so only "Beach" is missing. The old indent before
// "</rdf:Bag>" is a single space, so the new line gets 1 + 5 = 6 spaces and the end tag gets four.
// This shows that completion keeps every byte and only inserts.
TEST(MergeBag, AnEmptyItemIsAValueAndACompletedBagIsLeftAsItIs) {
  const std::string text = "<dc:subject>\n <rdf:Bag>\n  <rdf:li/>\n  <rdf:li>Paris</rdf:li>\n </rdf:Bag>\n</dc:subject>\n";
  const auto merged = merge_bag(text, "dc:subject", kDcDeclaration, {"Paris", "Beach"});
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(*merged, "<dc:subject>\n <rdf:Bag>\n  <rdf:li/>\n  <rdf:li>Paris</rdf:li>\n      <rdf:li>Beach</rdf:li>\n    </rdf:Bag>\n</dc:subject>\n");
  // A second merge of the same values finds them all present and returns the text unchanged, so
  // repeated imports do not grow the bag.
  EXPECT_EQ(merge_bag(*merged, "dc:subject", kDcDeclaration, {"Paris", "Beach"}), merged);
}

// When nothing needs adding, merge_bag returns before it looks for "</rdf:Bag>", so a Seq is
// refused only when a value would have to be inserted into it.
TEST(MergeBag, AnOrderedListHoldingEveryValueIsLeftAsItIs) {
  const std::string text = "<dc:subject>\n <rdf:Seq>\n  <rdf:li>Paris</rdf:li>\n </rdf:Seq>\n</dc:subject>\n";
  EXPECT_EQ(merge_bag(text, "dc:subject", kDcDeclaration, {"Paris"}), std::optional<std::string>(text));
}

// Only the first Description receives the property. The text after its '>' is kept as it stood,
// and since it begins with a newline, a blank line follows the new element. The duplicate "Paris"
// is written once, because insert_property removes repeats. A self-closing tag is cut before its
// '/' and closed by a new "</rdf:Description>" line. The namespace check searches the whole text
// for "xmlns:<prefix>=", so a declaration on rdf:RDF suffices.
TEST(MergeBag, AddsAMissingPropertyAtTheTopOfTheFirstDescription) {
  struct Case {
    const char* name;
    std::string text;
    std::string_view property;
    std::string_view declaration;
    std::vector<std::string> values;
    std::string expected;
  } cases[] = {
      {"open start tag without the namespace: declared on it",
       R"( <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="3">
   <xmp:Label>Red</xmp:Label>
  </rdf:Description>
  <rdf:Description rdf:about=""/>
 </rdf:RDF>
)",
       "dc:subject", kDcDeclaration, {"Paris", "Paris", "A&B"},
       R"( <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="3"
    xmlns:dc="http://purl.org/dc/elements/1.1/">
   <dc:subject>
    <rdf:Bag>
     <rdf:li>Paris</rdf:li>
     <rdf:li>A&amp;B</rdf:li>
    </rdf:Bag>
   </dc:subject>

   <xmp:Label>Red</xmp:Label>
  </rdf:Description>
  <rdf:Description rdf:about=""/>
 </rdf:RDF>
)"},
      {"self-closing start tag: opened, and closed after the new element",
       R"( <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""/>
 </rdf:RDF>
)",
       "lr:hierarchicalSubject", kLrDeclaration, {"Places|France|Paris"},
       R"( <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:lr="http://ns.adobe.com/lightroom/1.0/">
   <lr:hierarchicalSubject>
    <rdf:Bag>
     <rdf:li>Places|France|Paris</rdf:li>
    </rdf:Bag>
   </lr:hierarchicalSubject>
  </rdf:Description>
 </rdf:RDF>
)"},
      {"namespace declared on another element: not declared again",
       R"( <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:dc="http://purl.org/dc/elements/1.1/">
  <rdf:Description rdf:about=""/>
 </rdf:RDF>
)",
       "dc:subject", kDcDeclaration, {"Paris"},
       R"( <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:dc="http://purl.org/dc/elements/1.1/">
  <rdf:Description rdf:about="">
   <dc:subject>
    <rdf:Bag>
     <rdf:li>Paris</rdf:li>
    </rdf:Bag>
   </dc:subject>
  </rdf:Description>
 </rdf:RDF>
)"},
  };
  // Each case names its own property and declaration, so the lr:hierarchicalSubject path of
  // insert_property is exercised along with dc:subject.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge_bag(c.text, c.property, c.declaration, c.values), std::optional<std::string>(c.expected));
  }
}

// The first merge adds "Paris" to dc:subject. The second finds no "<lr:hierarchicalSubject>" start
// tag, falls to insert_property, meets the empty element and refuses, so the whole call fails even
// though the first property could be completed.
TEST(MergeKeywords, FailsWithUnrecognizedXmpWhenTheSecondPropertyCannotBeCompleted) {
  const std::string text = std::string(kSubjectBag) + "<lr:hierarchicalSubject/>\n";
  const auto merged = xmp::merge_keywords(text, {"Paris"}, {"Places|France|Paris"});
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error(), "unrecognized XMP");
  // Without hierarchical keywords the second property is not looked at.
  EXPECT_TRUE(xmp::merge_keywords(text, {"Paris"}, {}).has_value());
}

// "&&lt;&&amp;" traces as follows: the first '&' matches no entity and is copied, "&lt;" becomes
// '<', the next bare '&' is copied, and "&amp;" becomes '&', giving "&<&&". A reference with no
// semicolon or an uppercase name matches none of the five and stays as written.
TEST(UnescapeValue, ResolvesThePredefinedEntitiesOnceAndLeavesTheRest) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"each of the five", "&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
      {"an escaped reference reads as its text", "&amp;lt; &amp;amp;", "&lt; &amp;"},
      {"a bare ampersand before a reference", "&&lt;&&amp;", "&<&&"},
      {"references split by the text around them", "a&lt;b&gt;c", "a<b>c"},
      {"no semicolon, unknown names, character references",
       "&lt &LT; &nbsp; &#233; &#x41;", "&lt &LT; &nbsp; &#233; &#x41;"},
      {"an ampersand at the very end", "Tom &", "Tom &"},
      {"nothing to resolve", "Paris", "Paris"},
      {"empty", "", ""},
  };
  // Each case calls unescape_value directly, without the bag parsing that merge_bag does around
  // it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xmp::unescape_value(c.text), c.expected);
  }
}

// A sidecar from a card may hold megabytes of entities in one value; resolving them must
// take time in proportion to the text (before, 3 MB took over half a minute).
TEST(MergeKeywords, ASidecarFullOfEntitiesIsReadInLinearTime) {
  // 400,000 repeats of the 9-byte "&lt;&amp;" make 3.6 MB in a single item. merge_keywords reaches
  // it through merge_bag and existing_values, which unescape the whole item in one unescape_value
  // call.
  std::string value;
  for (int i = 0; i < 400'000; ++i) value += "&lt;&amp;";  // 3.6 MB
  const std::string text = "<rdf:Description rdf:about=\"\">\n <dc:subject>\n  <rdf:Bag>\n   <rdf:li>" + value +
                           "</rdf:li>\n  </rdf:Bag>\n </dc:subject>\n</rdf:Description>\n";

  // steady_clock is used because it never jumps with changes to the wall clock, so the measured
  // span is the merge alone.
  const auto started = std::chrono::steady_clock::now();
  const auto merged = xmp::merge_keywords(text, {"Paris"}, {});
  const auto elapsed = std::chrono::steady_clock::now() - started;

  ASSERT_TRUE(merged.has_value());
  // The bag ends in "</rdf:Bag>", so "Paris" is appended as a plain new item rather than refused.
  EXPECT_NE(merged->find("<rdf:li>Paris</rdf:li>"), std::string::npos);
  // Generous for a slow or instrumented build; the quadratic resolution needed tens of seconds.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

}  // namespace
}  // namespace pictavor
