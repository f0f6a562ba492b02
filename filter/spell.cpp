#include "spell.h"

#include <algorithm>
#include <array>
#include <cstddef>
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

// What a byte is to the rules. No byte is two of these (building the table fails to compile
// otherwise), so the order in which the rules are tested never decides anything, and one
// look-up per byte says which rule can apply.
enum Role : std::uint8_t { Kept, Dropped, SecondOfRule };

constexpr std::array<std::uint8_t, 256> roles = [] {
  std::array<std::uint8_t, 256> table{};
  const auto claim = [&table](unsigned char b, std::size_t role) {
    if (table[b] != Kept)
      throw "a byte with two roles needs the rules tested in order";
    table[b] = static_cast<std::uint8_t>(role);
  };
  claim(',', Dropped);
  claim('.', Dropped);
  for (std::size_t r = 0; r < std::size(signRules); ++r) {
    claim(signRules[r].lead, Dropped);
    claim(signRules[r].second, SecondOfRule + r);
  }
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
  // into the stream for each run and word would cost more than the rules themselves. No input
  // byte writes more than longestWord bytes, so a piece of this many input bytes always fits.
  static char gathered[1 << 16];
  constexpr std::size_t piece = sizeof gathered / longestWord;
  std::streambuf &buffer = *out.rdbuf();

  // No rule fires at the start of a line; 0 is no lead byte.
  unsigned char previous = 0;
  for (std::size_t start = 0; start < line.size(); start += piece) {
    char *to = gathered;
    for (const char c : line.substr(start, piece)) {
      const auto b = static_cast<unsigned char>(c);
      const std::uint8_t role = roles[b];
      if (role < SecondOfRule) {
        // Kept or dropped without a branch: commas and lead bytes come too often to guess.
        *to = c;
        to += role == Kept;
      } else {
        // The previous byte is the input's, whatever was written for it.
        const std::size_t rule = role - SecondOfRule;
        if (previous == signRules[rule].lead) {
          // Whole padded words are copied: a few fixed moves. The padding is overwritten.
          std::memcpy(to, paddedWords[rule].bytes, longestWord);
          to += paddedWords[rule].size;
        } else {
          *to++ = c;
        }
      }
      previous = b;
    }
    buffer.sputn(gathered, to - gathered);
  }
}
