#include "tool.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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

} // namespace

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

int spawnTool(const std::vector<std::string> &argv, int in, int out, int err, bool wrap) {
  const std::vector<std::string> full = wrapped(argv, wrap);
  std::vector<char *> args;
  for (const std::string &arg : full)
    args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

int waitTool(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw std::runtime_error("waitpid failed");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Outcome runTool(const std::vector<std::string> &argv, std::string_view input, bool wrap) {
  TempFile in(input), out(""), err("");
  const int inFd = open(in.path().c_str(), O_RDONLY | O_CLOEXEC);
  const int outFd = open(out.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const int errFd = open(err.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const int status = waitTool(spawnTool(argv, inFd, outFd, errFd, wrap));
  close(inFd);
  close(outFd);
  close(errFd);
  return {readFile(out.path()), readFile(err.path()), status};
}
