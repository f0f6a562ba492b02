// SPDX-License-Identifier: ISC
// A library the tests load with LD_PRELOAD in front of the C library's read(2), write(2) and
// poll(2):
//   FAULT_READ_FD=D      the read faults below are for descriptor D (by default, for the
//                        descriptors above 2: a file that filter opened)
//   FAULT_READ_AFTER=N   reads deliver N bytes in all, the last one in part, then fail with EIO
//   FAULT_READ_SHORT=K   reads take at most K bytes each, and every other call fails with
//                        EINTR before it reads anything
//   FAULT_WRITE_AFTER=N  writes to standard output take N bytes in all, the last one in part,
//                        then fail with EIO
//   FAULT_WRITE_SHORT=K  writes to standard output take at most K bytes each, and every other
//                        call fails with EINTR before it writes anything
//   FAULT_POLL_FAILS=N   the first N calls of poll fail with ENOMEM, as where memory is short
//   FAULT_STDOUT_BLOCK=N stdout is given a block of N bytes (at most 1 MiB) before main, as
//                        stdbuf -oN gives it, but from a static array that no leak check
//                        counts (stdbuf's library mallocs it, and the C library drops it
//                        at exit)
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

long setting(const char *name) {
  const char *value = std::getenv(name);
  return value ? std::atol(value) : -1;
}

const long readFd = setting("FAULT_READ_FD");
long pollFailures = setting("FAULT_POLL_FAILS");

// The faults of one kind of call: it takes at most shortest bytes, with every other call
// interrupted before it does anything; after bytes in all it fails with EIO.
struct Faults {
  long after;
  long shortest;
  long soFar = 0;
  bool interrupted = false;
};
Faults reads{setting("FAULT_READ_AFTER"), setting("FAULT_READ_SHORT")};
Faults writes{setting("FAULT_WRITE_AFTER"), setting("FAULT_WRITE_SHORT")};

// call(size) as the faults let it go through: call is the system call on its descriptor.
template <typename Call> long faulted(Faults &faults, std::size_t size, Call call) {
  if (faults.shortest > 0) {
    faults.interrupted = !faults.interrupted;
    if (faults.interrupted) {
      errno = EINTR;
      return -1;
    }
    size = std::min<std::size_t>(size, std::size_t(faults.shortest));
  }
  if (faults.after >= 0) {
    if (size > 0 && faults.soFar >= faults.after) {
      errno = EIO;
      return -1;
    }
    size = std::min<std::size_t>(size, std::size_t(faults.after - faults.soFar));
  }
  const long done = call(size);
  if (done > 0)
    faults.soFar += done;
  return done;
}

} // namespace

extern "C" ssize_t read(int fd, void *buffer, std::size_t size) {
  if (readFd >= 0 ? fd != readFd : fd <= 2)
    return syscall(SYS_read, fd, buffer, size);
  return faulted(reads, size, [&](std::size_t n) { return syscall(SYS_read, fd, buffer, n); });
}

extern "C" ssize_t write(int fd, const void *bytes, std::size_t size) {
  if (fd != 1)
    return syscall(SYS_write, fd, bytes, size);
  return faulted(writes, size, [&](std::size_t n) { return syscall(SYS_write, fd, bytes, n); });
}

extern "C" int poll(pollfd *fds, nfds_t count, int timeout) {
  if (pollFailures > 0) {
    --pollFailures;
    errno = ENOMEM;
    return -1;
  }
#ifdef SYS_poll
  return int(syscall(SYS_poll, fds, count, timeout));
#else
  timespec wait{timeout / 1000, timeout % 1000 * 1000000L};
  return int(syscall(SYS_ppoll, fds, count, timeout < 0 ? nullptr : &wait, nullptr, 0));
#endif
}

namespace {

char stdoutBlock[1 << 20];

[[gnu::constructor]] void giveStdoutABlock() {
  const long size = setting("FAULT_STDOUT_BLOCK");
  if (size > 0 && std::size_t(size) <= sizeof stdoutBlock)
    std::setvbuf(stdout, stdoutBlock, _IOFBF, std::size_t(size));
}

} // namespace
