// pickfirst, picksecond: copy every third record of standard input to standard output.
// A record is what one fgets into the 1000-byte buffer returns: a line with its line feed,
// or a 999-byte piece of a longer one. KEPT_POSITION (0 or 1) is set by the build.
#include <csignal>
#include <cstdint>
#include <cstdio>

#ifndef KEPT_POSITION
#error "KEPT_POSITION must be defined by the build"
#endif

int main() {
  // A reader that goes away ends the job through a failed write, not through a signal.
  std::signal(SIGPIPE, SIG_IGN);

  char record[1000];
  std::int32_t position = 0;
  while (std::fgets(record, sizeof record, stdin)) {
    // fputs stops at the first NUL, which is where the kept bytes end.
    if (position == KEPT_POSITION && std::fputs(record, stdout) == EOF)
      return 0; // nobody can read what is left
    position = (position + 1) % 3;
  }
  return 0;
}
