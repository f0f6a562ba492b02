/* SPDX-License-Identifier: ISC */
/* The bare selector loop: fgets into a 1000-byte buffer, fputs every third record. */
#include <stdio.h>

int main(void) {
  char record[1000];
  int position = 0;
  while (fgets(record, sizeof record, stdin)) {
    if (position == KEPT_POSITION)
      fputs(record, stdout);
    position = (position + 1) % 3;
  }
  return 0;
}
