#!/usr/bin/python3
"""Tells whether two dBASE III .NDX indexes hold the same entries: the same
record numbers under the same keys, in the same order, whatever the blocks
look like. Each index is walked with the independent reader of the engine's
tests, which also checks that the tree is sound.

Usage: index_entries.py OLD.NDX NEW.NDX
Prints 'same (N entries)' and exits 0, or says what differs and exits 1."""
import hashlib
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "xbase"))
import ndx_check  # noqa: E402


def entries_digest(path):
    """Returns (number of entries, digest of the entries in index order).
    One index at a time in memory: a large one walks to millions of entries."""
    with open(path, "rb") as f:
        ndx = f.read()
    header = ndx_check.read_header(ndx)
    walker = ndx_check.Walker(ndx, header)
    walker.walk(header["root"], 1)
    digest = hashlib.sha256()
    digest.update(b"%d %d|" % (header["key_length"], int(header["numeric"])))
    for key, record in walker.entries:
        digest.update(repr(key).encode() if header["numeric"] else key)
        digest.update(b"|%d|" % record)
    return len(walker.entries), digest.hexdigest()


def main(old_path, new_path):
    try:
        old_count, old_digest = entries_digest(old_path)
        new_count, new_digest = entries_digest(new_path)
    except (ndx_check.Bad, struct.error, RecursionError) as problem:
        print("unsound index: %s" % (problem or "cut short"))
        return 1
    if old_count != new_count:
        print("%d entries against %d" % (old_count, new_count))
        return 1
    if old_digest != new_digest:
        print("the %d entries differ in keys, record numbers or order" % old_count)
        return 1
    print("same (%d entries)" % old_count)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
