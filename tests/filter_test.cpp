// SPDX-License-Identifier: ISC
#include "streams.h"
#include "tool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using namespace std::string_literals;

Outcome filterFile(const std::string &bytes) {
  TempFile file(bytes);
  return runTool({FILTER_PATH, file.path()});
}

struct Case {
  const char *what;
  std::string input;
  std::string output;
};

// A byte before a letter is written in octal, which a hex escape would run on into.
TEST(Filter, AppliesTheLineRules) {
  const Case cases[] = {
      {"empty file", "", ""},
      {"no final line feed", "abc", "abc\n"},
      {"final line feed", "abc\n", "abc\n"},
      {"comment line", "#note\nx\n", "x\n"},
      {"lone hash", "#\n#", ""},
      {"hash after a blank or tab", " #note\n\t#note\n", " #note\n\t#note\n"},
      {"hash after a byte-order mark", "\xEF\xBB\xBF#x\n", "\xEF\xBB\xBF#x\n"},
      {"run of lone carriage returns", "\r\n\r\n\r\n", "\r\n"},
      {"comment inside the run", "\r\n#c\r\n\r\n", "\r\n"},
      {"run without a final line feed", "\r\n\r", "\r\n"},
      {"runs broken by written lines", "a\r\n\r\nb\r\n\r\n", "a\r\n\r\nb\r\n\r\n"},
      {"lone carriage return first", "\r\nx\n\r\n", "\r\nx\n\r\n"},
      {"blank and carriage return", " \r\n \r\n", " \r\n \r\n"},
      {"two carriage returns", "\r\r\n\r\r\n", "\r\r\n\r\r\n"},
      {"empty lines are kept", "a\n\n\nb", "a\n\n\nb\n"},
      {"punctuation line", ",.\n\r\n\r\n", "\n\r\n"},
      {"CRLF text", "x, y.\r\n# c\r\n\xCE\x94\r\n", "x y\r\ntriangle \r\n"},
      {"no sign across a line end", "\xCE\n\x94\n", "\n\x94\n"},
      {"file ends in a lead byte", "ab\xC2", "ab\n"},
      {"NUL bytes", "a\0b\n\0\n"s, "a\0b\n\0\n"s},
      {"geometry", "# exercise 1\n\316\224ABC: \342\210\240A = 35.5\302\260, ok.\n",
       "triangle ABC: angle\240A = 355 degrees ok\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome got = filterFile(c.input);
    EXPECT_TRUE(wrote(got, c.output));
  }
}

TEST(Filter, TakesAnyByteValue) {
  std::string input, line2;
  for (int b = 0; b < 256; ++b)
    input += char(b);
  // The line feed splits the bytes into two lines; the second holds every byte the rules drop.
  for (int b = 11; b < 256; ++b)
    if (b != ',' && b != '.' && b != 0xCE && b != 0xC2 && b != 0xE2)
      line2 += char(b);
  const Outcome got = filterFile(input);
  EXPECT_EQ(got.out, input.substr(0, 11) + line2 + "\n");
  EXPECT_EQ(got.status, exited(0));
}

TEST(Filter, WritesAVeryLongLineWhole) {
  const std::string run(32 << 20, 'x');
  const Outcome got = filterFile(run + "." + run + "\n" + run);
  EXPECT_TRUE(got.out == run + run + "\n" + run + "\n");
  EXPECT_EQ(got.status, exited(0));
}

// Standard input has lines of its own, which none of these may read.
// The output stream takes a piece of any size: after what it holds, in order, and never
// past its block, whose neighbour in memory stays as it was.
TEST(Filter, WritesAPieceOfAnySizeThroughItsOutputStream) {
  const std::size_t held = 10; // what the block holds before the piece
  const std::size_t room = writeBlockBytes - held;
  for (const std::size_t size : {std::size_t(0), room, room + 1, writeBlockBytes,
                                 writeBlockBytes + 1, 3 * writeBlockBytes + 5}) {
    SCOPED_TRACE("a piece of " + std::to_string(size) + " bytes");
    TempFile file("");
    const int fd = open(file.path().c_str(), O_WRONLY | O_CLOEXEC);
    struct Guarded {
      explicit Guarded(int fd) : writer(fd) {}
      OutputWriter writer;
      char after[4 * writeBlockBytes] = {};
    };
    const auto guarded = std::make_unique<Guarded>(fd);
    std::string piece(size, 'p');
    for (std::size_t at = 0; at < size; ++at)
      piece[at] = char('a' + at % 26);
    const std::string before(held, 'h'), behind = "behind";
    EXPECT_EQ(guarded->writer.sputn(before.data(), std::streamsize(held)), std::streamsize(held));
    EXPECT_EQ(guarded->writer.sputn(piece.data(), std::streamsize(size)), std::streamsize(size));
    EXPECT_EQ(guarded->writer.sputn(behind.data(), 6), 6);
    EXPECT_EQ(guarded->writer.pubsync(), 0);
    close(fd);
    EXPECT_TRUE(readFile(file.path()) == before + piece + behind);
    EXPECT_TRUE(std::all_of(std::begin(guarded->after), std::end(guarded->after), [](char byte) {
      return byte == 0;
    })) << "written past the block";
  }
}

TEST(Filter, WritesNothingWithoutAReadableFile) {
  TempFile file("kept\n");
  const struct {
    const char *what;
    std::vector<std::string> argv;
  } cases[] = {
      {"no argument", {FILTER_PATH}},
      {"missing file", {FILTER_PATH, file.path() + ".missing"}},
      {"empty path", {FILTER_PATH, ""}},
      {"directory", {FILTER_PATH, "/"}},
      {"/dev, the start of /dev/stdin", {FILTER_PATH, "/dev"}},
      {"/dev/std, the start of /dev/stdin", {FILTER_PATH, "/dev/std"}},
      {"/dev/null", {FILTER_PATH, "/dev/null"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome got = runTool(c.argv, "standard input\n");
    EXPECT_TRUE(wrote(got, ""));
  }
}

TEST(Filter, IgnoresExtraArguments) {
  TempFile file("a,\n");
  const Outcome got = runTool({FILTER_PATH, file.path(), "/", "--help"});
  EXPECT_TRUE(wrote(got, "a\n"));
}

TEST(Filter, WritesNothingForAnUnreadableFile) {
  // Root reads every file, so as root the program runs as a user with no rights, from a copy
  // that user can reach wherever the build is.
  TempFile file("secret\n");
  const std::string program = copyForNobody(FILTER_PATH, file);
  ChildSetup setup;
  setup.asNobody = geteuid() == 0;
  // Readable, the same run writes the file: the mode alone makes the difference.
  for (const auto &[mode, output] : {std::pair{0644, "secret\n"}, std::pair{0, ""}}) {
    SCOPED_TRACE(mode);
    chmod(file.path().c_str(), mode);
    const Outcome got = runTool({program, file.path()}, {}, setup);
    EXPECT_TRUE(wrote(got, output));
  }
}

// Starts filter on path with standard output into a pipe; returns its pid and the read end.
std::pair<int, int> startIntoPipe(const std::string &path, int err) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  const DevNull in(O_RDONLY);
  const int pid = spawnTool({FILTER_PATH, path}, in.fd(), pipeFds[1], err);
  close(pipeFds[1]);
  return {pid, pipeFds[0]};
}

// Reads what is there within a few seconds: one line, if filter passes it on at once.
std::string readSoon(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, 10000) != 1)
    return "";
  char buffer[256];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, std::size_t(n)) : "";
}

