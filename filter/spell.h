#pragma once

#include <iosfwd>
#include <string_view>

// Writes the bytes of one line to out with commas and full stops removed and the
// delta, degree and angle signs written as words. Writes no line end and does not flush.
void spellLine(std::string_view line, std::ostream &out);
