// SPDX-License-Identifier: ISC
#include "tool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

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
      {"a record that begins with NUL still counts", "\0\nb\nc\nd\n"s, "d\n", "b\n"},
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
      EXPECT_TRUE(wrote(got, expected));
    }
  }
}

// The tool under strace (and the emulator, if any), its reads traced into log, with more
// options.
Outcome readsTraced(const std::string &tool, const std::string &log,
                    const std::vector<std::string> &options = {}) {
  std::vector<std::string> argv = straceWords("read", log);
  argv.insert(argv.end(), options.begin(), options.end());
  for (const std::string &word : emulated({tool}))
    argv.push_back(word);
  return runTool(argv, records, {.env = {asanTraced}, .underWrapper = false});
}

// The tool under strace, with every read of standard input from the third on failing; the
// calls are logged to log where one is given.
PipedOutcome failingTheThirdRead(const std::string &tool,
                                 const std::string &callLog = "/dev/null") {
  // The reads before main are the loader's; count them on a run without the fault.
  TempFile log("");
  const Outcome counted = readsTraced(tool, log.path());
  if (counted.status != exited(0))
    return {counted}; // the row fails on the status it reports
  const std::string calls = readFile(log.path());
  int before = 0;
  for (std::size_t at = 0; (at = calls.find("read(", at)) != std::string::npos; ++at, ++before)
    if (calls.compare(at, 7, "read(0,") == 0)
      break;
  const std::string when = "when=" + std::to_string(before + 3) + "+";
  return {readsTraced(tool, callLog, {"-e", "inject=read:error=EIO:" + when})};
}

// Every signal that ends a program, sent while it waits on a non-blocking socket that it
// shares: it dies of the signal, and the flags are as they were, for nothing changed them.
// Started as usual, or with SIGHUP ignored, as under nohup: then it stays ignored, and the
// input ends.
enum Start { AsUsual, HangupIgnored };

struct Ender {
  const char *what;
  int signal;
  Start start = AsUsual;
};

const Ender enders[] = {
    {"SIGHUP", SIGHUP},
    {"SIGINT", SIGINT},
    {"SIGQUIT", SIGQUIT},
    {"SIGILL", SIGILL},
    {"SIGTRAP", SIGTRAP},
    {"SIGABRT", SIGABRT},
    {"SIGBUS", SIGBUS},
    {"SIGFPE", SIGFPE},
    {"SIGKILL", SIGKILL},
    {"SIGUSR1", SIGUSR1},
    {"SIGSEGV", SIGSEGV},
    {"SIGUSR2", SIGUSR2},
    {"SIGALRM", SIGALRM},
    {"SIGTERM", SIGTERM},
// MIPS has no SIGSTKFLT.
#ifdef SIGSTKFLT
    {"SIGSTKFLT", SIGSTKFLT},
#endif
    {"SIGXCPU", SIGXCPU},
    {"SIGVTALRM", SIGVTALRM},
    {"SIGPROF", SIGPROF},
    {"SIGPOLL", SIGPOLL},
    {"SIGPWR", SIGPWR},
    {"SIGSYS", SIGSYS},
    {"signal 32", 32},
    {"signal 33", 33},
    {"SIGRTMIN", SIGRTMIN},
    {"SIGRTMAX", SIGRTMAX},
    {"SIGHUP, ignored from the start", SIGHUP, HangupIgnored},
};

class DiesOf : public testing::TestWithParam<std::size_t> {};

