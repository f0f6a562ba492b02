// SPDX-License-Identifier: ISC
// Seeded random inputs, weighted toward the bytes the tools care about, run through the three
// programs. The checks are properties that hold for any input and that a wrong rule breaks;
// none of them says the rules over again.
#include "tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace {

std::string randomInput(std::mt19937 &random, bool plainLines) {
  static const std::string special("\n\r\0#,.\xCE\xC2\xE2\x94\xB0\x88\n\n\r", 15);
  std::string bytes;
  const int pieces = std::uniform_int_distribution(0, 40)(random);
  for (int p = 0; p < pieces; ++p) {
    switch (std::uniform_int_distribution(0, 9)(random)) {
    case 0: // a long line near the selectors' 999-byte bound
      bytes.append(std::uniform_int_distribution(996, 1000)(random), 'x');
      bytes += '\n';
      break;
    case 1:
    case 2:
    case 3:
      bytes += char(std::uniform_int_distribution(0, 255)(random));
      break;
    default:
      bytes += special[std::uniform_int_distribution<std::size_t>(0, special.size() - 1)(random)];
    }
  }
  if (plainLines) {
    std::replace(bytes.begin(), bytes.end(), '\0', 'n');
    std::string shortLines;
    std::size_t lineLength = 0;
    for (char c : bytes) {
      lineLength = c == '\n' ? 0 : lineLength + 1;
      if (lineLength == 999) {
        shortLines += '\n';
        lineLength = 1;
      }
      shortLines += c;
    }
    bytes = shortLines;
  }
  return bytes;
}

// Whether sub can be had by striking bytes out of whole.
bool isSubsequence(const std::string &sub, const std::string &whole) {
  std::size_t at = 0;
  for (char c : sub) {
    at = whole.find(c, at);
    if (at == std::string::npos)
      return false;
    ++at;
  }
  return true;
}

int rounds() {
  const char *setting = std::getenv("RANDOM_ROUNDS");
  return setting ? std::atoi(setting) : 300;
}

// Most inputs are short; every tenth is repeated past filter's 256 KiB read block and 64 KiB
// write block.
std::string roundInput(std::mt19937 &random, int round, bool plainLines) {
  std::string input = randomInput(random, plainLines);
  if (round % 10 == 5 && !input.empty())
    while (input.size() < 300000)
      input += input;
  return input;
}

Outcome filtered(const std::string &input) {
  TempFile file(input);
  return runTool({FILTER_PATH, file.path()});
}

TEST(Random, FilterPropertiesHold) {
  std::mt19937 random(20261222);
  for (int round = 0; round < rounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string a = roundInput(random, round, false);
    const std::string b = randomInput(random, false);
    const Outcome got = filtered(a);
    EXPECT_EQ(got.status, exited(0));
    EXPECT_EQ(got.err, "");
    // What the rules remove never comes out: the words hold none of it.
    EXPECT_EQ(got.out.find_first_of(",.\xCE\xC2\xE2"), std::string::npos);
    EXPECT_TRUE(got.out.empty() || got.out.ends_with('\n'));
    // Without comments and carriage returns every line is written, each ended by a line feed.
    const std::size_t lines =
        std::count(a.begin(), a.end(), '\n') + !(a.empty() || a.ends_with('\n'));
    const std::size_t written = std::count(got.out.begin(), got.out.end(), '\n');
    EXPECT_LE(written, lines);
    if (a.find_first_of("#\r") == std::string::npos) {
      EXPECT_EQ(written, lines);
    }
    // A plain line between two texts cuts them apart: each is filtered as if alone.
    if (!a.empty() && !a.ends_with('\n'))
      a += '\n';
    EXPECT_TRUE(filtered(a + "z\n" + b).out == filtered(a).out + "z\n" + filtered(b).out);
  }
}

std::vector<std::string> splitRecords(const std::string &bytes) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = std::min(bytes.find('\n', start), bytes.size() - 1) + 1;
    lines.push_back(bytes.substr(start, end - start));
    start = end;
  }
  return lines;
}

TEST(Random, SelectorPropertiesHold) {
  std::mt19937 random(20261221);
  for (int round = 0; round < rounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool plainLines = round % 2 == 0;
    const std::string input = roundInput(random, round, plainLines);
    // pickfirst after one more record in front keeps the third of each group.
    const Outcome first = runTool({PICKFIRST_PATH}, input),
                  second = runTool({PICKSECOND_PATH}, input);
    Outcome third = runTool({PICKFIRST_PATH}, "q\n" + input);
    ASSERT_TRUE(third.out.starts_with("q\n"));
    third.out.erase(0, 2);
    for (const Outcome *picked : std::initializer_list<const Outcome *>{&first, &second, &third}) {
      EXPECT_EQ(picked->status, exited(0));
      EXPECT_EQ(picked->err, "");
      EXPECT_TRUE(isSubsequence(picked->out, input));
    }
    // The three positions together give back every byte, as long as no NUL cuts a record.
    if (input.find('\0') == std::string::npos) {
      EXPECT_EQ(first.out.size() + second.out.size() + third.out.size(), input.size());
    }
    // Lines short enough to be one record each come back whole, in order, taken in turn.
    if (plainLines) {
      const std::vector<std::string> picked[] = {splitRecords(first.out), splitRecords(second.out),
                                                 splitRecords(third.out)};
      std::string together;
      for (std::size_t i = 0; i / 3 < picked[i % 3].size(); ++i)
        together += picked[i % 3][i / 3];
      EXPECT_TRUE(together == input) << together.size() << " bytes of " << input.size();
    }
  }
}

} // namespace
