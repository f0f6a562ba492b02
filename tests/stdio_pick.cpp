// SPDX-License-Identifier: ISC
// The selectors' loop on the C library's own standard input and output, the kept position (0
// or 1) given as the argument: how stdio itself writes the records a selector keeps, buffered
// as stdbuf(1) or the descriptor has it, for the tests to hold the selectors' writes against.
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
  const int kept = argc > 1 ? std::atoi(argv[1]) : 0;
  char record[1000];
  int position = 0;
  while (std::fgets(record, sizeof record, stdin)) {
    if (position == kept)
      std::fputs(record, stdout);
    position = (position + 1) % 3;
  }
  return 0;
}