TEST_P(DiesOf, ASignalWhileItWaitsAndChangesNoFlag) {
  const Ender &c = enders[GetParam()];
  if (std::getenv("TOOL_WRAPPER") && c.signal >= 32)
    GTEST_SKIP() << "valgrind and qemu-user keep real-time signals for themselves";
#ifdef SIGSTKFLT
  if (std::getenv("TOOL_WRAPPER") && !underEmulator() && c.signal == SIGSTKFLT)
    GTEST_SKIP() << "valgrind does not pass SIGSTKFLT on";
#endif
  for (const char *tool : {PICKFIRST_PATH, PICKSECOND_PATH}) {
    for (const bool onOutput : {false, true}) {
      SCOPED_TRACE(std::string(tool) + (onOutput ? ", output" : ", input"));
      SlowSide how = SlowSide{.socket = true, .nonBlocking = true};
      how.signal = c.signal;
      how.setup.ignoreHangup = c.start == HangupIgnored;
      // The sanitizers' own handlers would report the signal and exit.
      how.setup.env = {asanSignalsPassed};
      how.endInputAfterSignal = c.start == HangupIgnored;
      const PipedOutcome run =
          onOutput ? runReadSlowly({tool}, records, how) : runFedSlowly({tool}, "a\n", how);
      EXPECT_EQ(run.got.status, c.start == HangupIgnored ? exited(0) : killedBy(c.signal));
      EXPECT_TRUE(run.flagsKept);
      // qemu-user reports a signal that dumps core itself.
      if (!underEmulator()) {
        EXPECT_EQ(run.got.err, "");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LinePick, DiesOf, testing::Range(std::size_t(0), std::size(enders)),
                         [](const auto &info) { return rowName(enders[info.param].what); });

// Reads fd until it has given wanted or has nothing more, within the bound on a run.
std::string readUntil(int fd, const std::string &wanted) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(runBoundSeconds());
  while (got.size() < wanted.size() && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    char piece[256];
    if (poll(&ready, 1, 100) == 1) {
      const ssize_t n = read(fd, piece, std::min(sizeof piece, wanted.size() - got.size()));
      if (n <= 0)
        break;
      got.append(piece, std::size_t(n));
    }
  }
  return got;
}

// A terminal: its controlling side and the program's side, or -1 where none can be made (a
// chroot without /dev/pts). Raw, it passes the bytes as written, line feeds not made CRLF;
// else it takes lines as typed, without echo, so that what comes back is the program's alone.
enum class Line { Raw, Typed };
struct Terminal {
  int master = -1;
  int terminal = -1;
  explicit Terminal(Line line) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
      return;
    terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode;
    if (terminal < 0 || tcgetattr(terminal, &mode) != 0)
      return;
    if (line == Line::Raw)
      cfmakeraw(&mode);
    else
      mode.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(terminal, TCSANOW, &mode);
  }
  ~Terminal() {
    close(terminal);
    close(master);
  }
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;
};
constexpr const char *noTerminal = "no terminal can be made here (no /dev/pts)";

// On a terminal each kept line comes out as soon as it is read, whatever the input; the input
// may be a FIFO the program holds for reading and writing, which has no end. The terminal's
// flags, which its other users share, stay as they were.
TEST(LinePick, WritesEachKeptLineAtOnceToATerminal) {
  const struct {
    const char *what;
    bool nonBlocking = false;   // the terminal
    bool fifoReadWrite = false; // input a FIFO opened for reading and writing, else a pipe
  } cases[] = {
      {.what = "terminal"},
      {.what = "non-blocking terminal", .nonBlocking = true},
      {.what = "input a FIFO opened for reading and writing", .fifoReadWrite = true},
  };
  for (const char *tool : {PICKFIRST_PATH, PICKSECOND_PATH}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(tool) + ": " + c.what);
      const Terminal made(Line::Raw);
      if (made.terminal < 0)
        GTEST_SKIP() << noTerminal;
      const int master = made.master, terminal = made.terminal;
      if (c.nonBlocking)
        fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
      const int flags = fcntl(terminal, F_GETFL);

      const bool first = tool == std::string(PICKFIRST_PATH);
      TempFile dir("");
      const std::string fifo = dir.dir() + "/fifo";
      int input[2];
      if (c.fifoReadWrite) {
        // The program alone holds the FIFO, with the first lines in it; a writer comes later.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        input[0] = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_EQ(write(input[0], "a\nb\nc\nd\n", 8), 8);
      } else {
        ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(write(input[1], "a\nb\nc\nd\n", 8), 8);
      }
      const int pid = spawnTool({tool}, input[0], terminal, terminal);
      close(input[0]);
      // The first group of three and the first line of the next, with more input to come.
      EXPECT_EQ(readUntil(master, first ? "a\nd\n" : "b\n"), first ? "a\nd\n" : "b\n");
      EXPECT_EQ(fcntl(terminal, F_GETFL), flags);
      if (c.fifoReadWrite)
        input[1] = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); // fails with no reader
      EXPECT_EQ(write(input[1], "e\nf\ng\n", 6), 6);
      EXPECT_EQ(readUntil(master, first ? "g\n" : "e\n"), first ? "g\n" : "e\n");
      close(input[1]);
      // A FIFO the program holds for writing too never ends; a signal ends the run.
      if (c.fifoReadWrite)
        kill(pid, SIGTERM);
      EXPECT_EQ(waitTool(pid), c.fifoReadWrite ? killedBy(SIGTERM) : exited(0));
      EXPECT_EQ(fcntl(terminal, F_GETFL), flags);
    }
  }
}