TEST(Filter, SpellsAcrossTheEdgesOfItsBlocks) {
  const std::string readEdge(readBlockBytes - 1, 'r'), writeEdge(writeBlockBytes - 4, 'w');
  const std::string block(writeBlockBytes, 'b'), twoBlocks(2 * writeBlockBytes + 5, 'b');
  const Case cases[] = {
      {"sign split by the first read", readEdge + "\xCE\x94\n", readEdge + "triangle \n"},
      {"0xFF first in the first read", "\xFF\xFF,\n\xFF", "\xFF\xFF\n\xFF\n"},
      {"0xFF first in the second read", readEdge + "\n\xFF\n", readEdge + "\n\xFF\n"},
      {"line feed last in the first read", readEdge + "\n\xC2\xB0\n", readEdge + "\n degrees\n"},
      {"comment first in the second read", readEdge + "\n#c\nz", readEdge + "\nz\n"},
      {"lone carriage returns around the read edge",
       std::string(readBlockBytes - 2, 'r') + "\n\r\n\r\n",
       std::string(readBlockBytes - 2, 'r') + "\n\r\n"},
      {"word across the write block", writeEdge + "\xCE\x94\n", writeEdge + "triangle \n"},
      {"line feed after a full block", block + "\n", block + "\n"},
      {"line feed that fills the block", block.substr(1) + "\n", block.substr(1) + "\n"},
      {"line of blocks, then a word", twoBlocks + "\xC2\xB0", twoBlocks + " degrees\n"},
      {"dense deltas", repeated("\xCE\x94", 30000) + "\n", repeated("triangle ", 30000) + "\n"},
      {"dense degree signs", repeated("\xC2\xB0", 30000), repeated(" degrees", 30000) + "\n"},
      {"dense angles", repeated("\xE2\x88\xA0", 30000) + "\n", repeated("angle\xA0", 30000) + "\n"},
      {"dense mixture", repeated("\xCE\x94,\xC2\xB0.\xE2\x88", 20000) + "\n",
       repeated("triangle  degreesangle", 20000) + "\n"},
      // Started one byte in, the signs straddle the edges of spellLine's pieces: the fullest
      // piece there is.
      {"dense deltas at an odd offset", std::string("x") + repeated("\xCE\x94", 30000) + "\n",
       std::string("x") + repeated("triangle ", 30000) + "\n"},
      {"dense degree signs at an odd offset", std::string("x") + repeated("\xC2\xB0", 30000),
       std::string("x") + repeated(" degrees", 30000) + "\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome got = filterFile(c.input);
    EXPECT_TRUE(wrote(got, c.output));
  }
}

// What filter writes for manyLines.
const std::string manyLinesFiltered = [] {
  std::string text;
  for (int i = 0; i < 40000; ++i)
    text += "triangle " + std::to_string(i) + " 15 degrees\r\n\r\n";
  return text;
}();

// A name for standard input is standard input as it is, never opened again: another user's
// pipe, a pipe with no /proc to open it again by and a socket are all read. Pipes and sockets
// named /dev/stdin, slow, are in slow_test.cpp with the other tools.
struct NamedInput {
  const char *what;
  const char *path;
  SlowSide how;
  bool asNobody = false; // run as the user with no rights, from a copy that user can reach
};

const SlowSide otherUsers{.nonBlocking = true, .setup = {.asNobody = true}},
    noProc{.sharerTurnsNonBlocking = true, .setup = {.withoutProc = true}};

const NamedInput namedInputs[] = {
    {"another user's pipe", "/dev/stdin", otherUsers, true},
    {"another user's pipe as /dev/fd/0", "/dev/fd/0", otherUsers, true},
    {"no /proc", "/dev/stdin", noProc},
    {"no /proc, /proc/self/fd/0", "/proc/self/fd/0", noProc},
    {"non-blocking socket as /dev/fd/0", "/dev/fd/0",
     SlowSide{.socket = true, .nonBlocking = true}},
    {"socket as /proc/self/fd/0", "/proc/self/fd/0", SlowSide{.socket = true}},
};

class ReadsStandardInput : public testing::TestWithParam<std::size_t> {};

TEST_P(ReadsStandardInput, NamedAsAFile) {
  const NamedInput &c = namedInputs[GetParam()];
  if (const char *skip = skipWithoutProc(c.how.setup))
    GTEST_SKIP() << skip;
  SlowSide how = c.how;
  // Root reads every pipe; as anyone else, the run is as that user already.
  how.setup.asNobody = c.asNobody && geteuid() == 0;
  TempFile folder("");
  const std::string program = c.asNobody ? copyForNobody(FILTER_PATH, folder) : FILTER_PATH;
  const std::string text = manyLines.substr(0, 20000);
  const PipedOutcome run = runFedSlowly({program, c.path}, text, how);
  EXPECT_TRUE(wrote(run.got, filterFile(text).out));
  EXPECT_TRUE(run.flagsKept);
}

INSTANTIATE_TEST_SUITE_P(Filter, ReadsStandardInput,
                         testing::Range(std::size_t(0), std::size(namedInputs)),
                         [](const auto &info) { return rowName(namedInputs[info.param].what); });

// A file named as standard input is read on from where its descriptor stands, and a FIFO's
// bytes after its writer has gone; a socket of another name is no file, and standard input
// is not read in its place.
TEST(Filter, ReadsAFileOrAFIFOOnStandardInputFromWhereItStands) {
  TempFile file("first, line\nsecond, line\n");
  const std::string fifoScript = "d=$(mktemp -d) && mkfifo \"$d/f\" && exec 3<>\"$d/f\" && "
                                 "printf 'a, b\\n' >\"$d/f\" && exec 4<\"$d/f\" 3>&- && "
                                 "rm -r \"$d\" && $TOOL_WRAPPER \"$1\" \"$2\" <&4";
  for (const char *path : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}) {
    SCOPED_TRACE(path);
    const Outcome rest = pipeline("{ read -r _; $TOOL_WRAPPER \"$1\" \"$2\"; } < \"$3\"",
                                  {FILTER_PATH, path, file.path()});
    EXPECT_TRUE(wrote(rest, "second line\n"));
    const Outcome fifo = pipeline(fifoScript, {FILTER_PATH, path});
    EXPECT_TRUE(wrote(fifo, "a b\n"));
  }
  TempFile dir("");
  const std::string socketPath = dir.dir() + "/socket";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  const int bound = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  const Outcome other = runTool({FILTER_PATH, socketPath}, "standard input\n");
  close(bound);
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(other.status, exited(0));
}

