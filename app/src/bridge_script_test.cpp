// The texts the native side sends to the page script: reply envelopes and event scripts.
#include "bridge_script.h"

#include <gtest/gtest.h>

namespace pictavor {
namespace {

// Each case checks the exact text: control characters escaped, the non-ASCII letter kept as it is,
// and an empty error text still giving an error member.
TEST(BridgeScript, WrapsRepliesSoThePageTellsResultsFromErrors) {
  struct Case {
    const char* name;
    Reply reply;
    const char* expected;
  } cases[] = {
      {"null result", std::string("null"), R"({"ok":null})"},
      {"string result", std::string(R"("2024/07/14/a.NEF")"), R"({"ok":"2024/07/14/a.NEF"})"},
      {"error text", std::unexpected(std::string("busy")), R"({"error":"busy"})"},
      {"error text needing escapes", std::unexpected(std::string("line\n\"quoted\" \\ \x01 é")),
       R"({"error":"line\n\"quoted\" \\ \u0001 é"})"},
      {"empty error text", std::unexpected(std::string()), R"({"error":""})"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(reply_envelope(test.reply), test.expected);
  }
}

// Ids 7 and 12 show the id written in decimal just after the opening parenthesis, ahead of the
// envelope.
TEST(BridgeScript, AnswersTheCallByItsId) {
  EXPECT_EQ(answer_script(7, std::string("true")), R"(window.__PICTAVOR__&&window.__PICTAVOR__.__answer(7,{"ok":true});)");
  EXPECT_EQ(answer_script(12, std::unexpected(std::string("busy"))),
            R"(window.__PICTAVOR__&&window.__PICTAVOR__.__answer(12,{"error":"busy"});)");
}

TEST(BridgeScript, HandsEventsToTheInstalledBridgeOnly) {
  // The payload is inserted verbatim: a JSON string stays quoted, and "null" becomes the bare
  // literal, while the event name is always quoted.
  EXPECT_EQ(event_script("import-failed", R"("no source")"),
            R"(window.__PICTAVOR__&&window.__PICTAVOR__.__deliver("import-failed","no source");)");
  EXPECT_EQ(event_script("import-scanning", "null"),
            R"(window.__PICTAVOR__&&window.__PICTAVOR__.__deliver("import-scanning",null);)");
}

}  // namespace
}  // namespace pictavor
