// SPDX-License-Identifier: ISC
#include "tool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The tests write into pipes whose readers may be gone; a child gets SIGPIPE back at its
// default before it starts its program.
const bool pipeSignalIgnored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

// More than any test expects a program to write.
constexpr std::size_t outputBound = std::size_t(512) << 20;
// The one-page pipe of a slow side: the program meets it full, or empty, every few kilobytes.
constexpr int slowPipeBytes = 4096;

using Clock = std::chrono::steady_clock;

std::vector<std::string> wrapped(const std::vector<std::string> &argv, bool wrap) {
  std::vector<std::string> full;
  if (const char *wrapper = std::getenv("TOOL_WRAPPER"); wrapper && wrap) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;)
      full.push_back(word);
  }
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

// A started child, and a descriptor that becomes readable when it ends where the kernel (or
// the emulator) has one; without it, waitid is asked every few milliseconds.
class Child {
public:
  explicit Child(int pid) : pid_(pid), fd_(int(syscall(SYS_pidfd_open, pid, 0))) {}
  ~Child() {
    if (fd_ >= 0)
      close(fd_);
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  int pid() const {
    return pid_;
  }
  // The descriptor to poll for the end, or -1.
  int endFd() const {
    return fd_;
  }
  bool ended() const {
    siginfo_t info{};
    return waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  }
  // Whether it sleeps in the kernel, blocked on a pipe, say, and has not run since the last
  // look that found it so. Every time it wakes and sleeps again its count of switches grows,
  // so a program that polls in a loop, asleep for moments, is never found asleep.
  bool asleep() {
    const std::string proc = "/proc/" + std::to_string(pid_);
    const std::string stat = readFile(proc + "/stat");
    const std::size_t state = stat.rfind(')');
    if (state == std::string::npos || state + 2 >= stat.size() || stat[state + 2] != 'S') {
      asleepWith_.clear();
      return false;
    }
    const std::string status = readFile(proc + "/status");
    std::string switches;
    for (std::size_t at = 0; (at = status.find("ctxt_switches:", at)) != std::string::npos; ++at)
      switches += status.substr(at, status.find('\n', at) - at);
    const bool stayed = switches == asleepWith_;
    asleepWith_ = switches;
    return stayed;
  }
  // Reaps it; a child still running at the deadline is killed first.
  Ending reap(Clock::time_point deadline) {
    Ending ending;
    while (!ended()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        kill(-pid_, SIGKILL);
        ending.timedOut = true;
        break;
      }
      pollfd end{fd_, POLLIN, 0};
      poll(&end, fd_ >= 0 ? 1 : 0, fd_ >= 0 ? int(left.count()) : 5);
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0)
      if (errno != EINTR)
        throw std::runtime_error("waitpid failed");
    if (WIFEXITED(status))
      ending.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      ending.signal = WTERMSIG(status);
    return ending;
  }

private:
  int pid_;
  int fd_;
  std::string asleepWith_; // the switches at the last look that found it asleep
};

Clock::time_point deadlineFromNow() {
  return Clock::now() + std::chrono::seconds(runBoundSeconds());
}

void setNonBlocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// Reads what fd has now into to; false once it has ended.
bool readAvailable(int fd, std::string &to, std::size_t most = std::string::npos) {
  char piece[65536];
  while (most > 0) {
    const ssize_t n = read(fd, piece, std::min(sizeof piece, most));
    if (n > 0) {
      to.append(piece, std::size_t(n));
      most -= std::min(most, std::size_t(n));
    } else if (n == 0) {
      return false;
    } else if (errno != EINTR) {
      return errno == EAGAIN;
    }
  }
  return true;
}

// Whether a write to fd could go on now; a pipe is full when it cannot.
bool writable(int fd) {
  pollfd room{fd, POLLOUT, 0};
  return poll(&room, 1, 0) == 1 && (room.revents & POLLOUT);
}