TEST(Filter, StopsAtAFileSizeLimit) {
  TempFile file(manyLines);
  ChildSetup setup;
  setup.fileSizeLimit = 100000;
  setup.outputToFile = true;
  const Outcome got = runTool({FILTER_PATH, file.path()}, {}, setup);
  EXPECT_TRUE(wrote(got, manyLinesFiltered.substr(0, 100000)));
}

TEST(Filter, StopsAtAReadErrorAfterTheWholeLinesBeforeIt) {
  const std::size_t lineEnd = manyLines.find('\n', 1000) + 1;
  const std::size_t secondRead = readBlockBytes + 500;
  const struct {
    const char *what;
    std::size_t readable;
  } cases[] = {
      {"first read fails", 0},
      {"in the middle of a line", lineEnd - 3},
      {"right after a line feed", lineEnd},
      {"in the second read", secondRead},
  };
  TempFile file(manyLines);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // What the whole lines before the error give, filtered alone.
    const std::string before =
        c.readable ? manyLines.substr(0, manyLines.rfind('\n', c.readable - 1) + 1) : "";
    const Outcome expected = filterFile(before);
    ChildSetup setup;
    setup.env = withFaults({"FAULT_READ_AFTER=" + std::to_string(c.readable)});
    const Outcome got = runTool({FILTER_PATH, file.path()}, {}, setup);
    EXPECT_TRUE(wrote(got, expected.out));
  }
}

