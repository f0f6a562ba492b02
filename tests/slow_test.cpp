// SPDX-License-Identifier: ISC
// The slow sides every tool meets, one table for all three: a standard input that is empty
// until more comes, or a standard output that is full until it is read, as a pipe or a socket,
// blocking, non-blocking, or made non-blocking mid-run by another process that shares it, and
// with the wait itself failing once. Each tool waits: it writes every byte, says nothing,
// exits 0, and leaves the shared flags alone.
#include "tool.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace {

struct Kind {
  const char *what;
  SlowSide how;
};

const Kind kinds[] = {
    {"blocking pipe", {}},
    {"non-blocking pipe", {.nonBlocking = true}},
    {"pipe turned non-blocking by a sharer", {.sharerTurnsNonBlocking = true}},
    {"socket", {.socket = true}},
    {"non-blocking socket", {.socket = true, .nonBlocking = true}},
    {"socket turned non-blocking by a sharer", {.socket = true, .sharerTurnsNonBlocking = true}},
    // A poll that fails is no failure of the descriptor: the tool tries again.
    {"non-blocking socket and a poll that fails",
     {.socket = true, .nonBlocking = true, .setup = {.env = withFaults({"FAULT_POLL_FAILS=1"})}}},
};

enum class Side { Input, Output };

class SlowSideOf : public testing::TestWithParam<std::tuple<const char *, Side, std::size_t>> {};

TEST_P(SlowSideOf, IsWaitedFor) {
  const auto [tool, side, kind] = GetParam();
  const SlowSide &how = kinds[kind].how;
  const bool isFilter = tool == std::string(FILTER_PATH);
  PipedOutcome run;
  std::string expected;
  if (isFilter) {
    // Input fed slowly as standard input named as a file, output read slowly from a file.
    const std::string text = side == Side::Input ? manyLines.substr(0, 20000) : manyLines;
    TempFile file(text);
    expected = runTool({FILTER_PATH, file.path()}).out;
    run = side == Side::Input ? runFedSlowly({FILTER_PATH, "/dev/stdin"}, text, how)
                              : runReadSlowly({FILTER_PATH, file.path()}, {}, how);
  } else {
    expected = runTool({tool}, records).out;
    run = side == Side::Input ? runFedSlowly({tool}, records, how)
                              : runReadSlowly({tool}, records, how);
  }
  EXPECT_TRUE(wrote(run.got, expected));
  EXPECT_TRUE(run.flagsKept) << "the shared flags changed";
  EXPECT_GT(run.waits, 0) << "the program never met the slow side";
}

INSTANTIATE_TEST_SUITE_P(AllTools, SlowSideOf,
                         testing::Combine(testing::Values(FILTER_PATH, PICKFIRST_PATH,
                                                          PICKSECOND_PATH),
                                          testing::Values(Side::Input, Side::Output),
                                          testing::Range(std::size_t(0), std::size(kinds))),
                         [](const auto &info) {
                           const std::string tool = std::get<0>(info.param);
                           return tool.substr(tool.rfind('/') + 1) +
                                  (std::get<1>(info.param) == Side::Input ? "_input_"
                                                                          : "_output_") +
                                  rowName(kinds[std::get<2>(info.param)].what);
                         });

} // namespace