int queued(int fd) {
  int bytes = 0;
  return ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

// A pipe or socketpair: [0] the reading end, [1] the writing end. The slow side's pipe holds
// one page.
void makeChannel(int fds[2], bool socket, bool onePage = false) {
  const bool made = socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0
                           : pipe2(fds, O_CLOEXEC) == 0;
  if (!made)
    throw std::runtime_error("pipe or socketpair failed");
  if (onePage && !socket)
    fcntl(fds[0], F_SETPIPE_SZ, slowPipeBytes);
}

enum class Slow { None, Input, Output };

// The one engine behind every run: feeds the input, reads output and errors, serves the slow
// side, and ends the run at the bound.
PipedOutcome serve(const std::vector<std::string> &argv, std::string_view input, Slow slow,
                   const SlowSide &how) {
  const ChildSetup &setup = how.setup;
  int in[2], out[2], err[2];
  makeChannel(in, slow == Slow::Input && how.socket, slow == Slow::Input);
  makeChannel(err, false);
  std::unique_ptr<TempFile> outFile;
  if (slow == Slow::None && setup.outputToFile) {
    outFile = std::make_unique<TempFile>("");
    out[0] = -1;
    out[1] = open(outFile->path().c_str(), O_WRONLY | O_CLOEXEC);
  } else if (how.outputFifoReadWrite) {
    outFile = std::make_unique<TempFile>("");
    unlink(outFile->path().c_str());
    if (mkfifo(outFile->path().c_str(), 0600) != 0)
      throw std::runtime_error("mkfifo failed");
    out[0] = -1;
    out[1] = open(outFile->path().c_str(), O_RDWR | O_CLOEXEC);
    fcntl(out[1], F_SETPIPE_SZ, 1 << 20); // room for all the output: only the test reads it
  } else {
    makeChannel(out, slow == Slow::Output && how.socket, slow == Slow::Output);
  }
  // The program's end of the slow side: the test keeps it, and so shares its description.
  const int shared = slow == Slow::Input ? in[0] : slow == Slow::Output ? out[1] : -1;
  if (shared >= 0)
    setNonBlocking(shared, how.nonBlocking);
  const int flagsBefore = shared >= 0 ? fcntl(shared, F_GETFL) : 0;
  for (const int fd : {in[1], out[0], err[0]})
    if (fd >= 0)
      setNonBlocking(fd, true);

  Child child(spawnTool(argv, in[0], out[1], err[1], setup));
  for (const int fd : {in[0], out[1], err[1]})
    if (fd != shared)
      close(fd);
  const Clock::time_point deadline = deadlineFromNow();

  PipedOutcome run;
  std::string_view left = input;
  std::size_t fed = 0;
  int feeding = in[1], reading = out[0], errors = err[0];
  bool sharerDone = !how.sharerTurnsNonBlocking, signalled = how.signal == 0;
  const auto stopFeeding = [&] {
    close(feeding);
    feeding = -1;
  };
  if (left.empty() && slow != Slow::Input)
    stopFeeding();
  for (;;) {
    const bool ended = child.ended();
    bool waiting = false; // on a state of the slow side, not on an event
    if (feeding >= 0 && slow != Slow::Input) {
      const ssize_t n = write(feeding, left.data(), std::min<std::size_t>(left.size(), 65536));
      if (n > 0)
        left.remove_prefix(std::size_t(n));
      if (left.empty() || (n < 0 && errno != EAGAIN && errno != EINTR))
        stopFeeding();
    } else if (feeding >= 0) {
      // The next piece goes in only once the program has taken all before it and sleeps,
      // waiting for more: it has met the empty input.
      if (queued(shared) == 0 && (fed == 0 || child.asleep())) {
        if (fed > 0) {
          ++run.waits;
          if (!sharerDone) {
            setNonBlocking(shared, true);
            sharerDone = true;
          }
        }
        if (!left.empty()) {
          const ssize_t n = write(feeding, left.data(), std::min<std::size_t>(left.size(), 1000));
          if (n > 0) {
            left.remove_prefix(std::size_t(n));
            fed += std::size_t(n);
          }
        } else if (signalled && (how.signal == 0 || how.endInputAfterSignal)) {
          if (how.outputFifoReadWrite && reading < 0) {
            reading = open(outFile->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            outFile.reset();
          }
          stopFeeding();
        }
      }
      waiting = true;
    }
    if (reading >= 0 && slow != Slow::Output) {
      if (!readAvailable(reading, run.got.out)) {
        close(reading);
        reading = -1;
      }
    } else if (reading >= 0) {
      // Read only once the program has filled the pipe and sleeps, waiting for room.
      const int there = queued(reading);
      if (!sharerDone && there > 0) {
        setNonBlocking(shared, true);
        sharerDone = true;
      }
      if (ended) {
        readAvailable(reading, run.got.out);
      } else if (how.readerGoesAway && there > 0) {
        readAvailable(reading, run.got.out, std::size_t(there));
        close(reading);
        reading = -1;
      } else if (signalled && there > 0 && !writable(shared) && child.asleep()) {
        ++run.waits;
        readAvailable(reading, run.got.out, std::size_t(there));
      }
      waiting = true;
    }
    if (errors >= 0 && !readAvailable(errors, run.got.err)) {
      close(errors);
      errors = -1;
    }
    // The signal reaches the program while it waits: for input that is not there, once it has
    // taken some (so that it is surely running, not starting), or for room in its output.
    if (!signalled && (slow == Slow::Input ? fed > 0 && queued(shared) == 0 : !writable(shared)) &&
        child.asleep()) {
      kill(child.pid(), how.signal);
      signalled = true;
    }
    if (shared >= 0) {
      const int now =
          sharerDone && how.sharerTurnsNonBlocking ? flagsBefore | O_NONBLOCK : flagsBefore;
      run.flagsKept = run.flagsKept && fcntl(shared, F_GETFL) == now;
    }
    if (run.got.out.size() > outputBound || Clock::now() > deadline) {
      kill(-child.pid(), SIGKILL);
      break;
    }
    if (ended && (reading < 0 || slow == Slow::Output) && errors < 0)
      break;
    // Once it has ended, what is left in the pipes is read until every writer has gone.
    pollfd events[] = {{ended ? -1 : child.endFd(), POLLIN, 0},
                       {slow == Slow::Output ? -1 : reading, POLLIN, 0},
                       {errors, POLLIN, 0},
                       {slow == Slow::Input ? -1 : feeding, POLLOUT, 0}};
    const bool canWaitForEvents = (ended || child.endFd() >= 0) && !waiting;
    poll(events, std::size(events), canWaitForEvents ? 1000 : 1);
  }
  run.got.status = child.reap(deadline);
  if (shared >= 0) {
    const int expected = how.sharerTurnsNonBlocking ? flagsBefore | O_NONBLOCK : flagsBefore;
    run.flagsKept = run.flagsKept && fcntl(shared, F_GETFL) == expected;
  }
  for (const int fd : {feeding, reading, errors, shared})
    if (fd >= 0)
      close(fd);
  if (outFile && !how.outputFifoReadWrite)
    run.got.out = readFile(outFile->path());
  return run;
}

} // namespace

std::ostream &operator<<(std::ostream &out, const Ending &ending) {
  if (ending.timedOut)
    out << "killed at the bound, then ";
  if (ending.signal) {
    const char *name = sigabbrev_np(ending.signal);
    return out << "killed by signal " << ending.signal << " (SIG" << (name ? name : "?") << ")";
  }
  return out << "exit " << ending.exitStatus;
}

testing::AssertionResult wrote(const Outcome &got, std::string_view out, const Ending &ending) {
  testing::AssertionResult result = testing::AssertionSuccess();
  const auto fail = [&]() -> testing::AssertionResult & {
    if (result)
      result = testing::AssertionFailure();
    return result << "\n  ";
  };
  if (got.out != out) {
    const std::size_t first =
        std::mismatch(out.begin(), out.end(), got.out.begin(), got.out.end()).first - out.begin();
    if (out.size() + got.out.size() <= 200)
      fail() << "wrote " << testing::PrintToString(got.out) << ", not "
             << testing::PrintToString(std::string(out));
    else
      fail() << "wrote " << got.out.size() << " bytes, not " << out.size()
             << "; the first difference at byte " << first;
  }
  if (!got.err.empty())
    fail() << "wrote on standard error: " << testing::PrintToString(got.err);
  if (!(got.status == ending))
    fail() << "ended with " << got.status << ", not " << ending;
  return result;
}

bool underEmulator() {
  const char *wrapper = std::getenv("TOOL_WRAPPER");
  return wrapper && std::string_view(wrapper).find("qemu-") != std::string_view::npos;
}

const char *skipWithoutProc(const ChildSetup &setup) {
  if (!setup.withoutProc)
    return nullptr;
  if (geteuid() != 0)
    return "for a mount namespace without /proc needs root";
#if defined(__SANITIZE_ADDRESS__)
  return "for the sanitizer runtime reads its settings and the leak check its threads there";
#endif
  const char *wrapper = std::getenv("TOOL_WRAPPER");
  if (wrapper && std::string_view(wrapper).find("valgrind") != std::string_view::npos)
    return "for valgrind cannot start without /proc";
  return nullptr;
}

std::vector<std::string> emulated(const std::vector<std::string> &argv) {
  return wrapped(argv, underEmulator());
}

int runBoundSeconds() {
  return std::getenv("TOOL_WRAPPER") ? 600 : 120;
}

TempFile::TempFile(std::string_view bytes) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tooltest.XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  path_ = dir_ + "/file";
  std::ofstream(path_, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

TempFile::~TempFile() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string readFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

int spawnTool(const std::vector<std::string> &argv, int in, int out, int err,
              const ChildSetup &setup) {
  const std::vector<std::string> full = wrapped(argv, setup.underWrapper);
  std::vector<char *> args;
  for (const std::string &arg : full)
    args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A group of its own, so that a run killed at the bound takes its pipeline with it.
    setpgid(0, 0);
    if (in >= 0)
      dup2(in, 0);
    else
      close(0);
    dup2(out, 1);
    dup2(err, 2);
    signal(SIGPIPE, SIG_DFL);
    // A program a test ends by a signal leaves no core file behind.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // Made private first, so that the unmount stays in the child's namespace; /proc and not /,
    // which is no mount point in a chroot.
    if (setup.withoutProc && (unshare(CLONE_NEWNS) != 0 ||
                              mount(nullptr, "/proc", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                              umount2("/proc", MNT_DETACH) != 0))
      _exit(126);
    for (const std::string &setting : setup.env)
      putenv(const_cast<char *>(setting.c_str()));
    for (const auto &[resource, bytes] :
         {std::pair{RLIMIT_FSIZE, setup.fileSizeLimit}, std::pair{RLIMIT_AS, setup.memoryLimit}}) {
      const rlimit limit{rlim_t(bytes), rlim_t(bytes)};
      if (bytes >= 0 && setrlimit(resource, &limit) != 0)
        _exit(126);
    }
    if (setup.asNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(126);
    if (setup.ignoreHangup)
      signal(SIGHUP, SIG_IGN);
    execvp(args[0], args.data());
    _exit(127);
  }
  // Here too, so that a kill of the group at the bound cannot come before the child's own.
  setpgid(pid, pid);
  return pid;
}

bool waitUntilAsleep(int pid) {
  Child child(pid);
  const Clock::time_point deadline = deadlineFromNow();
  while (!child.ended() && Clock::now() < deadline) {
    if (child.asleep())
      return true;
    pollfd end{child.endFd(), POLLIN, 0};
    poll(&end, child.endFd() >= 0 ? 1 : 0, 1); // the pace of the looks, not a wait for a state
  }
  return false;
}

Ending waitTool(int pid) {
  return Child(pid).reap(deadlineFromNow());
}

Outcome runTool(const std::vector<std::string> &argv, std::string_view input,
                const ChildSetup &setup) {
  return serve(argv, input, Slow::None, SlowSide{.setup = setup}).got;
}

Outcome pipeline(const std::string &script, const std::vector<std::string> &args,
                 const ChildSetup &setup) {
  std::vector<std::string> argv{"bash", "-c", script, "pipeline"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildSetup direct = setup;
  direct.underWrapper = false;
  return runTool(argv, {}, direct);
}

std::vector<std::string> withFaults(std::vector<std::string> settings) {
  // The sanitizer runtime wants to be loaded first, and its leak check cannot run under a
  // tracer; neither matters to a run that is about input and output.
  settings.push_back("LD_PRELOAD=" FAULT_LIBRARY);
  settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
  return settings;
}

PipedOutcome runReadSlowly(const std::vector<std::string> &argv, std::string_view input,
                           const SlowSide &how) {
  return serve(argv, input, Slow::Output, how);
}

PipedOutcome runFedSlowly(const std::vector<std::string> &argv, std::string_view input,
                          const SlowSide &how) {
  return serve(argv, input, Slow::Input, how);
}

bool sleepsThroughAFullOutput(const std::vector<std::string> &argv, std::string_view input) {
  const PipedOutcome run = runReadSlowly(argv, input, SlowSide{.nonBlocking = true});
  return run.waits > 0 && run.got.status == exited(0);
}
