// SPDX-License-Identifier: ISC
// filter: write a cleaned copy of a text file to standard output. Comment lines are left
// out, a run of lone carriage returns is written once, and every other line is spelled by
// spellLine, ended with a line feed and flushed at once, for the reader down the pipe.
#include "blocks.h"
#include "spell.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <istream>
#include <ostream>
#include <poll.h>
#include <streambuf>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A non-blocking descriptor that is not ready is waited for; its flags belong to every
// process that shares it, so they stay as they are. A poll that fails is no failure of the
// descriptor: the read or write is tried again (where poll always fails, a busy wait). Out
// of line, to keep the rare wait off the path every line takes (bench/run's instructions per
// written line show that path).
[[gnu::noinline]] void waitUntilReady(int fd, short events) {
  pollfd ready{fd, events, 0};
  poll(&ready, 1, -1);
}

// Input through read(2), which returns what is there: a line from a named pipe comes through
// as soon as it is complete, whatever the standard library's file stream would wait for.
class FileReader : public std::streambuf {
public:
  explicit FileReader(int fd) : fd_(fd) {}
  // Whether a read failed: the line it cut short is no line of the file.
  bool failed() const {
    return failed_;
  }

protected:
  int_type underflow() override {
    ssize_t got;
    while ((got = read(fd_, block_, sizeof block_)) < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        waitUntilReady(fd_, POLLIN); // a non-blocking socket on standard input
      else if (errno != EINTR)
        break;
    }
    if (got <= 0) {
      failed_ = got < 0;
      return traits_type::eof();
    }
    setg(block_, block_, block_ + got);
    return traits_type::to_int_type(*gptr());
  }

private:
  int fd_;
  bool failed_ = false;
  char block_[readBlockBytes];
};

// Output through write(2): a line that fits the block goes out in one write when it is
// flushed. A byte is never sent twice, and after the first write that fails none is sent at
// all, so what the reader got is always the start of the output.
class OutputWriter : public std::streambuf {
public:
  explicit OutputWriter(int fd) : fd_(fd) {
    setp(block_, block_ + sizeof block_);
  }

protected:
  int_type overflow(int_type c) override {
    if (sync() != 0)
      return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }

  // spellLine hands over at most what it gathers, which an empty block always holds.
  std::streamsize xsputn(const char *bytes, std::streamsize size) override {
    static_assert(spellGatherBytes <= writeBlockBytes);
    if (size > epptr() - pptr() && sync() != 0)
      return 0;
    std::memcpy(pptr(), bytes, std::size_t(size));
    pbump(int(size));
    return size;
  }

  // Inlined into the line loop, where it runs once a line: a call there costs every line
  // (bench/run's instructions per written line, with and without the attribute, tell).
  [[gnu::always_inline]] int sync() override {
    const bool written = writeAll(pbase(), std::size_t(pptr() - pbase()));
    setp(block_, block_ + sizeof block_);
    return written ? 0 : -1;
  }

private:
  bool writeAll(const char *bytes, std::size_t size) {
    while (size > 0 && !failed_) {
      const ssize_t done = write(fd_, bytes, size);
      if (done >= 0) {
        bytes += done;
        size -= std::size_t(done);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        waitUntilReady(fd_, POLLOUT);
      } else if (errno != EINTR) {
        failed_ = true; // EPIPE, ENOSPC, EFBIG, EIO, EBADF: nobody will read the rest
      }
    }
    return !failed_;
  }

  int fd_;
  bool failed_ = false;
  char block_[writeBlockBytes];
};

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
