// SPDX-License-Identifier: ISC
#include "tool.h"

#include <algorithm>
#include <cctype>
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

// One run of a program: its pipes, the child, and what came back. Each pass of the loop feeds
// the input and reads the output and errors, at once or, on the slow side, by the state the
// program is in; it ends once the program has ended and every pipe is drained, or at the bound.
class Run {
public:
  Run(const std::vector<std::string> &argv, std::string_view input, Slow slow, const SlowSide &how,
      const ChildSetup &setup)
      : how_(how), setup_(setup), slow_(slow), left_(input) {
    // [0] the reading end, [1] the writing end: the program's ends are in[0], out[1], err[1].
    int in[2], out[2], err[2];
    makeChannel(in, slow == Slow::Input && how.socket, slow == Slow::Input);
    makeChannel(err, false);
    openOutput(out);
    // The program's end of the slow side: the test keeps it, and so shares its description.
    shared_ = slow == Slow::Input ? in[0] : slow == Slow::Output ? out[1] : -1;
    if (shared_ >= 0)
      setNonBlocking(shared_, how.nonBlocking);
    flagsBefore_ = shared_ >= 0 ? fcntl(shared_, F_GETFL) : 0;
    feeding_ = in[1];
    reading_ = out[0];
    errors_ = err[0];
    for (const int fd : {feeding_, reading_, errors_})
      if (fd >= 0)
        setNonBlocking(fd, true);
    child_ = std::make_unique<Child>(spawnTool(argv, in[0], out[1], err[1], setup));
    for (const int fd : {in[0], out[1], err[1]})
      if (fd != shared_)
        close(fd);
    deadline_ = deadlineFromNow();
    sharerDone_ = !how.sharerTurnsNonBlocking;
    signalled_ = how.signal == 0;
    if (left_.empty() && slow != Slow::Input)
      stopFeeding();
  }

