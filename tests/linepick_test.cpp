// SPDX-License-Identifier: ISC
#include "tool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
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
      EXPECT_EQ(got.status, exited(0));
    }
  }
}

// Some 300 KB of records, short and long, and what each selector writes for them.
const std::string records = [] {
  std::string text;
  for (int i = 0; i < 30000; ++i)
    text += "record " + std::to_string(i) + (i % 100 ? "\n" : std::string(1500, '-') + "\n");
  return text;
}();

// The tool under strace (and the emulator, if any), its reads traced, and more options.
Outcome traced(const std::string &tool, std::vector<std::string> options) {
  std::vector<std::string> argv{STRACE_PATH, "-e", "trace=read"};
  argv.insert(argv.end(), options.begin(), options.end());
  for (const std::string &word : emulated({tool}))
    argv.push_back(word);
  ChildSetup setup;
  setup.env = {"ASAN_OPTIONS=detect_leaks=0"}; // the leak check cannot run under a tracer
  return runTool(argv, records, false, setup);
}

// The tool under strace, with every read of standard input from the third on failing.
PipedOutcome failingTheThirdRead(const std::string &tool) {
  // The reads before main are the loader's; count them on a run without the fault.
  TempFile log("");
  const Outcome counted = traced(tool, {"-o", log.path()});
  if (counted.status != exited(0))
    return {counted}; // the row fails on the status it reports
  const std::string calls = readFile(log.path());
  int before = 0;
  for (std::size_t at = 0; (at = calls.find("read(", at)) != std::string::npos; ++at, ++before)
    if (calls.compare(at, 7, "read(0,") == 0)
      break;
  const std::string when = "when=" + std::to_string(before + 3) + "+";
  return {traced(tool, {"-o", "/dev/null", "-e", "inject=read:error=EIO:" + when})};
}

TEST(LinePick, EndsQuietlyWhenInputOrOutputFails) {
  // What each case writes: the given text, all of the full output, its first given number of
  // bytes, or any part of its start that keeps what came before the fault.
  enum Written { Text, All, Prefix, SomePrefix };
  using Run = std::function<PipedOutcome(const std::string &tool)>;
  const auto fedSlowly = [](SlowSide how) -> Run {
    return [how](auto &tool) { return runFedSlowly({tool}, records, how); };
  };
  const auto readSlowly = [](SlowSide how) -> Run {
    return [how](auto &tool) { return runReadSlowly({tool}, records, how); };
  };
  const auto shell = [](std::string script) -> Run {
    return [script](auto &tool) { return PipedOutcome{pipeline(script, {tool})}; };
  };
  SlowSide readerGoes = side(true, true);
  readerGoes.readerGoesAway = true;
  const struct {
    const char *what;
    Run run;
    Written written;
    bool waits = false; // the program met a full output or an empty input on the way
    std::string text = "";
    std::size_t size = 0;
  } cases[] = {
      {"reader goes away", shell("yes | $TOOL_WRAPPER \"$1\" | head -n 1; exit ${PIPESTATUS[1]}"),
       Text, false, "y\n"},
      {"full disk", shell("yes | $TOOL_WRAPPER \"$1\" >/dev/full; exit ${PIPESTATUS[1]}"), Text},
      {"directory as input", shell("$TOOL_WRAPPER \"$1\" < /"), Text},
      {"closed input", shell("$TOOL_WRAPPER \"$1\" <&-"), Text},
      {"closed output", shell("$TOOL_WRAPPER \"$1\" >&- <<<a"), Text},
      {"files as input and output",
       [](auto &tool) {
         TempFile in(records);
         return PipedOutcome{pipeline("$TOOL_WRAPPER \"$1\" < \"$2\" > \"$2.out\"; cat \"$2.out\"",
                                      {tool, in.path()})};
       },
       All},
      {"blocking input fed slowly", fedSlowly(side(false, false)), All, true},
      {"non-blocking input fed slowly", fedSlowly(side(false, true)), All, true},
      {"input turned non-blocking by a sharer", fedSlowly(side(false, false, true)), All, true},
      {"blocking output read slowly", readSlowly(side(false, false)), All, true},
      {"non-blocking output read slowly", readSlowly(side(false, true)), All, true},
      {"output turned non-blocking by a sharer", readSlowly(side(false, false, true)), All, true},
      {"socket as input", fedSlowly(side(true, false)), All},
      {"non-blocking socket as input", fedSlowly(side(true, true)), All},
      {"socket as output", readSlowly(side(true, false)), All},
      {"non-blocking socket as output", readSlowly(side(true, true)), All},
      {"non-blocking socket whose reader goes away", readSlowly(readerGoes), SomePrefix},
      // Another user's pipe cannot be opened again: the shared description is made blocking
      // for the run. As root, the program runs as a user with no rights, from a copy that user
      // can reach wherever the build is.
      {"another user's non-blocking pipe as input",
       [](auto &tool) {
         TempFile copy("");
         const std::string program = copy.dir() + "/tool";
         std::filesystem::copy_file(tool, program);
         chmod(copy.dir().c_str(), 0755);
         SlowSide how = side(false, true);
         how.setup.asNobody = geteuid() == 0;
         return runFedSlowly({program}, records, how);
       },
       All, true},
      {"file-size limit",
       [](auto &tool) {
         ChildSetup setup;
         setup.fileSizeLimit = 10000;
         setup.outputToFile = true;
         return PipedOutcome{runTool({tool}, records, true, setup)};
       },
       Prefix, false, "", 10000},
      {"read error in the middle", [](auto &tool) { return failingTheThirdRead(tool); },
       SomePrefix},
  };
  for (const char *tool : {PICKFIRST_PATH, PICKSECOND_PATH}) {
    const std::string full = runTool({tool}, records).out;
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(tool) + ": " + c.what);
      const PipedOutcome run = c.run(tool);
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
      EXPECT_EQ(run.got.status, exited(0));
      EXPECT_TRUE(run.flagsKept);
      if (c.waits) {
        EXPECT_GT(run.waits, 0) << "the slow side was never met";
      }
    }
  }
}

