#!/usr/bin/python3
"""Prints every record of a .DBF file as dbfread reads it, one line each:
the deletion state, then the field values separated by '|'. Dates print as
CCYYMMDD, empty ones and empty numbers as 'None'."""
import sys

import dbfread


def text(value):
    if value is None:
        return "None"
    if hasattr(value, "strftime"):
        return value.strftime("%Y%m%d")
    if isinstance(value, float):
        return "%.2f" % value
    return str(value)


def main(path):
    table = dbfread.DBF(path, char_decode_errors="strict", load=True)
    print("fields " + " ".join("%s:%s:%d:%d" % (f.name, f.type, f.length, f.decimal_count)
                                for f in table.fields))
    rows = [("live", r) for r in table.records] + [("deleted", r) for r in table.deleted]
    for state, record in rows:
        print(state + "|" + "|".join(text(v) for v in record.values()))


if __name__ == "__main__":
    main(sys.argv[1])
