// SPDX-License-Identifier: ISC
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// How a run of a program ended: its exit status, or the signal that ended it. The two are
// kept apart: a shell stops a script when a child dies of SIGINT, not when it exits 130.
struct Ending {
  int exitStatus = -1; // -1: it did not exit
  int signal = 0;      // the signal that ended it, or 0
  bool timedOut = false;
  bool operator==(const Ending &) const = default;
};
constexpr Ending exited(int status) {
  return {status, 0};
}
constexpr Ending killedBy(int signal) {
  return {-1, signal};
}
std::ostream &operator<<(std::ostream &out, const Ending &ending);

// What one run of a program left behind.
struct Outcome {
  std::string out;
  std::string err;
  Ending status;
};

// The check every run makes: it wrote exactly out, nothing on standard error, and ended so
// (exit 0 unless said otherwise). A long output that differs is told by its size and the first
// byte that differs.
testing::AssertionResult wrote(const Outcome &got, std::string_view out,
                               const Ending &ending = exited(0));

// Inputs that tests of more than one tool share: text of many lines with every one of
// filter's rules at work, some 1.2 MB; and some 300 KB of records for the selectors, short and
// long, every hundredth longer than a record.
extern const std::string manyLines;
extern const std::string records;

// Every child may write this much to a file, and no more: a tool that runs away fails its
// test fast instead of filling the disk.
inline constexpr long childFileSizeLimit = 1L << 30;

// What the child changes about itself before it starts the program.
struct ChildSetup {
  std::vector<std::string> env = {};       // NAME=value, added to the environment
  long fileSizeLimit = childFileSizeLimit; // RLIMIT_FSIZE in bytes
  long memoryLimit = -1;                   // RLIMIT_AS in bytes; -1 leaves it alone
  long dataLimit = -1;                     // RLIMIT_DATA in bytes; -1 leaves it alone
  bool asNobody = false;                   // run as user and group 65534 (needs root)
  bool ignoreHangup = false;               // start with SIGHUP ignored, as nohup does
  bool outputToFile = false;               // standard output a regular file, not a pipe
  bool withoutProc = false; // in a mount namespace of its own with /proc unmounted (needs root)
  bool underWrapper = true; // under TOOL_WRAPPER, where it is set
};

// Runs argv[0] with the given arguments, input fed to its standard input through a pipe and
// its standard output and error read through pipes (or standard output from a file, where
// the setup asks for one: a file-size limit applies to files only). When TOOL_WRAPPER is set
// (say, to a valgrind command line) and the setup allows it, the program runs under it. A run that
// goes on past the bound, or writes more than any test expects, is killed.
Outcome runTool(const std::vector<std::string> &argv, std::string_view input = {},
                const ChildSetup &setup = {});

// Why a run with this setup cannot be made here, or null: a namespace without /proc needs
// root, and neither valgrind nor the sanitizers can run without /proc.
const char *skipWithoutProc(const ChildSetup &setup);

// Why a limit on the child's memory (what: "address space", "data space") cannot be tested
// here, or empty: the sanitizer runtime and valgrind need more than the limit leaves, and
// qemu-user takes such a limit without enforcing it.
std::string skipUnderMemoryLimit(const char *what);

// Whether argv starts at all with this setup, given no input: it exits 0 and says nothing. A
// limit under which it cannot start tells nothing of the program.
bool startsUnder(const std::vector<std::string> &argv, const ChildSetup &setup);

// Whether the programs run under an emulator (qemu-user), and argv with the emulator in front
// where they do: a run that must not go under valgrind still needs the emulator.
bool underEmulator();
std::vector<std::string> emulated(const std::vector<std::string> &argv);

// Starts argv[0] with the given descriptors as its standard input, output and error; an in of
// -1 starts it with standard input closed.
int spawnTool(const std::vector<std::string> &argv, int in, int out, int err,
              const ChildSetup &setup = {});

// Waits for pid, killing it once the bound has passed; a test that waits on a child never
// waits for ever.
Ending waitTool(int pid);

// Waits until pid is seen asleep, as in a blocking open or read; false once it has ended or the
// bound has passed.
bool waitUntilAsleep(int pid);

