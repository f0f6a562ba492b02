// SPDX-License-Identifier: ISC
// measure ROUNDS INPUT -- A ARGS... [-- B ARGS...]
// Runs each command ROUNDS times with standard input from INPUT and standard output read
// through a pipe, alternating A and B so that both see the same machine, and prints the
// median wall time of each in milliseconds and, for two commands, the median of the
// per-round ratios A/B. A command that does not exit 0 ends the measurement with status 3.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

double runOnce(char *const argv[], const char *input) {
  int out[2];
  if (pipe(out) != 0)
    std::exit(2);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "measure: cannot start %s\n", argv[0]);
    std::exit(2);
  }
  close(out[1]);
  static char sink[1 << 20];
  while (read(out[0], sink, sizeof sink) > 0) {
  }
  int status;
  waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  // A command that fails or crashes has not done the work being timed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "measure: %s ", argv[0]);
    if (WIFEXITED(status))
      std::fprintf(stderr, "exited with status %d\n", WEXITSTATUS(status));
    else
      std::fprintf(stderr, "was killed by signal %d\n", WTERMSIG(status));
    std::exit(3);
  }
  close(out[0]);
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[]) {
  if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "usage: measure ROUNDS INPUT -- A ARGS... [-- B ARGS...]\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const char *input = argv[2];
  std::vector<std::vector<char *>> commands(1);
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0)
      commands.emplace_back();
    else
      commands.back().push_back(argv[i]);
  }
  for (auto &command : commands)
    command.push_back(nullptr);

  std::vector<std::vector<double>> times(commands.size());
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> now(commands.size());
    for (std::size_t k = 0; k < commands.size(); ++k) {
      const std::size_t c = round % 2 ? commands.size() - 1 - k : k;
      now[c] = runOnce(commands[c].data(), input);
      times[c].push_back(now[c]);
    }
    if (commands.size() == 2)
      ratios.push_back(now[0] / now[1]);
  }
  for (const auto &t : times)
    std::printf("%.3f ", median(t));
  if (!ratios.empty())
    std::printf("%.3f", median(ratios));
  std::printf("\n");
  return 0;
}
