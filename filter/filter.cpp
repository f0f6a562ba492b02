// SPDX-License-Identifier: ISC
// filter: write a cleaned copy of a text file to standard output. Comment lines are left
// out, a run of lone carriage returns is written once, and every other line is spelled by
// spellLine, ended with a line feed and flushed at once, for the reader down the pipe.
#include "spell.h"
#include "streams.h"

#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <istream>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A name for standard input is standard input: descriptor 0 as it is, read on from where it
// stands. Opened again, it would fail for another user's pipe, a socket or a system without
// /proc, and wait for ever on a FIFO whose writer has gone.
int openInput(const char *path) {
  for (const char *standardInput : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"})
    if (std::strcmp(path, standardInput) == 0)
      return STDIN_FILENO;
  return open(path, O_RDONLY | O_CLOEXEC);
}

// Whether standard output is the input file itself: filter would read what it writes.
bool writesIntoItsInput(int fd) {
  struct stat input, output;
  return fstat(fd, &input) == 0 && fstat(STDOUT_FILENO, &output) == 0 && S_ISREG(input.st_mode) &&
         input.st_dev == output.st_dev && input.st_ino == output.st_ino;
}

} // namespace

int main(int argc, char *argv[]) {
  if (argc < 2)
    return 0;

  // A reader that goes away, or a file-size limit, ends the job through a failed write, not
  // through a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // Where memory is too short even for the C++ runtime's reserve of exceptions, a line that
  // does not fit cannot be told by one: it ends the output there all the same, as every
  // line before it is already written, quietly and with status 0.
  std::set_terminate([] { _exit(0); });

  const int fd = openInput(argv[1]);
  if (fd < 0 || writesIntoItsInput(fd))
    return 0;
  static FileReader reader(fd);
  static OutputWriter writer(STDOUT_FILENO);
  std::istream file(&reader);
  std::ostream out(&writer);

  // The blank-run rule only asks whether the last written line was a lone carriage
  // return, so that is all that is kept of it: no copy of each line.
  bool lastWrittenIsLoneCR = false;
  // A line that does not fit in memory fails getline as a read error does: reading stops.
  std::string line;
  while (std::getline(file, line, '\n') && !reader.failed()) {
    if (!line.empty() && line[0] == '#')
      continue;
    const bool loneCR = line == "\r";
    if (loneCR && lastWrittenIsLoneCR)
      continue;

    // spellLine writes into the stream's buffer, and so does the line end: one layer for
    // both, without the stream's per-call checks.
    spellLine(line, out);
    if (writer.sputc('\n') == EOF || writer.pubsync() != 0)
      return 0; // nobody can read what is left
    lastWrittenIsLoneCR = loneCR;
  }
  close(fd);
  return 0;
}
