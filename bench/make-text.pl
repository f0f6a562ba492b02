#!/usr/bin/perl
# SPDX-License-Identifier: ISC
# make-text.pl BYTES lf|crlf|dense: deterministic text of about BYTES bytes. lf and crlf are a
# geometry drill (comments, questions, answers, blank runs); dense is short lines thick with
# signs and punctuation, with no comments and no empty lines.
use strict;
use warnings;
my ($size, $kind) = @ARGV;
my $eol = $kind eq 'crlf' ? "\r\n" : "\n";
binmode STDOUT;
my ($delta, $deg, $angle) = ("\xCE\x94", "\xC2\xB0", "\xE2\x88\xA0");
my ($written, $n) = (0, 0);
while ($written < $size) {
  my ($a, $b) = (20 + $n % 50, 30 + $n % 40);
  my @lines = $kind eq 'dense' ? (
    "${delta}ABC, ${angle}A=$a.5$deg, ${angle}B=$b$deg.",
    "${angle}C=" . (180 - $a - $b) . ".5$deg, ${delta}PQR.",
    "$a.$b, $b.$a, ${delta}${delta}, $deg$deg.",
  ) : (
    "# exercise $n: check the sum of the angles",
    "In ${delta}ABC, ${angle}A = $a.5$deg and ${angle}B = $b$deg. Find ${angle}C.",
    "${angle}C = 180$deg - $a.5$deg - $b$deg = " . (180 - $a - $b) . ".5$deg, so ${delta}ABC is acute.",
    "", "", "",
  );
  my $text = join('', map { "$_$eol" } @lines);
  print $text;
  $written += length $text;
  $n++;
}
