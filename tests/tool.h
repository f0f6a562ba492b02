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

// Runs argv[0] with the given arguments, its standard input read from a file holding input.
// When TOOL_WRAPPER is set (say, to a valgrind command line) and wrap holds, the program
// runs under it.
Outcome runTool(const std::vector<std::string> &argv, std::string_view input = {},
                bool wrap = true);

// Starts argv[0] with the given descriptors as its standard input, output and error.
int spawnTool(const std::vector<std::string> &argv, int in, int out, int err, bool wrap = true);

// Waits for pid and returns its exit status, or 128 + the signal that ended it.
int waitTool(int pid);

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

private:
  std::string dir_;
  std::string path_;
};

std::string readFile(const std::string &path);