TEST(Filter, NeverWritesAByteTwice) {
  const std::string longLine(3 * writeBlockBytes, 'x');
  const struct {
    const char *what;
    std::string input;
    std::string setting;
    std::size_t written; // how much of the full output comes out
  } cases[] = {
      {"write fails part-way through a line", manyLines, "FAULT_WRITE_AFTER=1000", 1000},
      {"write fails at once", manyLines, "FAULT_WRITE_AFTER=0", 0},
      {"write fails inside a line longer than the block", longLine + "\n" + manyLines,
       "FAULT_WRITE_AFTER=" + std::to_string(writeBlockBytes + 7), writeBlockBytes + 7},
      {"short and interrupted writes", manyLines, "FAULT_WRITE_SHORT=7", std::string::npos},
      {"short writes of a long line", longLine + "\n" + manyLines, "FAULT_WRITE_SHORT=4093",
       std::string::npos},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file(c.input);
    const std::string full = filterFile(c.input).out;
    ChildSetup setup;
    setup.env = withFaults({c.setting});
    const Outcome got = runTool({FILTER_PATH, file.path()}, {}, setup);
    EXPECT_TRUE(wrote(got, full.substr(0, c.written)));
  }
}

TEST(Filter, TakesShortAndInterruptedReads) {
  TempFile file(manyLines);
  ChildSetup setup;
  setup.env = withFaults({"FAULT_READ_SHORT=4093"});
  const Outcome got = runTool({FILTER_PATH, file.path()}, {}, setup);
  EXPECT_TRUE(wrote(got, manyLinesFiltered));
}

