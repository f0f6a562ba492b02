#!/usr/bin/perl
# SPDX-License-Identifier: ISC
# The line and byte rules of filter in perl, flushing every line, for comparison.
use strict;
use warnings;
open(my $in, '<:raw', $ARGV[0] // exit 0) or exit 0;
binmode STDOUT;
$| = 1;
my %word = ("\xCE\x94" => 'triangle ', "\xC2\xB0" => ' degrees', "\xE2\x88" => 'angle');
my $lastLoneCR = 0;
while (my $line = <$in>) {
  chomp $line;
  next if $line =~ /^#/;
  my $loneCR = $line eq "\r";
  next if $loneCR && $lastLoneCR;
  $line =~ s/\xCE\x94|\xC2\xB0|\xE2\x88|[,.\xCE\xC2\xE2]/$word{$&} \/\/ ''/ge;
  print "$line\n";
  $lastLoneCR = $loneCR;
}
