// filter: write a cleaned copy of a text file to standard output. Comment lines are left
// out, a run of lone carriage returns is written once, and every other line is spelled by
// spellLine, ended with a line feed and flushed at once, for the reader down the pipe.
#include "spell.h"

#include <csignal>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char *argv[]) {
  if (argc < 2)
    return 0;

  // A reader that goes away ends the job through a failed write, not through a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios_base::sync_with_stdio(false);

  static char readBuffer[1 << 18];
  std::ifstream file;
  file.rdbuf()->pubsetbuf(readBuffer, sizeof readBuffer);
  file.open(argv[1], std::ios::binary);
  if (!file)
    return 0;

  // The blank-run rule only asks whether the last written line was a lone carriage
  // return, so that is all that is kept of it: no copy of each line.
  bool lastWrittenIsLoneCR = false;
  // Line ends and flushes go straight to the stream's buffer: the ostream calls around them
  // would only check a state that a failed flush already reports.
  std::streambuf &out = *std::cout.rdbuf();
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line[0] == '#')
      continue;
    const bool loneCR = line == "\r";
    if (loneCR && lastWrittenIsLoneCR)
      continue;

    spellLine(line, std::cout);
    if (out.sputc('\n') == EOF || out.pubsync() != 0)
      return 0; // nobody can read what is left
    lastWrittenIsLoneCR = loneCR;
  }
  return 0;
}
