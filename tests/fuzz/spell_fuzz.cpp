// SPDX-License-Identifier: ISC
// libFuzzer target for spellLine: what it writes must be, byte for byte, what the eight tests
// of the byte rules give when they are made one after another for each byte, as plainly as
// they can be written. Run it with -max_len well above spellPieceBytes, so that lines cross
// the pieces spellLine works in.
#include "spell.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

namespace {

std::string plainRules(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto b = static_cast<unsigned char>(line[i]);
    const int p = i > 0 ? static_cast<unsigned char>(line[i - 1]) : -1;
    if (b == 0x2C || b == 0x2E)
      continue;
    else if (p == 0xCE && b == 0x94)
      out += "triangle ";
    else if (b == 0xCE)
      continue;
    else if (p == 0xC2 && b == 0xB0)
      out += " degrees";
    else if (b == 0xC2)
      continue;
    else if (p == 0xE2 && b == 0x88)
      out += "angle";
    else if (b == 0xE2)
      continue;
    else
      out += static_cast<char>(b);
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char *>(data), size);
  std::ostringstream out;
  spellLine(line, out);
  if (out.str() != plainRules(line))
    std::abort();
  return 0;
}