TEST(Filter, WritesAFileOfMoreThan2GiBBack) {
  if (sizeof(void *) == 8)
    GTEST_SKIP() << "a 64-bit build has 64-bit file offsets whatever it asks for; the 32-bit "
                    "builds run this";
  if (std::getenv("TOOL_WRAPPER"))
    GTEST_SKIP() << "2 GiB take too long under valgrind or an emulator";
  // Lines of 1 MiB of NUL bytes, a short text line first and last: filter writes the file
  // back as it is. Sparse, it takes a few MiB of disk.
  TempFile file("");
  const std::string first = "first line\n", last = "last line\n";
  constexpr off_t lineBytes = 1 << 20, lines = 2049;
  const off_t size = off_t(first.size()) + lines * lineBytes + off_t(last.size());
  const int fd = open(file.path().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_EQ(pwrite(fd, first.data(), first.size(), 0), ssize_t(first.size()));
  for (off_t line = 1; line <= lines; ++line)
    ASSERT_EQ(pwrite(fd, "\n", 1, off_t(first.size()) + line * lineBytes - 1), 1);
  ASSERT_EQ(pwrite(fd, last.data(), last.size(), size - off_t(last.size())), ssize_t(last.size()));
  close(fd);

  const DevNull err;
  auto [pid, out] = startIntoPipe(file.path(), err.fd());
  const int in = open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> got(1 << 20), expected(1 << 20);
  off_t through = 0, firstDifference = -1;
  for (ssize_t n; (n = read(out, got.data(), got.size())) > 0; through += n) {
    if (firstDifference < 0 && (pread(in, expected.data(), std::size_t(n), through) != n ||
                                std::memcmp(got.data(), expected.data(), std::size_t(n)) != 0))
      firstDifference = through;
  }
  close(in);
  close(out);
  EXPECT_EQ(waitTool(pid), exited(0));
  EXPECT_EQ(through, size);
  EXPECT_EQ(firstDifference, -1);
}

TEST(Filter, StopsAtALineThatDoesNotFitInMemory) {
  if (const std::string skip = skipUnderMemoryLimit("address space"); !skip.empty())
    GTEST_SKIP() << skip;
  TempFile file("a,\n" + std::string(100 << 20, 'x') + "\nb\n");
  ChildSetup setup;
  setup.memoryLimit = 64 << 20;
  const Outcome got = runTool({FILTER_PATH, file.path()}, {}, setup);
  EXPECT_TRUE(wrote(got, "a\n"));
}

// Under a data limit of 468 to 544 KiB the C++ runtime has no reserve left for the exception
// of a line that does not fit; the output still ends there, quietly, with status 0. A limit
// under which the program cannot start at all tells nothing, and is passed over.
TEST(Filter, StopsAtALineThatDoesNotFitWithNoMemoryForAnException) {
  if (const std::string skip = skipUnderMemoryLimit("data space"); !skip.empty())
    GTEST_SKIP() << skip;
  TempFile file("a,\n" + std::string(1 << 20, 'x') + "\nb\n");
  int rows = 0;
  for (const long kib : {468L, 500L, 544L}) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    ChildSetup setup;
    setup.dataLimit = kib << 10;
    if (!startsUnder({FILTER_PATH, "/dev/null"}, setup))
      continue;
    EXPECT_TRUE(wrote(runTool({FILTER_PATH, file.path()}, {}, setup), "a\n"));
    ++rows;
  }
  if (rows == 0)
    GTEST_SKIP() << "this build cannot start under any of the limits";
}

