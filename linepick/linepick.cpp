// SPDX-License-Identifier: ISC
// pickfirst, picksecond: copy every third record of standard input to standard output.
// A record is what one fgets into the 1000-byte buffer returns: a line with its line feed,
// or a 999-byte piece of a longer one. KEPT_POSITION (0 or 1) is set by the build.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KEPT_POSITION
#error "KEPT_POSITION must be defined by the build"
#endif

namespace {

// stdio takes a non-blocking descriptor's "try again" for an error: fgets ends early, part of
// a record in hand, and a failed write drops what was buffered. Whether a descriptor blocks
// is a flag of its open file description, which every process sharing the pipe can change at
// any time. So a pipe is opened again through /proc: the new description is the program's
// own, made blocking, and nobody else's flags are touched.
void openOwnDescription(int fd, int access) {
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode))
    return;
  char path[] = "/proc/self/fd/N";
  path[sizeof path - 2] = char('0' + fd);
  // Non-blocking, so that a pipe whose reader has gone cannot hold up the open.
  const int own = open(path, access | O_NONBLOCK | O_CLOEXEC);
  if (own < 0)
    return; // no /proc, or a pipe of another user's: the shared description it is
  if (const int flags = fcntl(own, F_GETFL);
      flags >= 0 && fcntl(own, F_SETFL, flags & ~O_NONBLOCK) == 0)
    dup2(own, fd);
  close(own);
}

// Where no description of its own can be had (a socket, a terminal), a non-blocking
// descriptor is made blocking for the run, and its flags, which other processes share, are
// put back before the process ends, by a signal too. -1: nothing to put back.
volatile std::sig_atomic_t savedFlags[2] = {-1, -1};

void putFlagsBack() {
  for (int fd = STDIN_FILENO; fd <= STDOUT_FILENO; ++fd)
    if (savedFlags[fd] >= 0)
      fcntl(fd, F_SETFL, int(savedFlags[fd]));
}

// Installed to run once: the signal, raised again, then ends the process as it would have.
void putFlagsBackAndDie(int caught) {
  putFlagsBack();
  std::raise(caught);
}

// The signals whose default action ends the process and that can be caught; SIGPIPE and
// SIGXFSZ are ignored by the program itself.
constexpr int endingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

void catchIfNotIgnored(int number) {
  struct sigaction was;
  if (sigaction(number, nullptr, &was) != 0 || was.sa_handler == SIG_IGN)
    return; // a signal the program was started to ignore, as under nohup, stays ignored
  struct sigaction action = {};
  action.sa_handler = putFlagsBackAndDie;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigfillset(&action.sa_mask);
  sigaction(number, &action, nullptr);
}

// A description of its own is blocking already, so this finds only shared ones.
void makeBlockingForTheRun() {
  for (int fd = STDIN_FILENO; fd <= STDOUT_FILENO; ++fd)
    if (const int flags = fcntl(fd, F_GETFL); flags >= 0 && (flags & O_NONBLOCK))
      savedFlags[fd] = flags;
  if (savedFlags[STDIN_FILENO] < 0 && savedFlags[STDOUT_FILENO] < 0)
    return;
  // Caught before the flags change, so that a signal in between still finds them.
  for (const int number : endingSignals)
    catchIfNotIgnored(number);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
    catchIfNotIgnored(number);
  for (int fd = STDIN_FILENO; fd <= STDOUT_FILENO; ++fd)
    if (savedFlags[fd] >= 0)
      fcntl(fd, F_SETFL, savedFlags[fd] & ~O_NONBLOCK);
}

// The last of the output goes out while the descriptor is still blocking.
int finish() {
  std::fflush(stdout);
  putFlagsBack();
  return 0;
}

} // namespace

int main() {
  // A reader that goes away, or a file-size limit, ends the job through a failed write, not
  // through a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  openOwnDescription(STDIN_FILENO, O_RDONLY);
  openOwnDescription(STDOUT_FILENO, O_WRONLY);
  makeBlockingForTheRun(); // what is still shared and non-blocking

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
