// SPDX-License-Identifier: ISC
// pickfirst, picksecond: copy every third record of standard input to standard output.
// A record is what one fgets into the 1000-byte buffer returns: a line with its line feed,
// or a 999-byte piece of a longer one. KEPT_POSITION (0 or 1) is set by the build.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#ifndef KEPT_POSITION
#error "KEPT_POSITION must be defined by the build"
#endif

namespace {

// stdio takes a non-blocking descriptor's "try again" for an error: fgets ends early, part of
// a record in hand, and a failed write drops what was buffered. So for the run, a
// non-blocking standard input or output is made blocking, as a shell does with its own
// input, and its flags, which other processes share, are put back before the process ends.
volatile std::sig_atomic_t inputFlags = -1;
volatile std::sig_atomic_t outputFlags = -1;

// The flags of a non-blocking descriptor, or -1 for one that blocks already.
int nonBlockingFlags(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) ? flags : -1;
}

void restoreFlags() {
  if (inputFlags >= 0)
    fcntl(STDIN_FILENO, F_SETFL, inputFlags);
  if (outputFlags >= 0)
    fcntl(STDOUT_FILENO, F_SETFL, outputFlags);
}

const int ending[] = {SIGHUP, SIGINT, SIGTERM};

// Interrupted, the program still leaves the flags as it found them, then ends by the signal.
void restoreAndDie(int signal) {
  restoreFlags();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// The last of the output goes out while the descriptor is still blocking.
int finish() {
  std::fflush(stdout);
  restoreFlags();
  return 0;
}

} // namespace

int main() {
  // A reader that goes away, or a file-size limit, ends the job through a failed write, not
  // through a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // Kept before they change, so that a signal in between still finds them. A signal the
  // program was started to ignore stays ignored.
  inputFlags = nonBlockingFlags(STDIN_FILENO);
  outputFlags = nonBlockingFlags(STDOUT_FILENO);
  if (inputFlags >= 0 || outputFlags >= 0)
    for (const int signal : ending)
      if (struct sigaction was; sigaction(signal, nullptr, &was) == 0 && was.sa_handler != SIG_IGN)
        std::signal(signal, restoreAndDie);
  if (inputFlags >= 0)
    fcntl(STDIN_FILENO, F_SETFL, inputFlags & ~O_NONBLOCK);
  if (outputFlags >= 0)
    fcntl(STDOUT_FILENO, F_SETFL, outputFlags & ~O_NONBLOCK);

  char record[1000];
  std::int32_t position = 0;
  while (std::fgets(record, sizeof record, stdin)) {
    // fputs stops at the first NUL, which is where the kept bytes end.
    if (position == KEPT_POSITION && std::fputs(record, stdout) == EOF)
      return finish(); // nobody can read what is left
    position = (position + 1) % 3;
  }
  return finish();
}
