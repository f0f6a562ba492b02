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

// Reads fd to its end after a pause, a little at a time, as a slow reader does; fd may be
// non-blocking. Stops once size bytes have come, or after ten seconds with nothing new.
std::string readSlowly(int fd, std::size_t size = std::string::npos);

// Writes bytes to fd a little at a time with pauses, as a slow writer does; fd may be
// non-blocking. Gives up after ten seconds in which nothing could be written.
void writeSlowly(int fd, std::string_view bytes);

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
