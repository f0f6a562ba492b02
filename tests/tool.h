// SPDX-License-Identifier: ISC
#pragma once

#include <string>
#include <string_view>
#include <vector>

// What one run of a program left behind.
struct Outcome {
  std::string out;
  std::string err;
  int status; // the exit status, or 128 + the signal that ended it
};

// What the child changes about itself before it starts the program.
struct ChildSetup {
  std::vector<std::string> env; // NAME=value, added to the environment
  long fileSizeLimit = -1;      // RLIMIT_FSIZE in bytes; -1 leaves it alone
  long memoryLimit = -1;        // RLIMIT_AS in bytes; -1 leaves it alone
  bool asNobody = false;        // run as user and group 65534 (needs root)
  bool ignoreHangup = false;    // start with SIGHUP ignored, as nohup does
};

// Runs argv[0] with the given arguments, its standard input read from a file holding input.
// When TOOL_WRAPPER is set (say, to a valgrind command line) and wrap holds, the program
// runs under it.
Outcome runTool(const std::vector<std::string> &argv, std::string_view input = {}, bool wrap = true,
                const ChildSetup &setup = {});

// Starts argv[0] with the given descriptors as its standard input, output and error.
int spawnTool(const std::vector<std::string> &argv, int in, int out, int err, bool wrap = true,
              const ChildSetup &setup = {});

// Waits for pid and returns its exit status, or 128 + the signal that ended it.
int waitTool(int pid);

// The environment that loads the tests' fault library into a program; settings are the
// library's NAME=value pairs.
std::vector<std::string> withFaults(std::vector<std::string> settings);

// What a run through a non-blocking pipe left behind, and whether the pipe's flags, which the
// program shares with the test, were as before once it ended.
struct PipedOutcome {
  Outcome got;
  bool flagsKept = true;
};

// Runs argv[0] with standard input from a file holding input and standard output a
// non-blocking pipe, read slowly: size bytes, then whatever more is there once it has ended.
// The reader gives up after ten seconds with nothing new.
PipedOutcome runReadSlowly(const std::vector<std::string> &argv, std::string_view input,
                           std::size_t size);

// Runs argv[0] with standard input a non-blocking pipe into which input is written slowly.
// The writer gives up after ten seconds in which nothing could be written.
PipedOutcome runFedSlowly(const std::vector<std::string> &argv, std::string_view input);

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

std::string readFile(const std::string &path);
