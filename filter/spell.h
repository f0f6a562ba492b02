// SPDX-License-Identifier: ISC
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string_view>

// Writes the bytes of one line to out with commas and full stops removed and the
// delta, degree and angle signs written as words. Writes no line end and does not flush.
void spellLine(std::string_view line, std::ostream &out);

// spellLine spells a line this many input bytes at a time; the tests place signs across the
// edges of these pieces.
inline constexpr std::size_t spellPieceBytes = 1 << 8;
// What spellLine hands the stream's buffer at a time is at most this much: a piece in which
// every byte is written as the longest word.
inline constexpr std::size_t spellGatherBytes = spellPieceBytes * 9;