TEST(Filter, PassesEachLineOnBeforeTheNextArrives) {
  TempFile dir("");
  const std::string fifo = dir.dir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const DevNull err;
  auto [pid, out] = startIntoPipe(fifo, err.fd());
  // filter waits in its open for a writer, asleep; the writer comes only then. An open that
  // fails with ENXIO came before filter's open, as it can while valgrind starts: tried again.
  int writer = -1;
  while (writer < 0 && waitUntilAsleep(pid))
    writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0) << "filter did not wait for a writer";
  fcntl(writer, F_SETFL, O_WRONLY);
  EXPECT_EQ(write(writer, "one,\n", 5), 5);
  EXPECT_EQ(readSoon(out), "one\n");
  EXPECT_EQ(write(writer, "#skip\ntwo.\n", 11), 11);
  EXPECT_EQ(readSoon(out), "two\n");
  close(writer);
  EXPECT_EQ(readSoon(out), "");
  close(out);
  EXPECT_EQ(waitTool(pid), exited(0));
}

TEST(Filter, ReadsAFileOpenedOnTheClosedStandardInput) {
  // Started with standard input closed, filter gets descriptor 0 for its file.
  TempFile file("a,\nb.\n");
  const Outcome got = pipeline("$TOOL_WRAPPER \"$1\" \"$2\" <&-", {FILTER_PATH, file.path()});
  EXPECT_TRUE(wrote(got, "a\nb\n"));
}

TEST(Filter, WritesNothingIntoItsOwnInput) {
  const std::string text = "a, b.\n\xCE\x94\n";
  // The file named, or given as standard input and named so.
  for (const char *redirect :
       {"\"$2\" >> \"$2\"", "\"$2\" 1<> \"$2\"", "/dev/stdin < \"$2\" >> \"$2\""}) {
    SCOPED_TRACE(redirect);
    TempFile file(text);
    // Reading what it appends would go on until the disk is full: the limit stops a fault soon.
    ChildSetup setup;
    setup.fileSizeLimit = 1 << 20;
    const Outcome got = pipeline(std::string("$TOOL_WRAPPER \"$1\" ") + redirect,
                                 {FILTER_PATH, file.path()}, setup);
    EXPECT_TRUE(wrote(got, ""));
    EXPECT_TRUE(readFile(file.path()) == text) << readFile(file.path()).size() << " bytes";
  }
  // Standard input and output one socket: a stream, not a file that could be read back.
  int both[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, both), 0);
  const DevNull err;
  const int pid = spawnTool({FILTER_PATH, "/dev/stdin"}, both[1], both[1], err.fd());
  close(both[1]);
  EXPECT_EQ(write(both[0], text.data(), text.size()), ssize_t(text.size()));
  shutdown(both[0], SHUT_WR);
  const timeval bound{runBoundSeconds(), 0}; // a filter that never ends fails the read
  setsockopt(both[0], SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  std::string fromSocket;
  char piece[256];
  for (ssize_t n; (n = read(both[0], piece, sizeof piece)) > 0;)
    fromSocket.append(piece, std::size_t(n));
  close(both[0]);
  EXPECT_EQ(waitTool(pid), exited(0));
  EXPECT_EQ(fromSocket, "a b\ntriangle \n");
  // Another file as output is written as ever.
  TempFile in(text), out("");
  const Outcome got =
      pipeline("$TOOL_WRAPPER \"$1\" \"$2\" >> \"$3\"", {FILTER_PATH, in.path(), out.path()});
  EXPECT_EQ(got.status, exited(0));
  EXPECT_EQ(readFile(out.path()), "a b\ntriangle \n");
}

// Also a file with the same inode number on another file system: two fresh tmpfs mounts,
// each file the first of its mount, in a mount namespace of the run's own.
TEST(Filter, WritesIntoAFileOfTheSameInodeOnAnotherMount) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounts need root";
  TempFile mounts("");
  const Outcome twin = pipeline(
      "unshare -m --propagation unchanged sh -c 'mount --make-rprivate / 2>/dev/null || exit 4; "
      "cd \"$2\" && mkdir a b && mount -t tmpfs a a && "
      "mount -t tmpfs b b && printf \"x, y.\\n\" > a/f && : > b/f && "
      "[ \"$(stat -c %i a/f)\" = \"$(stat -c %i b/f)\" ] || exit 3; "
      "$TOOL_WRAPPER \"$1\" a/f >> b/f; cat b/f' sh \"$1\" \"$2\"",
      {FILTER_PATH, mounts.dir()});
  // The mounts are kept from the machine's by making / private first; in a chroot / is no
  // mount point, and nothing is mounted.
  if (twin.status == exited(4))
    GTEST_SKIP() << "/ is no mount point here (a chroot), so no mount can be kept apart";
  EXPECT_TRUE(wrote(twin, "x y\n"));
}