// A socket cannot be opened again, so there the selectors change the shared flags for the run;
// whatever signal ends them, the flags are back as they were.
TEST(LinePick, PutsTheFlagsBackWhenEndedBySignal) {
  const struct {
    const char *what;
    int signal;
    bool ignoreHangup = false; // started with SIGHUP ignored: it stays ignored, input ends
  } cases[] = {
      {"SIGHUP", SIGHUP},       {"SIGINT", SIGINT},
      {"SIGQUIT", SIGQUIT},     {"SIGTERM", SIGTERM},
      {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2},
      {"SIGALRM", SIGALRM},     {"SIGPROF", SIGPROF},
      {"SIGVTALRM", SIGVTALRM}, {"SIGXCPU", SIGXCPU},
      {"SIGPOLL", SIGPOLL},     {"SIGRTMIN", SIGRTMIN},
      {"SIGRTMAX", SIGRTMAX},   {"SIGHUP, ignored from the start", SIGHUP, true},
  };
  for (const char *tool : {PICKFIRST_PATH, PICKSECOND_PATH}) {
    for (const auto &c : cases) {
      if (std::getenv("TOOL_WRAPPER") && c.signal >= SIGRTMIN) {
        std::cout << "skipped under valgrind or qemu-user, which keep real-time signals for "
                     "themselves: "
                  << c.what << "\n";
        continue;
      }
      for (const bool onOutput : {false, true}) {
        SCOPED_TRACE(std::string(tool) + ": " + c.what + (onOutput ? ", output" : ", input"));
        SlowSide how = side(true, true);
        how.signal = c.signal;
        how.setup.ignoreHangup = c.ignoreHangup;
        how.endInputAfterSignal = c.ignoreHangup;
        const PipedOutcome run =
            onOutput ? runReadSlowly({tool}, records, how) : runFedSlowly({tool}, "", how);
        EXPECT_EQ(run.got.status, c.ignoreHangup ? exited(0) : killedBy(c.signal));
        EXPECT_TRUE(run.flagsKept);
        // qemu-user reports a signal that dumps core itself.
        if (!(underEmulator() && c.signal == SIGQUIT)) {
          EXPECT_EQ(run.got.err, "");
        }
      }
    }
  }
}

TEST(LinePick, SleepsWhileTheOutputIsFull) {
  for (const char *tool : {PICKFIRST_PATH, PICKSECOND_PATH}) {
    SCOPED_TRACE(tool);
    EXPECT_TRUE(sleepsThroughAFullOutput({tool}, records));
  }
}

TEST(LinePick, TakesTheOutputOfFilter) {
  TempFile text("# drill\r\nquestion 1.\r\nanswer 1, \xCE\x94.\r\n\r\n\r\n"
                "question 2.\r\nanswer 2.\r\n\r\n");
  const std::string script = "$TOOL_WRAPPER \"$1\" \"$2\" | $TOOL_WRAPPER \"$3\"";
  const Outcome first = pipeline(script, {FILTER_PATH, text.path(), PICKFIRST_PATH});
  EXPECT_EQ(first.out, "question 1\r\nquestion 2\r\n");
  EXPECT_EQ(first.status, exited(0));
  const Outcome second = pipeline(script, {FILTER_PATH, text.path(), PICKSECOND_PATH});
  EXPECT_EQ(second.out, "answer 1 triangle \r\nanswer 2\r\n");
  EXPECT_EQ(second.status, exited(0));
}

} // namespace