  PipedOutcome finish() {
    while (pass()) {
    }
    run_.got.status = child_->reap(deadline_);
    run_.flagsKept = run_.flagsKept && flagsAsTheyShouldBe();
    for (const int fd : {feeding_, reading_, errors_, shared_})
      if (fd >= 0)
        close(fd);
    if (outFile_ && !how_.outputFifoReadWrite)
      run_.got.out = readFile(outFile_->path());
    return run_;
  }

private:
  // A pipe, a file (a size limit applies to files only), or a FIFO the program alone holds;
  // with a file or a FIFO, the test reads from its name later, and out[0] is -1.
  void openOutput(int out[2]) {
    out[0] = -1;
    if (slow_ == Slow::None && setup_.outputToFile) {
      outFile_ = std::make_unique<TempFile>("");
      out[1] = open(outFile_->path().c_str(), O_WRONLY | O_CLOEXEC);
    } else if (how_.outputFifoReadWrite) {
      outFile_ = std::make_unique<TempFile>("");
      unlink(outFile_->path().c_str());
      if (mkfifo(outFile_->path().c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
      out[1] = open(outFile_->path().c_str(), O_RDWR | O_CLOEXEC);
      fcntl(out[1], F_SETPIPE_SZ, 1 << 20); // room for all the output: only the test reads it
    } else {
      makeChannel(out, slow_ == Slow::Output && how_.socket, slow_ == Slow::Output);
    }
  }

  bool pass() {
    const bool ended = child_->ended();
    if (feeding_ >= 0)
      slow_ == Slow::Input ? feedSlowly() : feedAtOnce();
    if (reading_ >= 0)
      slow_ == Slow::Output ? readSlowly(ended) : readAtOnce();
    if (errors_ >= 0 && !readAvailable(errors_, run_.got.err)) {
      close(errors_);
      errors_ = -1;
    }
    signalWhileItWaits();
    run_.flagsKept = run_.flagsKept && flagsAsTheyShouldBe();
    if (run_.got.out.size() > outputBound || Clock::now() > deadline_) {
      kill(-child_->pid(), SIGKILL);
      return false;
    }
    if (ended && (reading_ < 0 || slow_ == Slow::Output) && errors_ < 0)
      return false;
    waitForEvents(ended);
    return true;
  }

  void feedAtOnce() {
    const ssize_t n = write(feeding_, left_.data(), std::min<std::size_t>(left_.size(), 65536));
    if (n > 0)
      left_.remove_prefix(std::size_t(n));
    if (left_.empty() || (n < 0 && errno != EAGAIN && errno != EINTR))
      stopFeeding();
  }

  // The next piece goes in only once the program has taken all before it and sleeps, waiting
  // for more: it has met the empty input.
  void feedSlowly() {
    if (queued(shared_) != 0 || (fed_ > 0 && !child_->asleep()))
      return;
    if (fed_ > 0) {
      ++run_.waits;
      shareNonBlocking();
    }
    if (!left_.empty()) {
      const ssize_t n = write(feeding_, left_.data(), std::min<std::size_t>(left_.size(), 1000));
      if (n > 0) {
        left_.remove_prefix(std::size_t(n));
        fed_ += std::size_t(n);
      }
    } else if (signalled_ && (how_.signal == 0 || how_.endInputAfterSignal)) {
      if (how_.outputFifoReadWrite && reading_ < 0)
        reading_ = open(outFile_->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      stopFeeding();
    }
  }

  void readAtOnce() {
    if (!readAvailable(reading_, run_.got.out)) {
      close(reading_);
      reading_ = -1;
    }
  }

  // Read only once the program has filled the pipe and sleeps, waiting for room.
  void readSlowly(bool ended) {
    const int there = queued(reading_);
    if (there > 0)
      shareNonBlocking();
    if (ended) {
      readAvailable(reading_, run_.got.out);
    } else if (how_.readerGoesAway && there > 0) {
      readAvailable(reading_, run_.got.out, std::size_t(there));
      close(reading_);
      reading_ = -1;
    } else if (signalled_ && there > 0 && !writable(shared_) && child_->asleep()) {
      ++run_.waits;
      readAvailable(reading_, run_.got.out, std::size_t(there));
    }
  }

  // Once bytes have passed, the sharer makes the shared description non-blocking.
  void shareNonBlocking() {
    if (!sharerDone_)
      setNonBlocking(shared_, true);
    sharerDone_ = true;
  }

  // The signal reaches the program while it waits: for input that is not there, once it has
  // taken some (so that it is surely running, not starting), or for room in its output.
  void signalWhileItWaits() {
    if (signalled_)
      return;
    const bool waiting =
        slow_ == Slow::Input ? fed_ > 0 && queued(shared_) == 0 : !writable(shared_);
    if (waiting && child_->asleep()) {
      kill(child_->pid(), how_.signal);
      signalled_ = true;
    }
  }

  bool flagsAsTheyShouldBe() const {
    const bool added = sharerDone_ && how_.sharerTurnsNonBlocking;
    return shared_ < 0 ||
           fcntl(shared_, F_GETFL) == (added ? flagsBefore_ | O_NONBLOCK : flagsBefore_);
  }

  // The slow side is looked at every millisecond: it changes by the program's state, not by
  // an event. Once the program has ended, what is left in the pipes is read until every
  // writer has gone.
  void waitForEvents(bool ended) {
    pollfd events[] = {{ended ? -1 : child_->endFd(), POLLIN, 0},
                       {slow_ == Slow::Output ? -1 : reading_, POLLIN, 0},
                       {errors_, POLLIN, 0},
                       {slow_ == Slow::Input ? -1 : feeding_, POLLOUT, 0}};
    const bool servingSlowSide =
        slow_ != Slow::None && (slow_ == Slow::Input ? feeding_ : reading_) >= 0;
    const bool canWaitForEvents = (ended || child_->endFd() >= 0) && !servingSlowSide;
    poll(events, std::size(events), canWaitForEvents ? 1000 : 1);
  }

  void stopFeeding() {
    close(feeding_);
    feeding_ = -1;
  }

  const SlowSide &how_;
  const ChildSetup &setup_;
  const Slow slow_;
  std::string_view left_;
  std::unique_ptr<TempFile> outFile_;
  int shared_ = -1, flagsBefore_ = 0;
  std::unique_ptr<Child> child_;
  Clock::time_point deadline_;
  int feeding_ = -1, reading_ = -1, errors_ = -1;
  std::size_t fed_ = 0;
  bool sharerDone_ = true, signalled_ = true;
  PipedOutcome run_;
};

PipedOutcome serve(const std::vector<std::string> &argv, std::string_view input, Slow slow,
                   const SlowSide &how, const ChildSetup &setup) {
  return Run(argv, input, slow, how, setup).finish();
}

} // namespace

const std::string manyLines = [] {
  std::string text;
  for (int i = 0; i < 40000; ++i)
    text += "# note " + std::to_string(i) + "\r\n\xCE\x94" + std::to_string(i) +
            ", 1.5\xC2\xB0\r\n\r\n\r\n";
  return text;
}();
const std::string records = [] {
  std::string text;
  for (int i = 0; i < 30000; ++i)
    text += "record " + std::to_string(i) + (i % 100 ? "\n" : std::string(1500, '-') + "\n");
  return text;
}();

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

std::string skipUnderMemoryLimit(const char *what) {
#if defined(__SANITIZE_ADDRESS__)
  return std::string("the sanitizer runtime needs more ") + what + " than the limit leaves";
#endif
  if (underEmulator())
    return std::string("qemu-user accepts a limit on ") + what + " but does not enforce it";
  if (std::getenv("TOOL_WRAPPER"))
    return std::string("valgrind needs more ") + what + " than the limit leaves";
  return {};
}

bool startsUnder(const std::vector<std::string> &argv, const ChildSetup &setup) {
  const Outcome started = runTool(argv, {}, setup);
  return started.status == exited(0) && started.err.empty();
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

std::string copyForNobody(const std::string &program, const TempFile &folder) {
  const std::string copy = folder.dir() + "/" + std::filesystem::path(program).filename().string();
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
  chmod(folder.dir().c_str(), 0755);
  return copy;
}

DevNull::DevNull(int flags) : fd_(open("/dev/null", flags | O_CLOEXEC)) {}

DevNull::~DevNull() {
  close(fd_);
}

std::string readFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// In the child, before its program starts: what the setup asks for. False if any of it fails.
static bool applySetup(const ChildSetup &setup) {
  // A program a test ends by a signal leaves no core file behind.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  // Made private first, so that the unmount stays in the child's namespace; /proc and not /,
  // which is no mount point in a chroot.
  if (setup.withoutProc && (unshare(CLONE_NEWNS) != 0 ||
                            mount(nullptr, "/proc", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                            umount2("/proc", MNT_DETACH) != 0))
    return false;
  for (const std::string &setting : setup.env)
    putenv(const_cast<char *>(setting.c_str()));
  for (const auto &[resource, bytes] :
       {std::pair{RLIMIT_FSIZE, setup.fileSizeLimit}, std::pair{RLIMIT_AS, setup.memoryLimit},
        std::pair{RLIMIT_DATA, setup.dataLimit}}) {
    const rlimit limit{rlim_t(bytes), rlim_t(bytes)};
    if (bytes >= 0 && setrlimit(resource, &limit) != 0)
      return false;
  }
  if (setup.asNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
    return false;
  if (setup.ignoreHangup)
    signal(SIGHUP, SIG_IGN);
  return true;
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
    if (!applySetup(setup))
      _exit(126);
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
  return serve(argv, input, Slow::None, SlowSide{}, setup).got;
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
  settings.push_back(asanPreloaded);
  return settings;
}

std::string rowName(std::string_view what) {
  std::string name;
  for (const char byte : what)
    name += std::isalnum(static_cast<unsigned char>(byte)) ? byte : '_';
  return name;
}

std::vector<std::string> straceWords(const std::string &calls, const std::string &log) {
  return {STRACE_PATH, "-qq", "-e", "trace=" + calls, "-e", "signal=none", "-o", log};
}

std::size_t pipeBlockBytes() {
  int probe[2];
  if (pipe2(probe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  struct stat status;
  fstat(probe[1], &status);
  close(probe[0]);
  close(probe[1]);
  return std::size_t(status.st_blksize);
}

PipedOutcome runReadSlowly(const std::vector<std::string> &argv, std::string_view input,
                           const SlowSide &how) {
  return serve(argv, input, Slow::Output, how, how.setup);
}

PipedOutcome runFedSlowly(const std::vector<std::string> &argv, std::string_view input,
                          const SlowSide &how) {
  return serve(argv, input, Slow::Input, how, how.setup);
}
