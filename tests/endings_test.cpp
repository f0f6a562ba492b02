// SPDX-License-Identifier: ISC
// How every tool ends when its output goes, fails or fills, when its descriptors are closed or
// point the wrong way, and when its reads or writes fail part-way: one table for all three,
// filter reading standard input named /dev/stdin. Each tool writes what the row says, says
// nothing on standard error, exits 0, and leaves the flags it shares as they were.
#include "streams.h"
#include "tool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace std::string_literals;

// How a row runs the tool, given as it reads standard input, on its input.
using Runner =
    std::function<PipedOutcome(const std::vector<std::string> &tool, const std::string &input)>;

// A shell script, with the tool's words as "$@".
Runner shell(std::string script) {
  return [script](auto &tool, auto &) { return PipedOutcome{pipeline(script, tool)}; };
}
// Endless input, yes(1)'s, with the tool's output sent as the words say.
Runner yesInto(const std::string &output) {
  return shell("yes | $TOOL_WRAPPER \"$@\" " + output + "; exit ${PIPESTATUS[1]}");
}
Runner fedSlowly(SlowSide how) {
  return [how](auto &tool, auto &input) { return runFedSlowly(tool, input, how); };
}
Runner readSlowly(SlowSide how) {
  return [how](auto &tool, auto &input) { return runReadSlowly(tool, input, how); };
}
Runner faulty(std::vector<std::string> settings) {
  return [settings](auto &tool, auto &input) {
    return PipedOutcome{runTool(tool, input, {.env = withFaults(settings)})};
  };
}

// Standard input a socket of datagrams as large as the tool's read block (filter's, or the
// selectors' 64 KiB), each of which one read must take whole, or lose its tail; the output
// into a file, so that nothing waits on the test.
PipedOutcome fromDatagrams(const std::vector<std::string> &tool, const std::string &input) {
  const std::size_t size = tool[0] == FILTER_PATH ? readBlockBytes : 1 << 16;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
    return {};
  // Room for one datagram of that size: the kernel doubles what it is asked for.
  const int room = int(size);
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  TempFile out("");
  const int outFd = open(out.path().c_str(), O_WRONLY | O_CLOEXEC);
  const DevNull err;
  const int pid = spawnTool(tool, pair[1], outFd, err.fd());
  close(pair[1]);
  close(outFd);
  // The first line goes alone, so that the last byte of each datagram after it falls on
  // bytes that are written, not on a comment line.
  const std::size_t first = input.find('\n') + 1;
  for (std::size_t at = 0; at < input.size(); at += at == 0 ? first : size) {
    const std::string datagram = input.substr(at, at == 0 ? first : size);
    if (send(pair[0], datagram.data(), datagram.size(), MSG_NOSIGNAL) != ssize_t(datagram.size()))
      break;
  }
  close(pair[0]);
  PipedOutcome run;
  run.got.status = waitTool(pid);
  run.got.out = readFile(out.path());
  return run;
}

const ChildSetup noProc{.withoutProc = true};

// What a row writes: the given text, all of the full output, its first given number of bytes,
// or a start of it, short of all of it.
enum class Written { Text, All, Prefix, SomePrefix };

struct Row {
  const char *what;
  Runner run;
  Written written = Written::All;
  std::string text = "";
  std::size_t size = 0;
  bool waits = false;                // the tool met a full output or an empty input on the way
  const ChildSetup *setup = nullptr; // checked for a reason to skip the row
};