// Two filters appending long lines to one file at once, each through a description of its own
// opened with O_APPEND (">>" from two shells): each line of up to 64 KiB goes out in one write,
// which the kernel puts whole at the end, so no line of one comes between the pieces of a line
// of the other. Both are fed in turns only once both wait for input: they run at the same time.
TEST(Filter, AppendsEachLineWholeBesideAnotherFilter) {
  constexpr int writers = 2, linesEach = 400;
  // Lines of 1 KiB to 60 KiB in a jumbled order of sizes, each of bytes of its own.
  std::vector<std::string> inputs(writers);
  std::unordered_map<std::string, int> unseen; // every line written, with its writer
  for (int writer = 0; writer < writers; ++writer) {
    for (int line = 0; line < linesEach; ++line) {
      const std::size_t size =
          1024 + std::size_t(line * 263 % linesEach) * (59 * 1024) / (linesEach - 1);
      std::string text = "writer " + std::to_string(writer) + " line " + std::to_string(line) + ":";
      for (std::size_t at = text.size(); at < size; ++at)
        text += char('a' + (at * std::size_t(2 * writer + 1) + std::size_t(line)) % 26);
      inputs[writer] += text + "\n";
      unseen.emplace(std::move(text), writer);
    }
  }

  TempFile out("");
  const DevNull err;
  int feeds[writers], pids[writers];
  for (int writer = 0; writer < writers; ++writer) {
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    fcntl(input[1], F_SETPIPE_SZ, 1 << 20); // a good part of the input ahead of the reader
    fcntl(input[1], F_SETFL, O_NONBLOCK);
    const int appending = open(out.path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(appending, 0);
    pids[writer] = spawnTool({FILTER_PATH, "/dev/stdin"}, input[0], appending, err.fd());
    close(input[0]);
    close(appending);
    feeds[writer] = input[1];
  }
  for (const int pid : pids)
    EXPECT_TRUE(waitUntilAsleep(pid)) << "a filter did not wait for its input";
  std::string_view left[writers] = {inputs[0], inputs[1]};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(runBoundSeconds());
  while ((feeds[0] >= 0 || feeds[1] >= 0) && std::chrono::steady_clock::now() < deadline) {
    pollfd room[writers];
    for (int writer = 0; writer < writers; ++writer)
      room[writer] = {feeds[writer], POLLOUT, 0};
    poll(room, writers, 1000);
    for (int writer = 0; writer < writers; ++writer) {
      if (feeds[writer] < 0 || !(room[writer].revents & (POLLOUT | POLLERR)))
        continue;
      const ssize_t n = write(feeds[writer], left[writer].data(), left[writer].size());
      if (n > 0)
        left[writer].remove_prefix(std::size_t(n));
      if (left[writer].empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        close(feeds[writer]);
        feeds[writer] = -1;
      }
    }
  }
  for (int writer = 0; writer < writers; ++writer) {
    if (feeds[writer] >= 0)
      close(feeds[writer]);
    EXPECT_TRUE(left[writer].empty()) << "writer " << writer << " took not all its input";
    EXPECT_EQ(waitTool(pids[writer]), exited(0));
  }

  const std::string file = readFile(out.path());
  std::size_t lines = 0, broken = 0, switches = 0;
  std::string firstBroken;
  int lastWriter = -1;
  for (std::size_t at = 0; at < file.size(); ++lines) {
    const std::size_t end = std::min(file.find('\n', at), file.size());
    const auto found = unseen.find(file.substr(at, end - at));
    if (found == unseen.end()) {
      if (broken++ == 0)
        firstBroken = file.substr(at, 40);
    } else {
      switches += lastWriter >= 0 && found->second != lastWriter;
      lastWriter = found->second;
      unseen.erase(found);
    }
    at = end + 1;
  }
  EXPECT_EQ(broken, 0u) << "lines not as written, of " << lines << ", the first begins "
                        << testing::PrintToString(firstBroken);
  EXPECT_TRUE(unseen.empty()) << unseen.size() << " lines written are not in the file whole";
  EXPECT_GT(switches, 1u) << "the two filters did not write at the same time";
}

} // namespace
