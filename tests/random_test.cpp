// SPDX-License-Identifier: ISC
// Seeded random inputs, weighted toward the bytes the tools care about, run through the three
// programs; the checks are properties that hold for any input, not the rules over again.
#include "tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> splitLines(const std::string &bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
    lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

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

TEST(Random, PropertiesHoldForSeededRandomInputs) {
  const char *roundsSetting = std::getenv("RANDOM_ROUNDS");
  const int rounds = roundsSetting ? std::atoi(roundsSetting) : 300;
  std::mt19937 random(20261221);
  for (int round = 0; round < rounds; ++round) {
    const bool plainLines = round % 2 == 0;
    const std::string input = randomInput(random, plainLines);
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<std::string> lines = splitLines(input);

    TempFile file(input);
    const Outcome filtered = runTool({FILTER_PATH, file.path()});
    EXPECT_EQ(filtered.status, 0);
    EXPECT_EQ(filtered.err, "");
    std::size_t keptLines = 0;
    bool lastKeptIsLoneCR = false;
    for (const std::string &line : lines) {
      if (line.starts_with('#') || (line == "\r" && lastKeptIsLoneCR))
        continue;
      ++keptLines;
      lastKeptIsLoneCR = line == "\r";
    }
    EXPECT_EQ(std::size_t(std::count(filtered.out.begin(), filtered.out.end(), '\n')), keptLines);

    for (const auto &[tool, kept] : {std::pair{PICKFIRST_PATH, 0}, std::pair{PICKSECOND_PATH, 1}}) {
      SCOPED_TRACE(tool);
      const Outcome picked = runTool({tool}, input);
      EXPECT_EQ(picked.status, 0);
      EXPECT_EQ(picked.err, "");
      EXPECT_TRUE(isSubsequence(picked.out, input));
      if (plainLines) {
        std::string expected;
        for (std::size_t i = kept; i < lines.size(); i += 3)
          expected += lines[i] + (i + 1 < lines.size() || input.ends_with('\n') ? "\n" : "");
        EXPECT_EQ(picked.out, expected);
      }
    }
  }
}

} // namespace