const Row rows[] = {
    {.what = "reader goes away",
     .run = yesInto("| head -n 1"),
     .written = Written::Text,
     .text = "y\n"},
    {.what = "full disk", .run = yesInto(">/dev/full"), .written = Written::Text},
    {.what = "closed output", .run = yesInto(">&-"), .written = Written::Text},
    {.what = "output on the input's descriptor", .run = yesInto(">&0"), .written = Written::Text},
    {.what = "closed input", .run = shell("$TOOL_WRAPPER \"$@\" <&-"), .written = Written::Text},
    {.what = "input on the output's descriptor",
     .run = shell("$TOOL_WRAPPER \"$@\" <&1"),
     .written = Written::Text},
    {.what = "directory as input",
     .run = shell("$TOOL_WRAPPER \"$@\" < /"),
     .written = Written::Text},
    {.what = "files as input and output",
     .run =
         [](auto &tool, auto &input) {
           TempFile in(input);
           std::vector<std::string> args{in.path()};
           args.insert(args.end(), tool.begin(), tool.end());
           return PipedOutcome{pipeline(
               "in=$1; shift; $TOOL_WRAPPER \"$@\" < \"$in\" > \"$in.out\"; cat \"$in.out\"",
               args)};
         }},
    // The pipes and sockets every tool meets, slow, are in slow_test.cpp.
    {.what = "no /proc, input turned non-blocking by a sharer",
     .run = fedSlowly({.sharerTurnsNonBlocking = true, .setup = noProc}),
     .waits = true,
     .setup = &noProc},
    {.what = "no /proc, output turned non-blocking by a sharer",
     .run = readSlowly({.sharerTurnsNonBlocking = true, .setup = noProc}),
     .waits = true,
     .setup = &noProc},
    {.what = "output a FIFO opened for reading and writing",
     .run = fedSlowly({.outputFifoReadWrite = true}),
     .waits = true},
    {.what = "non-blocking socket whose reader goes away",
     .run = readSlowly({.socket = true, .nonBlocking = true, .readerGoesAway = true}),
     .written = Written::SomePrefix},
    {.what = "another user's non-blocking pipe as input",
     .run =
         [](auto &tool, auto &input) {
           TempFile folder("");
           std::vector<std::string> copy = tool;
           copy[0] = copyForNobody(tool[0], folder);
           return runFedSlowly(copy, input,
                               {.nonBlocking = true, .setup = {.asNobody = geteuid() == 0}});
         },
     .waits = true},
    {.what = "file-size limit",
     .run =
         [](auto &tool, auto &input) {
           return PipedOutcome{
               runTool(tool, input, {.fileSizeLimit = 10000, .outputToFile = true})};
         },
     .written = Written::Prefix,
     .size = 10000},
    {.what = "write that fails after part of a block",
     .run = faulty({"FAULT_WRITE_AFTER=5000"}),
     .written = Written::Prefix,
     .size = 5000},
    {.what = "short and interrupted writes", .run = faulty({"FAULT_WRITE_SHORT=7"})},
    {.what = "short and interrupted reads",
     .run = faulty({"FAULT_READ_FD=0", "FAULT_READ_SHORT=7"})},
    {.what = "read error in the middle",
     .run = faulty({"FAULT_READ_FD=0", "FAULT_READ_AFTER=50000"}),
     .written = Written::SomePrefix},
    {.what = "input datagrams of a read block", .run = fromDatagrams},
};

class EndsQuietly : public testing::TestWithParam<std::tuple<const char *, std::size_t>> {};

TEST_P(EndsQuietly, WhenInputOrOutputFails) {
  const auto [path, index] = GetParam();
  const Row &row = rows[index];
  if (const char *skip = row.setup ? skipWithoutProc(*row.setup) : nullptr)
    GTEST_SKIP() << skip;
  const bool isFilter = path == std::string(FILTER_PATH);
  const std::vector<std::string> tool =
      isFilter ? std::vector<std::string>{path, "/dev/stdin"} : std::vector<std::string>{path};
  // Some 300 KB for each: filter's lines, cut at a line end, or the selectors' records.
  const std::string input =
      isFilter ? manyLines.substr(0, manyLines.find('\n', 300000) + 1) : records;
  const std::string full = runTool(tool, input).out;
  const PipedOutcome run = row.run(tool, input);
  switch (row.written) {
  case Written::Text:
    EXPECT_TRUE(wrote(run.got, row.text));
    break;
  case Written::All:
    EXPECT_TRUE(wrote(run.got, full));
    break;
  case Written::Prefix:
    EXPECT_TRUE(wrote(run.got, full.substr(0, row.size)));
    break;
  case Written::SomePrefix:
    EXPECT_TRUE(wrote(run.got, full.substr(0, run.got.out.size())));
    EXPECT_GT(run.got.out.size(), 0u);
    EXPECT_LT(run.got.out.size(), full.size());
    break;
  }
  EXPECT_TRUE(run.flagsKept) << "the shared flags changed";
  if (row.waits) {
    EXPECT_GT(run.waits, 0) << "the tool never met the slow side";
  }
}

INSTANTIATE_TEST_SUITE_P(AllTools, EndsQuietly,
                         testing::Combine(testing::Values(FILTER_PATH, PICKFIRST_PATH,
                                                          PICKSECOND_PATH),
                                          testing::Range(std::size_t(0), std::size(rows))),
                         [](const auto &info) {
                           const std::string path = std::get<0>(info.param);
                           return path.substr(path.rfind('/') + 1) + "_" +
                                  rowName(rows[std::get<1>(info.param)].what);
                         });

} // namespace
