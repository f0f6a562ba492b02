#include "spell.h"

#include <array>
#include <cstddef>
#include <ostream>

namespace {

struct SignRule {
  unsigned char lead;
  unsigned char second;
  std::string_view word;
};

// Tested in this order. A rule fires on its second byte when the input byte just before it is
// the rule's lead byte. A lead byte is never written, whether or not its rule completes.
constexpr SignRule signRules[] = {
    {0xCE, 0x94, "triangle "}, // U+0394 capital delta
    {0xC2, 0xB0, " degrees"},  // U+00B0 degree sign
    {0xE2, 0x88, "angle"},     // U+2200..U+223F, the angle sign U+2220 among them
};

constexpr bool isRemoved(unsigned char b) {
  return b == ',' || b == '.';
}

// The bytes some rule looks at. All others are copied through in runs, untouched.
constexpr std::array<bool, 256> looked = [] {
  std::array<bool, 256> table{};
  table[','] = table['.'] = true;
  for (const SignRule &rule : signRules)
    table[rule.lead] = table[rule.second] = true;
  return table;
}();

} // namespace

void spellLine(std::string_view line, std::ostream &out) {
  // Straight to the stream's buffer: a formatted write per run and word would cost more
  // than the rules themselves. Short pieces go in with the inline sputc, long runs whole.
  std::streambuf &buffer = *out.rdbuf();
  const auto put = [&buffer](std::string_view piece) {
    if (piece.size() > 32) {
      buffer.sputn(piece.data(), static_cast<std::streamsize>(piece.size()));
      return;
    }
    for (char c : piece)
      buffer.sputc(c);
  };
  const auto *bytes = reinterpret_cast<const unsigned char *>(line.data());
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const unsigned char b = bytes[i];
    if (!looked[b])
      continue;

    bool kept = true;
    std::string_view written;
    if (isRemoved(b)) {
      kept = false;
    } else {
      for (const SignRule &rule : signRules) {
        // The previous byte is the input's, whatever was written for it.
        if (i > 0 && bytes[i - 1] == rule.lead && b == rule.second) {
          kept = false;
          written = rule.word;
          break;
        }
        if (b == rule.lead) {
          kept = false;
          break;
        }
      }
    }
    if (kept)
      continue;

    put(line.substr(runStart, i - runStart));
    put(written);
    runStart = i + 1;
  }
  put(line.substr(runStart));
}
