#include "tool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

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
  if (geteuid() == 0)
    GTEST_SKIP() << "root reads every file";
  TempFile file("secret\n");
  chmod(file.path().c_str(), 0);
  const Outcome got = runTool({FILTER_PATH, file.path()});
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
}

// Starts filter on path with standard output into a pipe; returns its pid and the read end.
std::pair<int, int> startIntoPipe(const std::string &path, int err) {
  int pipeFds[2];
  EXPECT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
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
