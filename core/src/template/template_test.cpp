/*
 * Table-driven tests of the naming templates: parsing and its error texts, rendering of each
 * variable, splitting into folder segments, file-name stems, segment sanitizing, the preview path
 * and the {Job} value. sample_context gives one fixed photo that nearly every expected string is
 * worked out from, and render parses then renders in one step. Each loop names its case with
 * SCOPED_TRACE, so a failure reports the template text or case name rather than only an index.
 */
#include "template/template.h"

#include <gtest/gtest.h>

namespace pictavor {
namespace {

// Changing any value here changes many expected strings: month 7 renders {MM} as "07" and {MMMM}
// as "Juillet", seq 1 renders {seq} as "001" at the default width 3, and the lens's "f/4" is what
// later splits folders. job is left empty, so {Job} renders the missing-value word unless a test
// sets it.
RenderContext sample_context(std::string language = "fr") {
  RenderContext context;
  context.metadata.make = "Nikon";
  context.metadata.model = "Z 6II";
  context.metadata.lens = "NIKKOR Z 24-70mm f/4 S";
  context.metadata.taken_at = LocalDateTime{2024, 7, 14, 18, 32, 5, 0, 0};
  context.name = "DSC_0042";
  context.ext = "NEF";
  context.language = std::move(language);
  context.seq = 1;
  return context;
}

// On a parse error it records a failure and returns "", so a bad template shows up as that failure
// plus a mismatch, never as a dereference of an empty expected.
std::string render(std::string_view text, const RenderContext& context) {
  auto parsed = parse_template(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? render_template(*parsed, context) : "";
}

// The cases fix the order of errors: in "{Foo}{YYYY" the unknown name wins over the later open
// brace, and in "{YYYY}/{Bad" a valid first variable does not hide the missing brace. Names are
// trimmed but matched case by case, so "{ }" reports "{}" and "{yyyy}" is unknown. The first '}'
// closes a variable, giving the name "YY{YY". A seq width must be digits with an optional '+'; a
// space, a sign '-' or a value just past the 64-bit range makes the whole name unknown.
TEST(ParseTemplate, ReportsTheFirstErrorFromTheLeft) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "empty template"},
      {" \t\u3000\n", "empty template"},
      {"{YYYY", "missing '}'"},
      {"{yyyy}", "unknown variable {yyyy}"},
      {"{Year}", "unknown variable {Year}"},
      {"{}", "unknown variable {}"},
      {"{ }", "unknown variable {}"},
      {"{YY{YY}", "unknown variable {YY{YY}"},
      {"{seq:-2}", "unknown variable {seq:-2}"},
      {"{seq:}", "unknown variable {seq:}"},
      {"{seq: 4}", "unknown variable {seq: 4}"},
      {"{seq:x}", "unknown variable {seq:x}"},
      {"{seq:+}", "unknown variable {seq:+}"},
      {"{seq:18446744073709551616}", "unknown variable {seq:18446744073709551616}"},
      {"{Foo}{YYYY", "unknown variable {Foo}"},
      {"{YYYY}/{Bad", "missing '}'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_template(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().text(), c.error);
  }
}

// Widths are clamped to 1..9: "{seq:0}" gives 1, while "{seq:12}" and the largest 64-bit value
// give 9. Other variables keep the default width 3, which is why their expected tokens carry it. A
// '}' outside braces stays literal text, and literal spaces are not trimmed.
TEST(ParseTemplate, ReadsVariablesWidthsAndLiterals) {
  using V = TemplateVariable;
  struct Case {
    const char* text;
    Template expected;
  };
  const Case cases[] = {
      {"{ YYYY }", {{V{TemplateVar::YYYY, 3}}}},
      {"{ seq:4 }", {{V{TemplateVar::seq, 4}}}},
      {"{seq:+2}", {{V{TemplateVar::seq, 2}}}},
      {"{seq:0}", {{V{TemplateVar::seq, 1}}}},
      {"{seq:12}", {{V{TemplateVar::seq, 9}}}},
      {"{seq:18446744073709551615}", {{V{TemplateVar::seq, 9}}}},
      {"{seq}", {{V{TemplateVar::seq, 3}}}},
      {"a}b{DD}", {{std::string("a}b"), V{TemplateVar::DD, 3}}}},
      {" x ", {{std::string(" x ")}}},
      {"IMG_{MMMM}-{Ext}.", {{std::string("IMG_"), V{TemplateVar::MMMM, 3}, std::string("-"), V{TemplateVar::Ext, 3},
                              std::string(".")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_template(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    EXPECT_EQ(*parsed, c.expected);
  }
}

// Only exactly "en" gives English, so "de" and "EN" both fall back to the French month. {YY} keeps
// the last two digits of the year, and {seq:1} shows the width is a minimum.
TEST(RenderTemplate, RendersEveryVariable) {
  struct Case {
    const char* text;
    std::string language;
    std::string expected;
  };
  const Case cases[] = {
      {"{YYYY}-{YY}-{MM}-{DD} {hh}:{mm}:{ss}", "fr", "2024-24-07-14 18:32:05"},
      {"{Make}|{Model}|{Lens}", "fr", "Nikon|Z 6II|NIKKOR Z 24-70mm f/4 S"},
      {"{Name}.{Ext}", "fr", "DSC_0042.NEF"},
      {"{seq}/{seq:1}/{seq:5}", "fr", "001/1/00001"},
      {"{MMMM}", "fr", "Juillet"},
      {"{MMMM}", "en", "July"},
      {"{MMMM}", "de", "Juillet"},
      {"{MMMM}", "EN", "Juillet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + (" " + c.language));
    EXPECT_EQ(render(c.text, sample_context(c.language)), c.expected);
  }

  // A second photo checks padding and missing values. March gives "Mars", year 2009 gives "09",
  // and an absent lens or make renders "Inconnu". seq 1234 at width 3 stays "1234", so it is never
  // cut.
  RenderContext other = sample_context();
  other.metadata.taken_at = LocalDateTime{2009, 3, 2, 4, 5, 6, 0, 0};
  other.metadata.lens.reset();
  other.metadata.make.reset();
  other.seq = 1234;
  EXPECT_EQ(render("{YY} {MMMM} {Lens} {Make} {seq}", other), "09 Mars Inconnu Inconnu 1234");
  other.language = "en";
  EXPECT_EQ(render("{MMMM} {Lens}", other), "March Unknown");
  // Year 812 checks that {YYYY} pads with zeros to four digits.
  other.metadata.taken_at.year = 812;
  EXPECT_EQ(render("{YYYY}", other), "0812");
}

// The rendered text is split on both "/" and "\", each piece sanitized, and empty pieces dropped.
// Pieces of only dots and spaces sanitize to empty, so "../" cannot climb out of the root. A slash
// inside a value splits too, as the lens "f/4" does. In " . /con/ x. /a?b" the pieces become "",
// "con_", "x" and "a_b".
TEST(RenderFolder, SplitsSanitizesAndDropsEmptySegments) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"{YYYY}/{MM}/{DD}", {"2024", "07", "14"}},
      {"{YYYY}/../{MM}", {"2024", "07"}},
      {"/{YYYY}//", {"2024"}},
      {"...", {}},
      {"a/. ./b", {"a", "b"}},
      {"{Lens}", {"NIKKOR Z 24-70mm f", "4 S"}},
      {"a\\b", {"a", "b"}},
      {" . /con/ x. /a?b", {"con_", "x", "a_b"}},
      {"{seq}", {"001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_template(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(render_folder(*parsed, sample_context()), c.expected);
  }
}

// Here separators become "_" instead of splitting: "a\\b/c" gives "a_b_c" and the lens gives
// "f_4". When the stem sanitizes to empty, as " . . " and "..." do, the context's name DSC_0042 is
// used. A reserved device name such as LPT3 gets a trailing "_".
TEST(RenderFileName, ReplacesSeparatorsAndFallsBackToTheName) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"{YYYY}{MM}{DD}_{hh}{mm}{ss}_{seq}", "20240714_183205_001"},
      {"{Lens}", "NIKKOR Z 24-70mm f_4 S"},
      {"{Make}: {Model}?", "Nikon_ Z 6II_"},
      {" . . ", "DSC_0042"},
      {"...", "DSC_0042"},
      {"a\\b/c", "a_b_c"},
      {"LPT3", "LPT3_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_template(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(render_file_name(*parsed, sample_context()), c.expected);
  }
}

// Reserved names are matched case-insensitively only without an extension, so "CON.txt" and "COM0"
// stay as they are. Control characters, including tab, DEL and the C1 range up to U+009F, become
// "_" rather than being trimmed, as "\tx\n" giving "_x_" shows. Unicode spaces at the ends are
// trimmed, and 0xFF becomes U+FFFD.
TEST(SanitizeSegment, MakesNamesValidOnMacAndWindows) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"aux", "aux_"},
      {"LPT3", "LPT3_"},
      {"CON.txt", "CON.txt"},
      {"COM0", "COM0"},
      {"com9", "com9_"},
      {"a?b", "a_b"},
      {"<>:\"|?*", "_______"},
      {" x. ", "x"},
      {"abc. .", "abc."},
      {"\tx\n", "_x_"},
      {std::string("a\0b", 3), "a_b"},
      {"a\x7f" "b\u0085c\u009f", "a_b_c_"},
      {"\u00a0\u2003x\u3000", "x"},
      {"..", ""},
      {". .", ""},
      {" . . . ", ""},
      {" ", ""},
      {"été", "été"},
      {"bad\xff", "bad\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sanitize_segment(c.text), c.expected);
  }
}

// On success the answer is the folder segments and the stem joined by "/", plus "." and the sample
// extension NEF. A folder template of "..." adds no segment. The folder template's error is
// reported before the file name's, so "{YYYY" with "{Foo}" gives the missing brace.
TEST(PreviewPath, RendersTheSamplePhotoOrTheFirstError) {
  struct Case {
    const char* folder;
    const char* file_name;
    const char* language;
    bool ok;
    const char* answer;
  };
  const Case cases[] = {
      {"{YYYY}/{MM}/{DD}", "{YYYY}{MM}{DD}_{hh}{mm}{ss}_{seq}", "fr", true, "2024/07/14/20240714_183205_001.NEF"},
      {"{YYYY}/{MM}/{DD}", "{Make}_{seq:4}", "en", true, "2024/07/14/Nikon_0001.NEF"},
      {"{MMMM}", "{Name}", "fr", true, "Juillet/DSC_0042.NEF"},
      {"...", "{Name}", "fr", true, "DSC_0042.NEF"},
      {"{YYYY", "{Foo}", "fr", false, "missing '}'"},
      {"{YYYY}", "{Foo}", "fr", false, "unknown variable {Foo}"},
      {"{YYYY}", "  ", "fr", false, "empty template"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.file_name);
    auto answer = preview_path(c.folder, c.file_name, c.language);
    // This is checked first, so the next line only reads the side that exists.
    ASSERT_EQ(answer.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *answer : answer.error(), c.answer);
  }
}

// The job is trimmed of Unicode whitespace and NUL at both ends. A blank job renders the
// missing-value word of the language. A slash adds a folder level but becomes "_" in the file
// name. "../.." leaves no folder segment, yet it gives ".._.._001" as a stem, because that stem is
// not only dots.
TEST(RenderJob, CleanedLikeCameraTextsAndMissingWhenBlank) {
  struct Case {
    const char* name;
    std::string job;
    const char* language;
    std::vector<std::string> folder;  // of "{Job}/{YYYY}"
    const char* file_name;            // of "{Job}_{seq}"
  };
  const Case cases[] = {
      {"plain", "Mariage Dupont", "fr", {"Mariage Dupont", "2024"}, "Mariage Dupont_001"},
      {"empty is the missing word", "", "fr", {"Inconnu", "2024"}, "Inconnu_001"},
      {"missing word in English", "", "en", {"Unknown", "2024"}, "Unknown_001"},
      {"only blanks and NULs", std::string(" \t\u3000\0 ", 8), "en", {"Unknown", "2024"}, "Unknown_001"},
      {"blanks and NULs trimmed", std::string("\0 \tAcme\n ", 9), "fr", {"Acme", "2024"}, "Acme_001"},
      {"forbidden characters", "a:b?c*\"d\"", "fr", {"a_b_c__d_", "2024"}, "a_b_c__d__001"},
      {"a slash makes folders, never a path in the name", "Client/2024", "fr", {"Client", "2024", "2024"},
       "Client_2024_001"},
      {"no way up", "../..", "fr", {"2024"}, ".._.._001"},
      {"invalid UTF-8", "caf\xe9", "fr", {"caf\uFFFD", "2024"}, "caf\uFFFD_001"},
  };
  const auto folder = parse_template("{Job}/{YYYY}");
  const auto file_name = parse_template("{Job}_{seq}");
  ASSERT_TRUE(folder.has_value());
  ASSERT_TRUE(file_name.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderContext context = sample_context(c.language);
    context.job = c.job;
    EXPECT_EQ(render_folder(*folder, context), c.folder);
    EXPECT_EQ(render_file_name(*file_name, context), c.file_name);
  }
  // The preview trims the job argument too, and with no job argument (next line) {Job} renders
  // "Inconnu".
  EXPECT_EQ(preview_path("{Job}/{YYYY}", "{Job}_{seq}", "en", " Wedding ").value_or(""), "Wedding/2024/Wedding_001.NEF");
  EXPECT_EQ(preview_path("{Job}", "{Name}", "fr").value_or(""), "Inconnu/DSC_0042.NEF");
}

// 100000 braces, a very long name, invalid UTF-8 and an embedded NUL must each end either as a
// template whose file name renders non-empty, or as an error with text.
TEST(ParseTemplate, HostileTextsNeverCrash) {
  const std::string cases[] = {std::string(100000, '{'), std::string(100000, '}'), "{" + std::string(100000, 'x') + "}",
                               std::string("\xff\xfe{YYYY}\xc3", 8), std::string("{\0}", 3)};
  for (const auto& text : cases) {
    auto parsed = parse_template(text);
    if (parsed) EXPECT_FALSE(render_file_name(*parsed, sample_context()).empty());
    else EXPECT_FALSE(parsed.error().text().empty());
  }
}

}  // namespace
}  // namespace pictavor