// A line longer than a record, with more input to come: the kept 999-byte piece shows before
// the program waits for the next line only where both the input is a terminal and the
// output is line-buffered, as stdio shows what stdout holds before it reads a terminal.
// From a terminal into a pipe the output goes in blocks; from a pipe into a terminal a read
// shows nothing. Where the piece must not show yet, the test waits until the program has
// taken the line and sleeps in its next read; then nothing may have come out.
TEST(LinePick, ShowsAKeptPieceOfALongLineTypedAtATerminal) {
  const struct {
    const char *what;
    bool inputTerminal, outputTerminal;
  } cases[] = {
      {"from a terminal to a terminal", true, true},
      {"from a terminal into a pipe", true, false},
      {"from a pipe into a terminal", false, true},
  };
  for (const char *tool : {PICKFIRST_PATH, PICKSECOND_PATH}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(tool) + ": " + c.what);
      const Terminal made(Line::Typed);
      if (made.terminal < 0)
        GTEST_SKIP() << noTerminal;
      int pipeEnds[2];
      ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
      // Where it reads, where the test writes, and where the program's output is read.
      const int input = c.inputTerminal ? made.terminal : pipeEnds[0];
      const int typing = c.inputTerminal ? made.master : pipeEnds[1];
      const int output = c.outputTerminal ? made.terminal : pipeEnds[1];
      const int shown = c.outputTerminal ? made.master : pipeEnds[0];
      const int pid = spawnTool({tool}, input, output, made.terminal);
      // Three records, the kept one a piece of 999 bytes without a line feed.
      const std::string line = std::string(2500, 'x') + "\n";
      EXPECT_EQ(write(typing, line.data(), line.size()), ssize_t(line.size()));
      if (c.inputTerminal && c.outputTerminal) {
        EXPECT_EQ(readUntil(shown, x999), x999);
      } else {
        int left = 1; // bytes of the line not yet taken
        while (ioctl(input, FIONREAD, &left) == 0 && left > 0 && waitUntilAsleep(pid)) {
        }
        EXPECT_EQ(left, 0) << "the line was not taken";
        EXPECT_TRUE(waitUntilAsleep(pid));
        pollfd ready{shown, POLLIN, 0};
        EXPECT_EQ(poll(&ready, 1, 0), 0) << "the piece came out before the input's end";
      }
      // The end of input, as ctrl-D types it, or the pipe's writer gone.
      if (c.inputTerminal) {
        EXPECT_EQ(write(made.master, "\x04", 1), 1);
      }
      close(pipeEnds[1]);
      if (!(c.inputTerminal && c.outputTerminal)) {
        EXPECT_EQ(readUntil(shown, x999), x999);
      }
      EXPECT_EQ(waitTool(pid), exited(0));
      close(pipeEnds[0]);
    }
  }
}

// The records a selector keeps, each as one piece, as fgets reads and fputs writes them.
std::vector<std::string> keptRecords(const std::string &input, int kept) {
  std::vector<std::string> pieces;
  int position = 0;
  for (std::size_t at = 0; at < input.size(); position = (position + 1) % 3) {
    const std::size_t lineEnd = input.find('\n', at);
    const std::size_t end =
        std::min({lineEnd == std::string::npos ? input.size() : lineEnd + 1, at + 999});
    if (position == kept)
      pieces.push_back(input.substr(at, end - at));
    at = end;
  }
  return pieces;
}

// The sizes of the writes a run makes to standard output, as strace saw them.
std::vector<std::size_t> writeSizes(const std::string &log) {
  std::vector<std::size_t> sizes;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("write(1, "))
      sizes.push_back(std::stoul(line.substr(line.rfind("= ") + 2)));
  return sizes;
}

