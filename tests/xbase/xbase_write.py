#!/usr/bin/python3
"""An independent writer of dBASE III files, from the published layout:
writes OTHERS.DBF (fields NAME C 10, QTY N 6.1, BORN D, OK L; some records
marked deleted; no end mark) with OTHERS1.NDX on NAME and OTHERS2.NDX on QTY,
their tree blocks in a shuffled order. Prints what a reader must see: for
each index, the records in key order as 'index|record|NAME|QTY|BORN|OK|mark'.

Usage: xbase_write.py RECORDS"""
import random
import struct
import sys

BLOCK = 512
FIELDS = [("NAME", "C", 10, 0), ("QTY", "N", 6, 1), ("BORN", "D", 8, 0), ("OK", "L", 1, 0)]


def records(count, rng):
    rows = []
    for number in range(1, count + 1):
        name = "%s%03d" % (rng.choice(["ADAMS", "baker", "Cole", "DIAZ"]), rng.randrange(300))
        qty = "" if number % 17 == 0 else "%.1f" % (rng.randrange(-9999, 99999) / 10)
        born = "" if number % 13 == 0 else "%04d%02d%02d" % (
            rng.randrange(1900, 2030), rng.randrange(1, 13), rng.randrange(1, 29))
        mark = "*" if number % 7 == 0 else " "
        rows.append(dict(NAME=name, QTY=qty, BORN=born, OK=rng.choice("TFYN?"), mark=mark))
    return rows


def write_dbf(path, rows):
    record_length = 1 + sum(f[2] for f in FIELDS)
    header_length = 32 + 32 * len(FIELDS) + 1
    out = bytearray(struct.pack("<B3BIHH20x", 3, 99, 12, 31, len(rows), header_length,
                                record_length))
    for name, kind, width, decimals in FIELDS:
        out += struct.pack("<11sc4xBB14x", name.encode(), kind.encode(), width, decimals)
    out += b"\r"
    for row in rows:
        out += row["mark"].encode()
        for name, kind, width, _ in FIELDS:
            value = row[name]
            out += (value.rjust(width) if kind == "N" else value.ljust(width)).encode()
    with open(path, "wb") as f:
        f.write(out)


def julian(text):
    if not text.strip():
        return 0.0
    y, m, d = int(text[:4]), int(text[4:6]), int(text[6:8])
    a = (14 - m) // 12
    yy, mm = y + 4800 - a, m + 12 * a - 3
    return float(d + (153 * mm + 2) // 5 + 365 * yy + yy // 4 - yy // 100 + yy // 400 - 32045)


def write_ndx(path, expression, entries, numeric, key_length, rng):
    """entries: (key bytes, record number) in key order."""
    entry_size = (8 + key_length + 3) // 4 * 4
    max_keys = (BLOCK - 8) // entry_size
    blocks = {}
    numbers = iter(rng.sample(range(2, 100000), 99998))

    def new_block():
        return next(numbers)

    def entry(child, record, key):
        return struct.pack("<II", child, record) + key.ljust(entry_size - 8, b"\0")

    # Leaves a few keys short of full, then interior levels above them.
    level = []
    fill = max(1, max_keys - 3)
    for start in range(0, len(entries), fill):
        chunk = entries[start:start + fill]
        body = struct.pack("<I", len(chunk)) + b"".join(entry(0, r, k) for k, r in chunk)
        level.append((new_block(), body, chunk[-1][0]))
    if not level:
        level.append((new_block(), struct.pack("<I", 0), None))
    while len(level) > 1:
        upper = []
        for start in range(0, len(level), max_keys + 1):
            chunk = level[start:start + max_keys + 1]
            body = struct.pack("<I", len(chunk) - 1)
            body += b"".join(entry(b, 0, k) for b, _, k in chunk[:-1])
            body += struct.pack("<I", chunk[-1][0])
            upper.append((new_block(), body, chunk[-1][2]))
        for number, body, _ in level:
            blocks[number] = body
        level = upper
    blocks[level[0][0]] = level[0][1]
    # Renumber densely but keep the shuffled order.
    order = sorted(blocks)
    renumber = {old: new for new, old in enumerate(rng.sample(order, len(order)), start=1)}
    image = bytearray(BLOCK * (len(order) + 1))
    for old, body in blocks.items():
        fixed = bytearray(body)
        count = struct.unpack_from("<I", fixed, 0)[0]
        children = count + 1 if struct.unpack_from("<I", fixed, 4)[0] != 0 else 0
        for i in range(children):
            at = 4 + i * entry_size
            child = struct.unpack_from("<I", fixed, at)[0]
            struct.pack_into("<I", fixed, at, renumber[child])
        start = renumber[old] * BLOCK
        image[start:start + len(fixed)] = fixed
    header = struct.pack("<IIIHHHHxxxB", renumber[level[0][0]], len(order) + 1, 0, key_length,
                         max_keys, 1 if numeric else 0, entry_size, 0)
    header += expression.encode() + b"\0"
    image[0:len(header)] = header
    with open(path, "wb") as f:
        f.write(image)


def main(count):
    rng = random.Random(20261222)
    rows = records(count, rng)
    write_dbf("OTHERS.DBF", rows)
    by_name = sorted((row["NAME"].ljust(10).encode(), n) for n, row in enumerate(rows, 1))
    write_ndx("OTHERS1.NDX", "NAME", by_name, False, 10, rng)
    by_qty = sorted((float(row["QTY"]) if row["QTY"] else 0.0, n) for n, row in enumerate(rows, 1))
    write_ndx("OTHERS2.NDX", "qty", [(struct.pack("<d", k), n) for k, n in by_qty], True, 8, rng)
    for label, order in (("OTHERS1", by_name), ("OTHERS2", by_qty)):
        for _, number in order:
            row = rows[number - 1]
            print("%s|%d|%s|%s|%s|%s|%s" % (label, number, row["NAME"].ljust(10),
                                            row["QTY"].rjust(6), row["BORN"].ljust(8), row["OK"],
                                            row["mark"]))


if __name__ == "__main__":
    main(int(sys.argv[1]))
