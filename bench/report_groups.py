#!/usr/bin/python3
"""Compares two TWOFOLD password-mode reports by their groups of users.

Usage: report_groups.py OLD_REPORT NEW_REPORT

A password run keys every password under a secret drawn for that run, so the
order of its groups in key order differs from run to run. Each group of users
who share a password prints as consecutive pair blocks ("User X and Y both
had ...", the two detail blocks, two lines of asterisks), where each pair's
earlier user is the later user of the pair before. This compares the lines
before the first pair and after the last one as they stand, and the groups,
each as one unit, as sorted lists. Prints 'same' and exits 0, or says what
differs and exits 1."""
import collections
import hashlib
import re
import sys

PAIR = re.compile(rb"^User (-?\d+) and (-?\d+) both had ")
PAIR_END = b"*" * 64 + b"\n"


def parse(path):
    """Returns (lines before the first pair, digests of the groups, lines
    after the last pair). A large report has groups of many thousand pairs:
    each is read once, into its digest."""
    head, groups, tail = [], [], []
    group = None  # the digest of the group being read
    previous_later = None
    in_pair = ended_by_stars = False
    with open(path, "rb") as report:
        for number, line in enumerate(report, 1):
            if not in_pair:
                pair = PAIR.match(line)
                if pair is None:
                    (head if group is None else tail).append(line)
                    continue
                if tail:
                    raise SystemExit("%s: a pair after the lines that end the pairs, line %d" % (path, number))
                later, earlier = pair.groups()
                if group is None or earlier != previous_later:
                    if group is not None:
                        groups.append(group.digest())
                    group = hashlib.sha256()
                previous_later = later
                in_pair = True
                ended_by_stars = False
            group.update(line)
            if line == PAIR_END:
                in_pair = not ended_by_stars
                ended_by_stars = True
            else:
                ended_by_stars = False
    if group is not None:
        groups.append(group.digest())
    return head, groups, tail


def main(old_path, new_path):
    old_head, old_groups, old_tail = parse(old_path)
    new_head, new_groups, new_tail = parse(new_path)
    problems = []
    if old_head != new_head:
        problems.append("the lines before the pairs differ")
    if old_tail != new_tail:
        problems.append("the lines after the pairs differ")
    if len(old_groups) != len(new_groups):
        problems.append("%d groups against %d" % (len(old_groups), len(new_groups)))
    else:
        unmatched = collections.Counter(old_groups) - collections.Counter(new_groups)
        if unmatched:
            problems.append("%d of %d groups differ" % (sum(unmatched.values()), len(old_groups)))
    if problems:
        print("; ".join(problems))
        return 1
    print("same (%d groups)" % len(old_groups))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
