#!/usr/bin/perl
# An independent walk of a dBASE III .NDX index with Perl's XBase::Index
# (Debian package libdbd-xbase-perl), checked against its data file as
# Perl's XBase reads it.
#
# Usage: ndx_walk.pl DATA.DBF INDEX.NDX FIELD [unique]
# Prints 'OK keys=K' and exits 0 when the walk gives each record of the data
# file exactly once (for a unique index: the first record of each key), with
# that record's FIELD as its key, keys ascending and equal keys in record
# order. Otherwise prints what is wrong and exits 1.
use strict;
use warnings;
use XBase;
use XBase::Index;

sub bad { print "BAD @_\n"; exit 1; }

my ($dbf, $ndx, $field, $unique) = @ARGV;
my $table = XBase->new(name => $dbf, ignorememo => 1) or bad(XBase->errstr);
my $type = $table->field_type(uc $field) or bad("no field $field");
my $index = XBase::Index->new($ndx) or bad(XBase::Index->errstr);
$index->prepare_select or bad($index->errstr);

# The key a record gives: the text as stored, or the number (a date as its
# Julian day number).
sub key_of {
  my ($value) = @_;
  return $value if $type eq 'C';
  return 0 if !defined $value || $value !~ /\d/;
  return $value + 0 unless $type eq 'D';
  my ($y, $m, $d) = $value =~ /^(\d{4})(\d\d)(\d\d)$/ or return 0;
  my $a = int((14 - $m) / 12);
  my ($yy, $mm) = ($y + 4800 - $a, $m + 12 * $a - 3);
  return $d + int((153 * $mm + 2) / 5) + 365 * $yy + int($yy / 4) - int($yy / 100) + int($yy / 400) - 32045;
}

sub order {
  my ($x, $y) = @_;
  return $type eq 'C' ? $x cmp $y : $x <=> $y;
}

my $width = $table->field_length(uc $field);
my (%seen, %keys_seen);
my ($count, $previous_key, $previous_record) = (0);
while (my ($key, $record) = $index->fetch) {
  bad("record $record is not in the data file") if $record < 1 || $record > $table->last_record + 1;
  bad("record $record twice") if $seen{$record}++;
  my (undef, $value) = $table->get_record($record - 1, uc $field);
  my $expected = key_of($value);
  $expected = sprintf("%-*s", $width, $expected) if $type eq 'C';
  bad("record $record has key [$expected], the index [$key]") if order($key, $expected) != 0;
  if (defined $previous_key) {
    my $step = order($previous_key, $key);
    bad("key [$key] of record $record after [$previous_key]") if $step > 0;
    bad("record $record after record $previous_record with the same key") if $step == 0 && $record < $previous_record;
  }
  ($previous_key, $previous_record) = ($key, $record);
  $keys_seen{$type eq 'C' ? $key : $key + 0} = 1;
  ++$count;
}
my $records = $table->last_record + 1;
if ($unique) {
  bad("$count entries for " . scalar(keys %keys_seen) . " keys") if $count != keys %keys_seen;
} else {
  bad("$count entries for $records records") if $count != $records;
}
print "OK keys=$count\n";
