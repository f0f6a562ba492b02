// libFuzzer target for spellLine. It checks properties that hold for every line, so that a
// fault shows up without the rules being written out a second time.
#include "spell.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// Every byte some rule looks at, and those of them that are never written.
constexpr std::string_view looked(",.\xCE\xC2\xE2\x94\xB0\x88");
constexpr std::string_view neverWritten(",.\xCE\xC2\xE2");

std::string spelled(std::string_view line) {
  std::ostringstream out;
  spellLine(line, out);
  return out.str();
}

void check(bool property) {
  if (!property)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char *>(data), size);
  const std::string out = spelled(line);

  check(out.find_first_of(neverWritten) == std::string::npos);
  check(out.size() <= 9 * size);
  if (line.find_first_of(looked) == std::string_view::npos)
    check(out == line);

  // Cutting the line just before a byte no rule looks at changes nothing.
  if (size > 0) {
    const std::size_t cut = line.find_first_not_of(looked, data[0] % size);
    if (cut != std::string_view::npos)
      check(spelled(line.substr(0, cut)) + spelled(line.substr(cut)) == out);
  }
  return 0;
}
