// SPDX-License-Identifier: ISC
#include "spell.h"
#include "tool.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

// Gives each call a fresh stream, so the result holds only what spellLine wrote for this one line.
std::string spelled(std::string_view line) {
  std::ostringstream out;
  spellLine(line, out);
  return out.str();
}

// One table row: what labels a failure, line goes in and written must come out. The strings are
// std::string so that a row can hold a NUL, but only with the s suffix: a plain literal would be
// cut at its first NUL.
struct Case {
  const char *what;
  std::string line;
  std::string written;
};

// A byte before a letter is written in octal, which a hex escape would run on into.
TEST(SpellLine, WritesTheBytesTheRulesSay) {
  // Expected bytes follow from pairing a lead with the byte directly after it. In CE CE 94 the
  // first lead is dropped and the second still makes "triangle "; in CE , 94 the comma goes too,
  // yet it has already parted the pair, so 94 stays as a plain byte.
  const Case cases[] = {
      {"empty line", "", ""},
      {"delta", "\xCE\x94", "triangle "},
      {"delta before letters", "\316\224ABC", "triangle ABC"},
      {"degree sign", "90\xC2\xB0", "90 degrees"},
      {"angle sign keeps its third byte", "\342\210\240A", "angle\240A"},
      {"infinity is an angle too", "\xE2\x88\x9E", "angle\x9E"},
      {"commas and full stops", "a,b.", "ab"},
      {"full stop inside a number", "3.5", "35"},
      {"only punctuation", ",.,.", ""},
      {"second byte at the start", "\x94x", "\x94x"},
      {"Latin-1 degree sign", "\xB0", "\xB0"},
      {"line ends in a lead byte", "ab\xCE", "ab"},
      {"every lead byte alone", "\xCE\xC2\xE2", ""},
      {"two leads then a second byte", "\xCE\xCE\x94", "triangle "},
      {"second byte twice", "\xCE\x94\x94", "triangle \x94"},
      {"comma after a sign", "\xCE\x94,", "triangle "},
      {"comma breaks the pair", "\xCE,\x94", "\x94"},
      {"full stop breaks the pair", "\xC2.\xB0", "\xB0"},
      {"small alpha loses its lead", "\xCE\xB1", "\xB1"},
      {"no-break space loses its lead", "\xC2\xA0", "\xA0"},
      {"em dash loses its lead", "\xE2\x80\x94", "\x80\x94"},
      {"second byte after the wrong lead", "\xC2\x94\xCE\xB0\xCE\x88", "\x94\xB0\x88"},
      {"degree sign twice over", "\xC2\xB0\xB0", " degrees\xB0"},
      {"all three signs", "\316\224ABC: \342\210\240B = 60\302\260.",
       "triangle ABC: angle\240B = 60 degrees"},
      {"carriage return, NUL and blanks pass", "a\0 b\t\r"s, "a\0 b\t\r"s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(spelled(c.line), c.written);
  }
}

// A line need not be a string with a NUL after it: nothing past its end is looked at.
TEST(SpellLine, LooksAtNothingPastTheLine) {
  const std::string_view buffer = "ab\xCE\x94";
  // The view stops at the lead byte while 94 lies right behind it in memory; reading on would give
  // "abtriangle ".
  EXPECT_EQ(spelled(buffer.substr(0, 3)), "ab");
  EXPECT_EQ(spelled(std::string_view("\xC2\xB0", 1)), "");
  // Here the lead lies just before the view, so 94 must come out as an ordinary byte.
  EXPECT_EQ(spelled(buffer.substr(3)), "\x94");
}

TEST(SpellLine, LeavesBytesNoRuleLooksAtUnchanged) {
  const std::string looked = ",.\xCE\xC2\xE2\x94\xB0\x88";
  std::string line;
  // The counter is an int because a char could never reach 256. The eight bytes in looked are
  // skipped, leaving 248, with NUL and line feed among them.
  for (int b = 0; b < 256; ++b)
    if (looked.find(char(b)) == std::string::npos)
      line += char(b);
  EXPECT_EQ(spelled(line), line);
  // Doubling the line also sets its last byte, FF, against its first, NUL.
  EXPECT_EQ(spelled(line + line), line + line);
}

TEST(SpellLine, SpellsLinesDenseWithSigns) {
  // Signs grow when spelled: 30000 deltas are 60000 bytes in and 270000 out.
  const Case cases[] = {
      {"deltas", repeated("\xCE\x94", 30000), repeated("triangle ", 30000)},
      {"degree signs", repeated("\xC2\xB0", 30000), repeated(" degrees", 30000)},
      {"angles", repeated("\xE2\x88", 30000), repeated("angle", 30000)},
      {"angle signs", repeated("\xE2\x88\xA0", 30000), repeated("angle\xA0", 30000)},
      {"signs and punctuation", repeated("\xCE\x94,\xC2\xB0.\xE2\x88", 20000),
       repeated("triangle  degreesangle", 20000)},
      {"second bytes alone", repeated("\x94\xB0\x88", 30000), repeated("\x94\xB0\x88", 30000)},
      {"lead bytes alone", repeated("\xCE\xC2\xE2", 30000), ""},
      // One byte in, a piece ends on a lead byte whose sign completes in the next: the most
      // a piece can gather.
      {"deltas at an odd offset", std::string("x") + repeated("\xCE\x94", 30000),
       std::string("x") + repeated("triangle ", 30000)},
      {"degree signs at an odd offset", std::string("x") + repeated("\xC2\xB0", 30000),
       std::string("x") + repeated(" degrees", 30000)},
      {"angles at an odd offset", std::string("x") + repeated("\xE2\x88", 30000),
       std::string("x") + repeated("angle", 30000)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both huge strings; the trace
    // names the row instead.
    EXPECT_TRUE(spelled(c.line) == c.written);
  }
}

// spellLine works through a line in pieces; a sign split between two of them is still a sign.
TEST(SpellLine, SpellsSignsAcrossItsPieces) {
  for (const std::size_t edge : {spellPieceBytes, 2 * spellPieceBytes, 3 * spellPieceBytes}) {
    // With edge - 2 a two-byte sign ends exactly at the edge, with edge - 1 its lead is the last
    // byte of one piece and its second byte the first of the next, and with edge it opens a new
    // piece.
    for (const std::size_t before : {edge - 2, edge - 1, edge}) {
      SCOPED_TRACE(std::to_string(before) + " bytes before the sign");
      const std::string run(before, 'x');
      EXPECT_EQ(spelled(run + "\xCE\x94" + run), run + "triangle " + run);
      EXPECT_EQ(spelled(run + "\xC2\xB0"), run + " degrees");
      EXPECT_EQ(spelled(run + "\xE2\x88\xA0"), run + "angle\xA0");
      // At edge - 1 the lead ends a piece and the comma opens the next, so the broken pair must be
      // noticed across the edge.
      EXPECT_EQ(spelled(run + "\xCE,\x94"), run + "\x94");
      EXPECT_EQ(spelled(run + "\xCE"), run);
    }
  }
}

TEST(SpellLine, KeepsLongRunsWhole) {
  const std::string run(1 << 20, 'x');
  EXPECT_EQ(spelled(run + "\xCE\x94" + run + "," + run), run + "triangle " + run + run);
}

} // namespace