// Standard output is buffered as stdbuf(1) asks, and else as stdio buffers it: in blocks of
// the descriptor's own size to a pipe. The writes the program makes show which, and they are
// the writes stdio's own stdout makes of the same records under the same stdbuf.
TEST(LinePick, BuffersItsOutputAsStdbufAsks) {
  if (CROSS_BUILT)
    GTEST_SKIP() << "stdbuf's library is built for this machine, not for the programs";
  // Kept pieces of 999 bytes that end no line, then lines.
  std::string input = "a\nb\nc\n";
  for (int i = 0; i < 6; ++i)
    input += x999;
  input += "y\nz\n" + records.substr(0, 30000);
  const std::size_t block = pipeBlockBytes();
  for (const auto &[tool, kept] : {std::pair{PICKFIRST_PATH, 0}, std::pair{PICKSECOND_PATH, 1}}) {
    const std::vector<std::string> pieces = keptRecords(input, kept);
    std::string all;
    std::vector<std::size_t> eachRecord, eachLine{0};
    for (const std::string &piece : pieces) {
      all += piece;
      eachRecord.push_back(piece.size());
      eachLine.back() += piece.size();
      if (piece.ends_with('\n'))
        eachLine.push_back(0);
    }
    if (eachLine.back() == 0)
      eachLine.pop_back();
    const auto blocksOf = [&](std::size_t size) {
      std::vector<std::size_t> sizes(all.size() / size, size);
      if (all.size() % size)
        sizes.push_back(all.size() % size);
      return sizes;
    };
    const struct {
      const char *what;
      std::vector<std::string> stdbuf;
      std::optional<std::vector<std::size_t>> writes; // none: only as stdio's own
    } cases[] = {
        {"as stdio would", {}, blocksOf(block)},
        {"line by line", {"stdbuf", "-oL"}, eachLine},
        {"unbuffered", {"stdbuf", "-o0"}, eachRecord},
        // Not unbuffered, though its size reads 1 as well: stdio fills the byte and writes it
        // alone before the rest.
        {"in blocks of 1 byte", {"stdbuf", "-o1"}, std::nullopt},
        {"in blocks of 1000 bytes", {"stdbuf", "-o1000"}, blocksOf(1000)},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(tool) + ": " + c.what);
      // The program's writes, and those of the same records through stdio's own stdout.
      std::vector<std::size_t> writes[2];
      const std::vector<std::string> programs[] = {{tool}, {STDIO_PICK_PATH, std::to_string(kept)}};
      for (int run = 0; run < 2; ++run) {
        TempFile log("");
        std::vector<std::string> argv = straceWords("write", log.path());
        argv.insert(argv.end(), c.stdbuf.begin(), c.stdbuf.end());
        argv.insert(argv.end(), programs[run].begin(), programs[run].end());
        const Outcome got = runTool(argv, input, {.env = {asanPreloaded}, .underWrapper = false});
        EXPECT_TRUE(got.out == all) << got.out.size() << " bytes of " << all.size();
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.status, exited(0));
        writes[run] = writeSizes(readFile(log.path()));
      }
      EXPECT_EQ(writes[0], writes[1]) << "the program's writes, then stdio's";
      if (c.writes) {
        EXPECT_EQ(writes[0], *c.writes);
      }
    }
  }
}

// Where memory is too short for a stream of its own (a data limit of 184 to 284 KiB left
// none), the selectors still write every kept record, through plain stdio. A limit under
// which the program cannot start at all (a build with a shared C++ runtime needs more) tells
// nothing, and is passed over.
TEST(LinePick, WritesEveryKeptRecordWithMemoryTooShortForAStream) {
  if (const std::string skip = skipUnderMemoryLimit("data space"); !skip.empty())
    GTEST_SKIP() << skip;
  int rows = 0;
  for (const long kib : {200L, 240L, 284L}) {
    for (const auto &[tool, kept] : {std::pair{PICKFIRST_PATH, 0}, std::pair{PICKSECOND_PATH, 1}}) {
      SCOPED_TRACE(std::string(tool) + " under " + std::to_string(kib) + " KiB");
      ChildSetup setup;
      setup.dataLimit = kib << 10;
      if (!startsUnder({tool}, setup))
        continue;
      std::string expected;
      for (const std::string &piece : keptRecords(records, kept))
        expected += piece;
      EXPECT_TRUE(wrote(runTool({tool}, records, setup), expected));
      ++rows;
    }
  }
  if (rows == 0)
    GTEST_SKIP() << "this build cannot start under any of the limits";
}

// A read error ends the input where it comes, as fgets has it: the kept records before it
// are written, and no part of the record it cut short.
TEST(LinePick, StopsAtAReadErrorAfterTheWholeRecordsBeforeIt) {
  for (const auto &[tool, kept] : {std::pair{PICKFIRST_PATH, 0}, std::pair{PICKSECOND_PATH, 1}}) {
    SCOPED_TRACE(tool);
    TempFile log("");
    const PipedOutcome run = failingTheThirdRead(tool, log.path());
    // What the reads of standard input took before the one that failed.
    std::size_t taken = 0;
    std::istringstream calls(readFile(log.path()));
    for (std::string call; std::getline(calls, call) && call.find("INJECTED") == std::string::npos;)
      if (call.starts_with("read(0,") && call.find(" = -1 ") == std::string::npos)
        taken += std::stoul(call.substr(call.rfind("= ") + 2));
    ASSERT_GT(taken, 0u);
    ASSERT_LT(taken, records.size());
    // The records that end within what was taken.
    std::size_t whole = 0;
    for (std::size_t at = 0; at < taken;) {
      const std::size_t lineEnd = records.find('\n', at);
      const std::size_t end =
          std::min({lineEnd == std::string::npos ? records.size() : lineEnd + 1, at + 999});
      if (end > taken)
        break;
      whole = at = end;
    }
    std::string expected;
    for (const std::string &piece : keptRecords(records.substr(0, whole), kept))
      expected += piece;
    EXPECT_TRUE(wrote(run.got, expected));
  }
}

