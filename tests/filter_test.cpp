// SPDX-License-Identifier: ISC
#include "blocks.h"
#include "tool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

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
      {"geometry",
       "# exercise 1\n\xCE\x94"s
       "ABC: \xE2\x88\xA0"s
       "A = 35.5\xC2\xB0, ok.\n",
       "triangle ABC: angle\xA0"s
       "A = 355 degrees ok\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome got = filterFile(c.input);
    EXPECT_EQ(got.out, c.output);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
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
  EXPECT_EQ(got.status, 0);
}

TEST(Filter, WritesAVeryLongLineWhole) {
  const std::string run(32 << 20, 'x');
  const Outcome got = filterFile(run + "." + run + "\n" + run);
  EXPECT_TRUE(got.out == run + run + "\n" + run + "\n");
  EXPECT_EQ(got.status, 0);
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
      {"/dev/null", {FILTER_PATH, "/dev/null"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome got = runTool(c.argv);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
  }
}

TEST(Filter, IgnoresExtraArguments) {
  TempFile file("a,\n");
  const Outcome got = runTool({FILTER_PATH, file.path(), "/", "--help"});
  EXPECT_EQ(got.out, "a\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
}

TEST(Filter, WritesNothingForAnUnreadableFile) {
  // Root reads every file, so as root the program runs as a user with no rights, from a copy
  // that user can reach wherever the build is.
  TempFile file("secret\n");
  const std::string program = file.dir() + "/filter";
  std::filesystem::copy_file(FILTER_PATH, program);
  chmod(file.dir().c_str(), 0755);
  ChildSetup setup;
  setup.asNobody = geteuid() == 0;
  // Readable, the same run writes the file: the mode alone makes the difference.
  for (const auto &[mode, output] : {std::pair{0644, "secret\n"}, std::pair{0, ""}}) {
    SCOPED_TRACE(mode);
    chmod(file.path().c_str(), mode);
    const Outcome got = runTool({program, file.path()}, {}, true, setup);
    EXPECT_EQ(got.out, output);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
  }
}

// Starts filter on path with standard output into a pipe; returns its pid and the read end.
std::pair<int, int> startIntoPipe(const std::string &path, int err) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int pid = spawnTool({FILTER_PATH, path}, devNull, pipeFds[1], err);
  close(devNull);
  close(pipeFds[1]);
  return {pid, pipeFds[0]};
}

TEST(Filter, StopsQuietlyWhenTheReaderGoesAway) {
  std::string big;
  for (int i = 0; i < 200000; ++i)
    big += "line " + std::to_string(i) + ", and more.\n";
  TempFile file(big), err("");
  const int errFd = open(err.path().c_str(), O_WRONLY | O_CLOEXEC);
  auto [pid, out] = startIntoPipe(file.path(), errFd);
  char some[64];
  EXPECT_GT(read(out, some, sizeof some), 0);
  close(out);
  EXPECT_EQ(waitTool(pid), 0);
  close(errFd);
  EXPECT_EQ(readFile(err.path()), "");
}

TEST(Filter, StopsQuietlyOnAFullDisk) {
  std::string big;
  for (int i = 0; i < 1000; ++i)
    big += "line\n";
  TempFile file(big), err("");
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  const int errFd = open(err.path().c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_EQ(waitTool(spawnTool({FILTER_PATH, file.path()}, devNull, full, errFd)), 0);
  close(devNull);
  close(full);
  close(errFd);
  EXPECT_EQ(readFile(err.path()), "");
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
  const auto times = [](std::size_t n, const std::string &piece) {
    std::string all;
    for (std::size_t i = 0; i < n; ++i)
      all += piece;
    return all;
  };
  const Case cases[] = {
      {"sign split by the first read", readEdge + "\xCE\x94\n", readEdge + "triangle \n"},
      {"line feed last in the first read", readEdge + "\n\xC2\xB0\n", readEdge + "\n degrees\n"},
      {"comment first in the second read", readEdge + "\n#c\nz", readEdge + "\nz\n"},
      {"lone carriage returns around the read edge",
       std::string(readBlockBytes - 2, 'r') + "\n\r\n\r\n",
       std::string(readBlockBytes - 2, 'r') + "\n\r\n"},
      {"word across the write block", writeEdge + "\xCE\x94\n", writeEdge + "triangle \n"},
      {"line feed after a full block", block + "\n", block + "\n"},
      {"line feed that fills the block", block.substr(1) + "\n", block.substr(1) + "\n"},
      {"line of blocks, then a word", twoBlocks + "\xC2\xB0", twoBlocks + " degrees\n"},
      {"dense deltas", times(30000, "\xCE\x94") + "\n", times(30000, "triangle ") + "\n"},
      {"dense degree signs", times(30000, "\xC2\xB0"), times(30000, " degrees") + "\n"},
      {"dense angles", times(30000, "\xE2\x88\xA0") + "\n", times(30000, "angle\xA0") + "\n"},
      {"dense mixture", times(20000, "\xCE\x94,\xC2\xB0.\xE2\x88") + "\n",
       times(20000, "triangle  degreesangle") + "\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome got = filterFile(c.input);
    EXPECT_TRUE(got.out == c.output)
        << got.out.size() << " bytes, " << c.output.size() << " expected";
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
  }
}

// Text of many lines with every rule at work, and what filter writes for it.
const std::string manyLines = [] {
  std::string text;
  for (int i = 0; i < 40000; ++i)
    text += "# note " + std::to_string(i) + "\r\n\xCE\x94" + std::to_string(i) +
            ", 1.5\xC2\xB0\r\n\r\n\r\n";
  return text;
}();
const std::string manyLinesFiltered = [] {
  std::string text;
  for (int i = 0; i < 40000; ++i)
    text += "triangle " + std::to_string(i) + " 15 degrees\r\n\r\n";
  return text;
}();

TEST(Filter, WaitsForANonBlockingOutput) {
  TempFile file(manyLines);
  const PipedOutcome run = runReadSlowly({FILTER_PATH, file.path()}, {}, manyLinesFiltered.size());
  EXPECT_EQ(run.got.status, 0);
  EXPECT_TRUE(run.got.out == manyLinesFiltered)
      << run.got.out.size() << " bytes of " << manyLinesFiltered.size();
  // The flags belong to the open pipe, which others share: they stay as they were.
  EXPECT_TRUE(run.flagsKept);
  EXPECT_EQ(run.got.err, "");
}

TEST(Filter, StopsAtAFileSizeLimit) {
  TempFile file(manyLines);
  ChildSetup setup;
  setup.fileSizeLimit = 100000;
  const Outcome got = runTool({FILTER_PATH, file.path()}, {}, true, setup);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(got.out == manyLinesFiltered.substr(0, 100000)) << got.out.size() << " bytes";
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
    const Outcome got = runTool({FILTER_PATH, file.path()}, {}, true, setup);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    EXPECT_TRUE(got.out == expected.out)
        << got.out.size() << " bytes, " << expected.out.size() << " expected";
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
    const Outcome got = runTool({FILTER_PATH, file.path()}, {}, true, setup);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    EXPECT_TRUE(got.out == full.substr(0, c.written)) << got.out.size() << " bytes";
  }
}

TEST(Filter, StopsAtALineThatDoesNotFitInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime needs more address space than the limit leaves";
#endif
  if (std::getenv("TOOL_WRAPPER"))
    GTEST_SKIP() << "valgrind needs more address space than the limit leaves";
  TempFile file("a,\n" + std::string(100 << 20, 'x') + "\nb\n");
  ChildSetup setup;
  setup.memoryLimit = 64 << 20;
  const Outcome got = runTool({FILTER_PATH, file.path()}, {}, true, setup);
  EXPECT_EQ(got.out, "a\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
}

TEST(Filter, PassesEachLineOnBeforeTheNextArrives) {
  TempFile dir("");
  const std::string fifo = dir.path() + ".fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int errFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  auto [pid, out] = startIntoPipe(fifo, errFd);
  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);

  ASSERT_EQ(write(writer, "one,\n", 5), 5);
  EXPECT_EQ(readSoon(out), "one\n");
  ASSERT_EQ(write(writer, "#skip\ntwo.\n", 11), 11);
  EXPECT_EQ(readSoon(out), "two\n");
  close(writer);
  EXPECT_EQ(readSoon(out), "");
  close(out);
  close(errFd);
  EXPECT_EQ(waitTool(pid), 0);
  unlink(fifo.c_str());
}

} // namespace