// The bound on any one run, in seconds: long enough for valgrind or an emulator on a loaded
// machine, short enough that a run that never ends fails its test.
int runBoundSeconds();

// Runs a shell pipeline with the given words as $1, $2, ...; the script puts $TOOL_WRAPPER
// before each tool itself.
Outcome pipeline(const std::string &script, const std::vector<std::string> &args,
                 const ChildSetup &setup = {});

// The environment that loads the tests' fault library into a program; settings are the
// library's NAME=value pairs.
std::vector<std::string> withFaults(std::vector<std::string> settings);

// How the slow side of a run is joined to the program and served.
struct SlowSide {
  bool socket = false;                 // a socketpair in place of a one-page pipe
  bool nonBlocking = false;            // the program's end starts non-blocking
  bool sharerTurnsNonBlocking = false; // once bytes pass, O_NONBLOCK is set on the shared end
  int signal = 0;                      // sent once the program waits on its slow side, input
                                       // once it has taken the first piece
  bool endInputAfterSignal = false;    // then standard input ends, for a signal it ignores
  bool readerGoesAway = false;         // the output's reader goes once the first bytes are there
  // Input only: standard output is a FIFO the program alone holds, opened for reading and
  // writing; the test opens a reader only once the input has all been taken.
  bool outputFifoReadWrite = false;
  ChildSetup setup = {};
};

// What a run with a slow side left behind. The slow side's end is an open file description
// the test shares with the program; its flags are watched all through the run and compared
// with what they should be: as they started, with O_NONBLOCK added where the sharer added it.
struct PipedOutcome {
  Outcome got;
  bool flagsKept = true; // false once they were seen otherwise
  int waits = 0;         // how often the program met a full output or an empty input
};

// Runs argv[0] with input fed at once, and standard output read slowly: only when the pipe is
// full, a page at a time (a socket: a page whenever there is one).
PipedOutcome runReadSlowly(const std::vector<std::string> &argv, std::string_view input,
                           const SlowSide &how = {});

// Runs argv[0] with standard input fed slowly, a piece at a time, each once the program has
// taken everything before it, and standard output read at once.
PipedOutcome runFedSlowly(const std::vector<std::string> &argv, std::string_view input,
                          const SlowSide &how = {});

// A file in a fresh temporary folder, removed with it when the object goes.
class TempFile {
public:
  explicit TempFile(std::string_view bytes);
  ~TempFile();
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  const std::string &path() const {
    return path_;
  }
  const std::string &dir() const {
    return dir_;
  }

private:
  std::string dir_;
  std::string path_;
};

// The whole file; one that cannot be read fails the test, never reads as empty.
std::string readFile(const std::string &path);

// A copy of program in folder's directory, which is made open to all: a run as the user with
// no rights (ChildSetup::asNobody) can reach it wherever the build is.
std::string copyForNobody(const std::string &program, const TempFile &folder);

// /dev/null, open while the object lives: a run's standard input or error where neither
// matters.
class DevNull {
public:
  explicit DevNull(int flags = O_RDWR);
  ~DevNull();
  DevNull(const DevNull &) = delete;
  DevNull &operator=(const DevNull &) = delete;
  int fd() const {
    return fd_;
  }

private:
  int fd_;
};

// A name GoogleTest takes for a row: what, with every byte but letters and digits as '_'.
std::string rowName(std::string_view what);

// The words that run a program under strace with only these calls traced, the trace in log,
// and no word of strace's own or of signals among them.
std::vector<std::string> straceWords(const std::string &calls, const std::string &log);

// The sanitizer runtime's settings for a run under a tracer, where its leak check cannot run;
// for one with a library loaded before it (stdbuf's, the fault library), which it would
// refuse, and under a tracer too; and for one whose signals must reach the program.
inline constexpr const char *asanTraced = "ASAN_OPTIONS=detect_leaks=0";
inline constexpr const char *asanPreloaded = "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0";
inline constexpr const char *asanSignalsPassed =
    "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0";

// The block size a pipe gives stdio here (st_blksize).
std::size_t pipeBlockBytes();

// piece, count times over.
inline std::string repeated(const std::string &piece, std::size_t count) {
  std::string all;
  all.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i)
    all += piece;
  return all;
}