// The output's blocks are the output's size, whatever the input's: from a /proc file, whose
// blocks are 1 KiB, into a pipe.
TEST(LinePick, WritesInTheOutputsBlocks) {
  if (CROSS_BUILT)
    GTEST_SKIP() << "strace sees the emulator's writes, not the program's";
  const std::size_t block = pipeBlockBytes();
  // The test's own memory map: tens of KiB, read as the program reads it.
  const std::string map = "/proc/" + std::to_string(getpid()) + "/smaps";
  struct stat procStatus;
  ASSERT_EQ(stat(map.c_str(), &procStatus), 0);
  ASSERT_NE(std::size_t(procStatus.st_blksize), block);
  for (const char *tool : {PICKFIRST_PATH, PICKSECOND_PATH}) {
    SCOPED_TRACE(tool);
    TempFile log("");
    std::vector<std::string> words = straceWords("write", log.path());
    words.insert(words.begin(), map);
    words.push_back(tool);
    const Outcome got = pipeline("map=$1; shift; \"$@\" <\"$map\"", words, {.env = {asanTraced}});
    EXPECT_EQ(got.status, exited(0));
    const std::vector<std::size_t> sizes = writeSizes(readFile(log.path()));
    ASSERT_GE(sizes.size(), 2u) << got.out.size() << " bytes";
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
      EXPECT_EQ(sizes[i], block) << "write " << i;
  }
}

// stdbuf's block size holds on a terminal too, where stdio would go line by line.
TEST(LinePick, KeepsTheBlocksStdbufAsksForOnATerminal) {
  if (CROSS_BUILT)
    GTEST_SKIP() << "stdbuf's library is built for this machine, not for the programs";
  const Terminal made(Line::Raw);
  if (made.terminal < 0)
    GTEST_SKIP() << noTerminal;
  const std::string input = records.substr(0, 6000);
  int feed[2];
  ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
  EXPECT_EQ(write(feed[1], input.data(), input.size()), ssize_t(input.size()));
  close(feed[1]);
  TempFile log("");
  std::vector<std::string> argv = straceWords("write", log.path());
  argv.insert(argv.end(), {"stdbuf", "-o1000", PICKFIRST_PATH});
  const int pid = spawnTool(argv, feed[0], made.terminal, made.terminal,
                            {.env = {asanPreloaded}, .underWrapper = false});
  close(feed[0]);
  EXPECT_EQ(waitTool(pid), exited(0));
  std::size_t kept = 0;
  for (const std::string &piece : keptRecords(input, 0))
    kept += piece.size();
  std::vector<std::size_t> blocks(kept / 1000, 1000);
  if (kept % 1000)
    blocks.push_back(kept % 1000);
  EXPECT_EQ(writeSizes(readFile(log.path())), blocks);
}

// A block larger than stdio's own, as stdbuf -oN sets it, run as every run is. One of 64 KiB
// shows a block allocated too small to valgrind (the memcheck stage); one of 1 MiB filled
// whole runs past the heap, which ends the run.
TEST(LinePick, TakesABlockLargerThanStdiosFromStdbuf) {
  for (const auto &[tool, kept] : {std::pair{PICKFIRST_PATH, 0}, std::pair{PICKSECOND_PATH, 1}}) {
    for (const auto &[block, input] :
         {std::pair{65536, records}, std::pair{1 << 20, repeated(records, 12)}}) {
      SCOPED_TRACE(std::string(tool) + ": a block of " + std::to_string(block));
      std::string expected;
      for (const std::string &piece : keptRecords(input, kept))
        expected += piece;
      const Outcome got = runTool(
          {tool}, input, {.env = withFaults({"FAULT_STDOUT_BLOCK=" + std::to_string(block)})});
      EXPECT_TRUE(wrote(got, expected));
    }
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
