// SPDX-License-Identifier: ISC
// pickfirst, picksecond: copy every third record of standard input to standard output.
// A record is what one fgets into the 1000-byte buffer returns: a line with its line feed,
// or a 999-byte piece of a longer one. KEPT_POSITION (0 or 1) is set by the build.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KEPT_POSITION
#error "KEPT_POSITION must be defined by the build"
#endif

namespace {

// stdio takes a non-blocking descriptor's "try again" for an error: fgets hands back part of
// a record, and a failed write drops what was buffered. Whether a descriptor blocks is a flag
// of its open file description, which every process sharing it can change at any time, and
// which is theirs as much as ours. So the streams read and write through the functions below,
// which wait for a descriptor that is not ready and change nothing that is shared. A poll
// that fails (ENOMEM, or refused) is no failure of the descriptor: the read or write is
// tried again, and where poll always fails, that is a busy wait.
void waitUntilReady(int fd, short events) {
  pollfd ready{fd, events, 0};
  poll(&ready, 1, -1);
}

// What read(2) returns, but never "try again": 0 at the end, -1 on a failure, which ends the
// input as fgets ends it.
ssize_t readInput(void *, char *buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, size);
    if (got >= 0)
      return got;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      waitUntilReady(STDIN_FILENO, POLLIN);
    else if (errno != EINTR)
      return -1;
  }
}

// All of it, or less on a failure that no wait mends (EPIPE, ENOSPC, EFBIG, EIO, EBADF). stdio
// takes less for a failure and drops the rest of its buffer; after one failure nothing more
// is written, not even at the flush on exit, so the reader has the start of the output and
// no byte twice.
bool outputFailed = false;

ssize_t writeOutput(void *, const char *bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size && !outputFailed) {
    const ssize_t n = write(STDOUT_FILENO, bytes + done, size - done);
    if (n >= 0)
      done += std::size_t(n);
    else if (errno == EAGAIN || errno == EWOULDBLOCK)
      waitUntilReady(STDOUT_FILENO, POLLOUT);
    else if (errno != EINTR)
      outputFailed = true;
  }
  return ssize_t(done);
}

// The input's block: larger than stdio's, which changes no record, so that a datagram of up
// to 64 KiB arrives whole.
char inputBlock[1 << 16];

// The output's block, held here as well as by the stream, which lets go of it after its last
// flush as the process ends; volatile, so that the compiler keeps a pointer it never reads.
char *volatile outputBlock = nullptr;

// Whether stdout is unbuffered. Its size reads 1 then, as it does for a block of one byte
// (stdbuf -o1), which stdio fills as any other: a record's first byte goes out alone, then
// the rest. glibc keeps an unbuffered stream's byte in the stream itself, where no block that
// setvbuf is given can be; elsewhere a size of 1 is taken for unbuffered.
bool unbuffered(FILE *stream) {
#ifdef __GLIBC__
  return __fbufsize(stream) == 1 && stream->_IO_buf_base == stream->_shortbuf;
#else
  return __fbufsize(stream) == 1 && !__flbf(stream);
#endif
}

// Buffered as stdout would have been: as stdbuf(1) set it before main, or else line by line
// to a terminal and in blocks of the descriptor's own size to anything else.
FILE *openOutput() {
  FILE *out = fopencookie(nullptr, "w", {nullptr, writeOutput, nullptr, nullptr});
  if (!out)
    return nullptr;
  int mode = unbuffered(stdout) ? _IONBF : __flbf(stdout) ? _IOLBF : _IOFBF;
  std::size_t size = __fbufsize(stdout); // 0 until stdout has a buffer
  if (size == 0) {
    struct stat status;
    size = fstat(STDOUT_FILENO, &status) == 0 && status.st_blksize > 0 ? status.st_blksize : BUFSIZ;
    if (mode == _IOFBF && isatty(STDOUT_FILENO))
      mode = _IOLBF;
  }
  if (mode != _IONBF)
    outputBlock = static_cast<char *>(std::malloc(size));
  setvbuf(out, outputBlock, mode, size);
  return out;
}

} // namespace

int main() {
  // A reader that goes away, or a file-size limit, ends the job through a failed write, not
  // through a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // The output stream is made stdout, and the input line-buffered where it is a terminal:
  // stdio then shows what a line-buffered stdout holds before it reads the terminal, so that
  // a kept piece of a long line shows before the program waits for more. Where memory is too
  // short for a stream of its own, plain stdio still moves the bytes, only without the waits
  // above.
  if (FILE *out = openOutput())
    stdout = out;
  FILE *in = fopencookie(nullptr, "r", {readInput, nullptr, nullptr, nullptr});
  if (in)
    setvbuf(in, inputBlock, isatty(STDIN_FILENO) ? _IOLBF : _IOFBF, sizeof inputBlock);
  else
    in = stdin;

  char record[1000];
  std::int32_t position = 0;
  while (std::fgets(record, sizeof record, in)) {
    // fputs stops at the first NUL, which is where the kept bytes end.
    if (position == KEPT_POSITION && std::fputs(record, stdout) == EOF)
      return 0; // nobody can read what is left
    position = (position + 1) % 3;
  }
  return 0; // the rest of the output goes out as the process ends
}
