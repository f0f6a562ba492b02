#include "tool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

using namespace std::string_literals;

struct Case {
  const char *what;
  std::string input;
  std::string first;  // what pickfirst writes
  std::string second; // what picksecond writes
};

const std::string x998(998, 'x'), x999(999, 'x');

TEST(LinePick, KeepsEveryThirdRecord) {
  const Case cases[] = {
      {"empty input", "", "", ""},
      {"one line", "a\n", "a\n", ""},
      {"five lines", "a\nb\nc\nd\ne\n", "a\nd\n", "b\ne\n"},
      {"no final line feed", "a\nb\nc\nd", "a\nd", "b\n"},
      {"empty lines", "\n\n\n\n\n", "\n\n", "\n\n"},
      {"carriage returns", "a\r\nb\r\nc\r\nd\r\n", "a\r\nd\r\n", "b\r\n"},
      {"998 bytes are one record", x998 + "\nb\nc\nd\n", x998 + "\nd\n", "b\n"},
      {"999 bytes are two records", x999 + "\nb\nc\nd\n", x999 + "c\n", "\nd\n"},
      {"twice 999 bytes are three records", x999 + x999 + "\nb\nc\n", x999 + "b\n", x999 + "c\n"},
      {"long last line without a line feed", x999 + "y", x999, "y"},
      {"NUL ends what is written of a record", "a\0b\nc\nd\ne\n"s, "ae\n", "c\n"},
      {"NUL first", "\0a\n\0b\n"s, "", ""},
      {"every byte value",
       [] {
         std::string all;
         for (int b = 1; b < 256; ++b)
           all += char(b);
         return all + "\nn\n";
       }(),
       "\x01\x02\x03\x04\x05\x06\x07\x08\x09\n",
       [] {
         std::string rest;
         for (int b = 11; b < 256; ++b)
           rest += char(b);
         return rest + "\n";
       }()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto &[tool, expected] :
         {std::pair{PICKFIRST_PATH, c.first}, std::pair{PICKSECOND_PATH, c.second}}) {
      SCOPED_TRACE(tool);
      const Outcome got = runTool({tool, "--ignored", "argument"}, c.input);
      EXPECT_EQ(got.out, expected);
      EXPECT_EQ(got.err, "");
      EXPECT_EQ(got.status, 0);
    }
  }
}

// Runs a shell pipeline with the tools' paths as $1, $2, ... and reports its status. The
// script puts $TOOL_WRAPPER before each tool itself.
Outcome pipeline(const std::string &script, const std::vector<std::string> &args) {
  std::vector<std::string> argv{"timeout", "60", "bash", "-c", script, "pipeline"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runTool(argv, {}, false);
}

TEST(LinePick, EndsQuietlyWhenInputOrOutputFails) {
  const struct {
    const char *what;
    const char *script;
    const char *out;
  } cases[] = {
      {"reader goes away", "yes | $TOOL_WRAPPER \"$1\" | head -n 1; exit ${PIPESTATUS[1]}", "y\n"},
      {"full disk", "yes | $TOOL_WRAPPER \"$1\" >/dev/full; exit ${PIPESTATUS[1]}", ""},
      {"directory as input", "$TOOL_WRAPPER \"$1\" < /", ""},
      {"closed input", "$TOOL_WRAPPER \"$1\" <&-", ""},
  };
  for (const char *tool : {PICKFIRST_PATH, PICKSECOND_PATH}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(tool) + ": " + c.what);
      const Outcome got = pipeline(c.script, {tool});
      EXPECT_EQ(got.out, c.out);
      EXPECT_EQ(got.err, "");
      EXPECT_EQ(got.status, 0);
    }
  }
}

TEST(LinePick, TakesTheOutputOfFilter) {
  TempFile text("# drill\r\nquestion 1.\r\nanswer 1, \xCE\x94.\r\n\r\n\r\n"
                "question 2.\r\nanswer 2.\r\n\r\n");
  const std::string script = "$TOOL_WRAPPER \"$1\" \"$2\" | $TOOL_WRAPPER \"$3\"";
  const Outcome first = pipeline(script, {FILTER_PATH, text.path(), PICKFIRST_PATH});
  EXPECT_EQ(first.out, "question 1\r\nquestion 2\r\n");
  EXPECT_EQ(first.status, 0);
  const Outcome second = pipeline(script, {FILTER_PATH, text.path(), PICKSECOND_PATH});
  EXPECT_EQ(second.out, "answer 1 triangle \r\nanswer 2\r\n");
  EXPECT_EQ(second.status, 0);
}

} // namespace
