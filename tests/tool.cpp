// SPDX-License-Identifier: ISC
#include "tool.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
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

// Waits until fd is ready for events, or has hung up; false after ten seconds of neither.
bool awaitReady(int fd, short events) {
  pollfd ready{fd, events, 0};
  int got;
  while ((got = poll(&ready, 1, 10000)) < 0 && errno == EINTR) {
  }
  return got > 0;
}

void breathe() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Reads fd, which may be non-blocking, after a pause and a little at a time, until size bytes
// have come, the writers are gone, or ten seconds pass with nothing new.
std::string readSlowly(int fd, std::size_t size) {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string got;
  char piece[4096];
  while (got.size() < size) {
    const ssize_t n = read(fd, piece, std::min(sizeof piece, size - got.size()));
    if (n > 0) {
      got.append(piece, std::size_t(n));
      breathe();
    } else if (n == 0) {
      break;
    } else if (errno == EAGAIN) {
      if (!awaitReady(fd, POLLIN))
        break;
    } else if (errno != EINTR) {
      break;
    }
  }
  return got;
}

// Writes bytes to fd, which may be non-blocking, a little at a time with pauses; gives up after
// ten seconds in which nothing could be written.
void writeSlowly(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), 1000));
    if (n > 0) {
      bytes.remove_prefix(std::size_t(n));
      breathe();
    } else if (errno == EAGAIN) {
      if (!awaitReady(fd, POLLOUT))
        return;
    } else if (errno != EINTR) {
      return;
    }
  }
}

void nonBlockingPipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error("pipe2 failed");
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

int spawnTool(const std::vector<std::string> &argv, int in, int out, int err, bool wrap,
              const ChildSetup &setup) {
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

Outcome runTool(const std::vector<std::string> &argv, std::string_view input, bool wrap,
                const ChildSetup &setup) {
  TempFile in(input), out(""), err("");
  const int inFd = open(in.path().c_str(), O_RDONLY | O_CLOEXEC);
  const int outFd = open(out.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const int errFd = open(err.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const int status = waitTool(spawnTool(argv, inFd, outFd, errFd, wrap, setup));
  close(inFd);
  close(outFd);
  close(errFd);
  return {readFile(out.path()), readFile(err.path()), status};
}

std::vector<std::string> withFaults(std::vector<std::string> settings) {
  // The sanitizer runtime wants to be loaded first, and its leak check cannot run under a
  // tracer; neither matters to a run that is about input and output.
  settings.push_back("LD_PRELOAD=" FAULT_LIBRARY);
  settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
  return settings;
}

PipedOutcome runReadSlowly(const std::vector<std::string> &argv, std::string_view input,
                           std::size_t size) {
  TempFile in(input), err("");
  int pipeFds[2];
  nonBlockingPipe(pipeFds);
  const int flags = fcntl(pipeFds[1], F_GETFL);
  const int inFd = open(in.path().c_str(), O_RDONLY | O_CLOEXEC);
  const int errFd = open(err.path().c_str(), O_WRONLY | O_CLOEXEC);
  const int pid = spawnTool(argv, inFd, pipeFds[1], errFd);
  // The write end stays open here, for its flags, so the reader takes what it expects and,
  // once the program has ended, what more is there.
  PipedOutcome run{{readSlowly(pipeFds[0], size), "", waitTool(pid)}};
  char more[4096];
  for (ssize_t n; (n = read(pipeFds[0], more, sizeof more)) > 0;)
    run.got.out.append(more, std::size_t(n));
  run.flagsKept = fcntl(pipeFds[1], F_GETFL) == flags;
  for (const int fd : {pipeFds[0], pipeFds[1], inFd, errFd})
    close(fd);
  run.got.err = readFile(err.path());
  return run;
}

PipedOutcome runFedSlowly(const std::vector<std::string> &argv, std::string_view input) {
  TempFile out(""), err("");
  int pipeFds[2];
  nonBlockingPipe(pipeFds);
  const int flags = fcntl(pipeFds[0], F_GETFL);
  const int outFd = open(out.path().c_str(), O_WRONLY | O_CLOEXEC);
  const int errFd = open(err.path().c_str(), O_WRONLY | O_CLOEXEC);
  const int pid = spawnTool(argv, pipeFds[0], outFd, errFd);
  writeSlowly(pipeFds[1], input);
  close(pipeFds[1]);
  PipedOutcome run{{"", "", waitTool(pid)}};
  run.flagsKept = fcntl(pipeFds[0], F_GETFL) == flags;
  for (const int fd : {pipeFds[0], outFd, errFd})
    close(fd);
  run.got.out = readFile(out.path());
  run.got.err = readFile(err.path());
  return run;
}
