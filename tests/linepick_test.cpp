// SPDX-License-Identifier: ISC
#include "tool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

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

// Some 300 KB of records, short and long, and what each selector writes for them.
const std::string records = [] {
  std::string text;
  for (int i = 0; i < 30000; ++i)
    text += "record " + std::to_string(i) + (i % 100 ? "\n" : std::string(1500, '-') + "\n");
  return text;
}();

// The tool under strace, with every read of standard input from the third on failing.
PipedOutcome failingTheThirdRead(const std::string &tool) {
  // The reads before main are the loader's; count them on a run without the fault.
  TempFile log("");
  const Outcome traced =
      runTool({"strace", "-o", log.path(), "-e", "trace=read", tool}, records, false);
  const std::string calls = readFile(log.path());
  int before = 0;
  for (std::size_t at = 0; (at = calls.find("read(", at)) != std::string::npos; ++at, ++before)
    if (calls.compare(at, 7, "read(0,") == 0)
      break;
  const std::string when = "when=" + std::to_string(before + 3) + "+";
  ChildSetup setup;
  setup.env = {"ASAN_OPTIONS=detect_leaks=0"}; // the leak check cannot run under a tracer
  return {runTool({"strace", "-o", "/dev/null", "-e", "trace=read", "-e",
                   "inject=read:error=EIO:" + when, tool},
                  records, false, setup)};
}

TEST(LinePick, EndsQuietlyWhenInputOrOutputFails) {
  // What each case writes: the given text, all of the full output, its first given number of
  // bytes, or any part of its start that keeps what came before the fault.
  enum Written { Text, All, Prefix, SomePrefix };
  const struct {
    const char *what;
    std::function<PipedOutcome(const std::string &tool, const std::string &full)> run;
    Written written;
    std::string text = "";
    std::size_t size = 0;
  } cases[] = {
      {"reader goes away",
       [](auto &tool, auto &) {
         return PipedOutcome{
             pipeline("yes | $TOOL_WRAPPER \"$1\" | head -n 1; exit ${PIPESTATUS[1]}", {tool})};
       },
       Text, "y\n"},
      {"full disk",
       [](auto &tool, auto &) {
         return PipedOutcome{
             pipeline("yes | $TOOL_WRAPPER \"$1\" >/dev/full; exit ${PIPESTATUS[1]}", {tool})};
       },
       Text},
      {"directory as input",
       [](auto &tool, auto &) {
         return PipedOutcome{pipeline("$TOOL_WRAPPER \"$1\" < /", {tool})};
       },
       Text},
      {"closed input",
       [](auto &tool, auto &) {
         return PipedOutcome{pipeline("$TOOL_WRAPPER \"$1\" <&-", {tool})};
       },
       Text},
      {"non-blocking input fed slowly",
       [](auto &tool, auto &) { return runFedSlowly({tool}, records); }, All},
      {"non-blocking output read slowly",
       [](auto &tool, auto &full) { return runReadSlowly({tool}, records, full.size()); }, All},
      {"file-size limit",
       [](auto &tool, auto &) {
         ChildSetup setup;
         setup.fileSizeLimit = 10000;
         return PipedOutcome{runTool({tool}, records, true, setup)};
       },
       Prefix, "", 10000},
      {"read error in the middle", [](auto &tool, auto &) { return failingTheThirdRead(tool); },
       SomePrefix},
  };
  for (const char *tool : {PICKFIRST_PATH, PICKSECOND_PATH}) {
    const std::string full = runTool({tool}, records).out;
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(tool) + ": " + c.what);
      const PipedOutcome run = c.run(tool, full);
      const std::string &out = run.got.out;
      if (c.written == Text)
        EXPECT_EQ(out, c.text);
      else if (c.written == All)
        EXPECT_TRUE(out == full) << out.size() << " bytes of " << full.size();
      else if (c.written == Prefix)
        EXPECT_TRUE(out == full.substr(0, c.size)) << out.size() << " bytes";
      else
        EXPECT_TRUE(!out.empty() && out.size() < full.size() && full.starts_with(out))
            << out.size() << " bytes of " << full.size();
      EXPECT_EQ(run.got.err, "");
      EXPECT_EQ(run.got.status, 0);
      EXPECT_TRUE(run.flagsKept);
    }
  }
}

TEST(LinePick, PutsTheFlagsBackWhenInterrupted) {
  const struct {
    const char *what;
    int signal;
    bool ignoreHangup;
    int status; // 0: the signal was ignored, and the end of input ended the run
  } cases[] = {
      {"SIGTERM", SIGTERM, false, 128 + SIGTERM},
      {"SIGHUP", SIGHUP, false, 128 + SIGHUP},
      {"SIGHUP, ignored from the start", SIGHUP, true, 0},
  };
  for (const char *tool : {PICKFIRST_PATH, PICKSECOND_PATH}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(tool) + ": " + c.what);
      int pipeFds[2];
      ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK), 0);
      const int flags = fcntl(pipeFds[0], F_GETFL);
      const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
      ChildSetup setup;
      setup.ignoreHangup = c.ignoreHangup;
      const int pid = spawnTool({tool}, pipeFds[0], devNull, devNull, true, setup);
      // Waiting for input that does not come, the input made blocking for the while.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      kill(pid, c.signal);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      close(pipeFds[1]);
      EXPECT_EQ(waitTool(pid), c.status);
      EXPECT_EQ(fcntl(pipeFds[0], F_GETFL), flags);
      close(pipeFds[0]);
      close(devNull);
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
