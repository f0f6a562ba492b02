// SPDX-License-Identifier: ISC
#include "spell.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>

namespace {

struct SignRule {
  unsigned char lead;
  unsigned char second;
  std::string_view word;
};

// A rule fires on its second byte when the input byte just before it is the rule's lead
// byte. A lead byte is never written, whether or not its rule completes.
constexpr SignRule signRules[] = {
    {0xCE, 0x94, "triangle "}, // U+0394 capital delta
    {0xC2, 0xB0, " degrees"},  // U+00B0 degree sign
    {0xE2, 0x88, "angle"},     // U+2200..U+223F, the angle sign U+2220 among them
};

// Each byte the rules name is named once. Then the order in which the rules are tested never
// decides anything, and a second byte needs a look only right after its lead: only a comma, a
// full stop or a lead byte can start a rule.
constexpr bool eachByteNamedOnce = [] {
  std::array<int, 256> named{};
  ++named[','];
  ++named['.'];
  for (const SignRule &rule : signRules) {
    ++named[rule.lead];
    ++named[rule.second];
  }
  return std::all_of(named.begin(), named.end(), [](int times) { return times <= 1; });
}();
static_assert(eachByteNamedOnce, "a byte with two roles needs the rules tested in order");

// What a byte starts. Dropped and Kept are also how far the byte moves the output on; a lead
// byte is LeadOfRule plus its rule's place in the table.
enum Role : std::uint8_t { Dropped = 0, Kept = 1, LeadOfRule = 2 };

constexpr std::array<std::uint8_t, 256> roles = [] {
  std::array<std::uint8_t, 256> table;
  table.fill(Kept);
  table[','] = Dropped;
  table['.'] = Dropped;
  for (std::size_t r = 0; r < std::size(signRules); ++r)
    table[signRules[r].lead] = std::uint8_t(LeadOfRule + r);
  return table;
}();

constexpr std::size_t longestWord = [] {
  std::size_t longest = 0;
  for (const SignRule &rule : signRules)
    longest = std::max(longest, rule.word.size());
  return longest;
}();

// The words padded to one size, so that each is copied with a few fixed moves.
struct PaddedWord {
  char bytes[longestWord];
  std::size_t size;
};

constexpr std::array<PaddedWord, std::size(signRules)> paddedWords = [] {
  std::array<PaddedWord, std::size(signRules)> words{};
  for (std::size_t r = 0; r < std::size(signRules); ++r) {
    const std::string_view word = signRules[r].word;
    word.copy(words[r].bytes, word.size());
    words[r].size = word.size();
  }
  return words;
}();

} // namespace

void spellLine(std::string_view line, std::ostream &out) {
  // The spelled bytes are gathered here and handed to the stream a block at a time: a call
  // into the stream for each run and word would cost more than the rules themselves.
  char gathered[spellGatherBytes];
  // No input byte writes more than one padded word, so a whole piece always fits.
  static_assert(spellPieceBytes * longestWord <= spellGatherBytes);
  std::streambuf &buffer = *out.rdbuf();

  const auto *from = reinterpret_cast<const unsigned char *>(line.data());
  const auto *const lineEnd = from + line.size();
  while (from < lineEnd) {
    const auto *const pieceEnd = from + std::min<std::size_t>(lineEnd - from, spellPieceBytes);
    char *to = gathered;
    while (from < pieceEnd) {
      const unsigned char b = *from++;
      *to = static_cast<char>(b);
      const std::uint8_t role = roles[b];
      if (role <= Kept) {
        // Kept or dropped without a branch: commas come too often to guess.
        to += role;
        continue;
      }
      // A lead byte is never written. The byte after it completes its rule only when it is
      // the rule's second byte, which then needs no test of its own.
      const std::size_t rule = role - LeadOfRule;
      if (from < lineEnd && *from == signRules[rule].second) {
        // Whole padded words are copied: a few fixed moves. The padding is overwritten.
        std::memcpy(to, paddedWords[rule].bytes, longestWord);
        to += paddedWords[rule].size;
        ++from;
      }
    }
    // What the buffer could not take is lost with the output: after a failed write the
    // buffer takes nothing more, and filter ends at the line's end.
    buffer.sputn(gathered, to - gathered);
  }
}
