#!/usr/bin/python3
"""An independent check of a dBASE III .NDX index against its .DBF file,
written from the published layout of both formats.

Usage: ndx_check.py DATA.DBF INDEX.NDX
Prints 'OK depth=D keys=K blocks=B' and exits 0 when the index is sound:
its header is consistent, every tree block keeps within its limits, all
leaves lie at one depth, each interior key is the largest key of its child's
subtree, and the leaves hold every record of the data file exactly once, in
ascending key order with equal keys in record-number order. Otherwise it
prints what is wrong and exits 1."""
import struct
import sys

import dbfread

BLOCK = 512


class Bad(Exception):
    pass


def read_header(ndx):
    root, blocks, _, key_length, max_keys, key_type, entry_size = struct.unpack_from(
        "<IIIHHHH", ndx, 0)
    unique = ndx[23]
    expression = ndx[24:BLOCK].split(b"\0", 1)[0].decode("ascii").strip()
    if entry_size != (8 + key_length + 3) // 4 * 4:
        raise Bad("entry size %d for key length %d" % (entry_size, key_length))
    if max_keys != (BLOCK - 8) // entry_size:
        raise Bad("max keys %d for entry size %d" % (max_keys, entry_size))
    if key_type not in (0, 1) or (key_type == 1 and key_length != 8):
        raise Bad("key type %d with key length %d" % (key_type, key_length))
    if blocks * BLOCK > len(ndx) or not 1 <= root < blocks:
        raise Bad("root %d, %d blocks, file of %d bytes" % (root, blocks, len(ndx)))
    if any(ndx[24 + len(expression) + 1:BLOCK]) or any(ndx[8:12]) or any(ndx[20:23]):
        raise Bad("reserved header bytes not zero")
    return dict(root=root, blocks=blocks, key_length=key_length, max_keys=max_keys,
                numeric=key_type == 1, entry_size=entry_size, unique=unique,
                expression=expression)


def key_value(header, raw):
    return struct.unpack("<d", raw)[0] if header["numeric"] else raw


class Walker:
    def __init__(self, ndx, header):
        self.ndx, self.h = ndx, header
        self.entries, self.leaf_depths, self.seen = [], set(), set()

    def walk(self, block, depth):
        """Returns the largest key in the subtree of `block`."""
        if not 1 <= block < self.h["blocks"] or block in self.seen:
            raise Bad("block %d out of range or reached twice" % block)
        self.seen.add(block)
        base = block * BLOCK
        count = struct.unpack_from("<I", self.ndx, base)[0]
        if count > self.h["max_keys"]:
            raise Bad("block %d holds %d keys" % (block, count))
        size, length = self.h["entry_size"], self.h["key_length"]
        entries = []
        for i in range(count + 1):
            at = base + 4 + i * size
            if i < count:
                child, record = struct.unpack_from("<II", self.ndx, at)
                entries.append((child, record, self.ndx[at + 8:at + 8 + length]))
            else:
                # Behind the last entry only a child pointer, which may end the block.
                entries.append((struct.unpack_from("<I", self.ndx, at)[0], 0, None))
        if entries[0][0] == 0:
            return self.leaf(block, depth, entries[:count])
        largest = None
        for i, (child, record, raw) in enumerate(entries):
            below = self.walk(child, depth + 1)
            if i < count:
                if record != 0:
                    raise Bad("interior block %d entry %d has record %d" % (block, i, record))
                if below is not None and key_value(self.h, raw) != below:
                    raise Bad("interior block %d key %d is not its child's largest" % (block, i))
                largest = key_value(self.h, raw)
            else:
                largest = below if below is not None else largest
        return largest

    def leaf(self, block, depth, entries):
        self.leaf_depths.add(depth)
        for child, record, raw in entries:
            if child != 0:
                raise Bad("leaf block %d mixes in a child" % block)
            self.entries.append((key_value(self.h, raw), record))
        return key_value(self.h, entries[-1][2]) if entries else None


def expected_entries(dbf_path, header):
    table = dbfread.DBF(dbf_path, raw=True, load=False)
    with open(dbf_path, "rb") as f:
        data = f.read()
    count, header_length, record_length = struct.unpack_from("<IHH", data, 4)
    field = next(f for f in table.fields if f.name.upper() == header["expression"].upper())
    offset = 1 + sum(f.length for f in table.fields[:table.fields.index(field)])
    result = []
    for number in range(1, count + 1):
        start = header_length + (number - 1) * record_length + offset
        raw = data[start:start + field.length]
        result.append((key_of(field, raw, header), number))
    return result


def key_of(field, raw, header):
    if not header["numeric"]:
        return raw.ljust(header["key_length"], b" ")
    text = raw.decode("ascii").strip()
    if field.type == "D":
        if not text:
            return 0.0
        y, m, d = int(text[:4]), int(text[4:6]), int(text[6:8])
        a = (14 - m) // 12
        yy, mm = y + 4800 - a, m + 12 * a - 3
        return float(d + (153 * mm + 2) // 5 + 365 * yy + yy // 4 - yy // 100 + yy // 400 - 32045)
    return float(text) if text else 0.0


def main(dbf_path, ndx_path):
    with open(ndx_path, "rb") as f:
        ndx = f.read()
    header = read_header(ndx)
    walker = Walker(ndx, header)
    walker.walk(header["root"], 1)
    if len(walker.leaf_depths) > 1:
        raise Bad("leaves at depths %s" % sorted(walker.leaf_depths))
    if walker.entries != sorted(walker.entries):
        raise Bad("entries not in ascending key and record order")
    expected = sorted(expected_entries(dbf_path, header))
    if header["unique"]:
        firsts = {}
        for key, number in expected:
            firsts.setdefault(key, number)
        expected = sorted((k, n) for k, n in firsts.items())
    if walker.entries != expected:
        missing = set(expected) - set(walker.entries)
        extra = [e for e in walker.entries if e not in set(expected)]
        raise Bad("%d entries, %d expected; %d missing, %d extra" % (
            len(walker.entries), len(expected), len(missing), len(extra)))
    print("OK depth=%d keys=%d blocks=%d" % (walker.leaf_depths.pop() if walker.leaf_depths else 0,
                                             len(walker.entries), header["blocks"]))


if __name__ == "__main__":
    try:
        main(sys.argv[1], sys.argv[2])
    except Bad as problem:
        print("BAD " + str(problem))
        sys.exit(1)
