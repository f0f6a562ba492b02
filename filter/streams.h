// SPDX-License-Identifier: ISC
// The streams filter reads its file through and writes its output through, and the sizes
// of their blocks. The tests place signs and line ends across the blocks' edges, so they
// take the sizes from here, and write through the output stream as filter does.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <streambuf>
#include <unistd.h>

inline constexpr std::size_t readBlockBytes = 1 << 18;
// A line of up to this size goes out in one write, as filter(1) says: whole in a file that
// others append to as well.
inline constexpr std::size_t writeBlockBytes = 1 << 16;

// A non-blocking descriptor that is not ready is waited for; its flags belong to every
// process that shares it, so they stay as they are. A poll that fails is no failure of the
// descriptor: the read or write is tried again (where poll always fails, a busy wait). Out
// of line, to keep the rare wait off the path every line takes (bench/run's instructions per
// written line show that path).
[[gnu::noinline]] inline void waitUntilReady(int fd, short events) {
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

  // A piece that the room left cannot take follows what the block holds; one that not even
  // an empty block can take goes out as it is.
  std::streamsize xsputn(const char *bytes, std::streamsize size) override {
    if (size > epptr() - pptr()) {
      if (sync() != 0)
        return 0;
      if (size > epptr() - pptr())
        return writeAll(bytes, std::size_t(size)) ? size : 0;
    }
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
