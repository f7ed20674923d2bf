#!/usr/bin/python3
"""Reads what TWOFOLD's group writers wrote with Python's own readers and
lists what they read, one line each, for a test to compare; non-ASCII
characters are listed as JSON escapes (\\u00e9).

  read_back.py csv FILE    the header, then each row, as JSON arrays
  read_back.py jsonl FILE  each group's members but its users as a JSON
                           object, then each user as a JSON object indented
                           by two blanks
  read_back.py csv-groups FILE, read_back.py jsonl-groups FILE
                           each group's record numbers on a line, in the
                           order written; checks that the groups are
                           numbered 1, 2, 3, ... and that each CSV group's
                           rows stand together
  read_back.py cp437 FILE  checks that FILE holds the bytes 20 to FF hex of
                           code page 437 as Python's codec decodes them
  read_back.py bases FILE  checks lines "XX base" (a byte in hex, the ASCII
                           base letters it folds to, or nothing) for 80-FF

Anything the format does not allow (bytes that are not UTF-8, CR line ends,
rows of another length than the header, a line that is not an object) is
an error: a message on standard error and exit status 1."""
import csv
import io
import json
import sys
import unicodedata


def fail(message):
    sys.stderr.write("read_back.py: " + message + "\n")
    sys.exit(1)


def listed(value):
    return json.dumps(value, ensure_ascii=True, separators=(",", ":"))


def read_csv(data):
    if b"\r" in data:
        fail("a CR in the CSV (the line ends are LF)")
    if data and not data.endswith(b"\n"):
        fail("the last row has no line end")
    rows = list(csv.reader(io.StringIO(data.decode("utf-8"), newline=""), strict=True))
    if not rows:
        fail("no header row")
    for number, row in enumerate(rows):
        if len(row) != len(rows[0]):
            fail("row %d has %d fields, the header %d" % (number, len(row), len(rows[0])))
        print(listed(row))


def read_json_lines(data):
    text = data.decode("utf-8")
    if text and not text.endswith("\n"):
        fail("the last line has no line end")
    for number, line in enumerate(text.splitlines()):
        group = json.loads(line)
        if not isinstance(group, dict) or not isinstance(group.get("users"), list):
            fail("line %d is not a group object with users" % number)
        print(listed({name: value for name, value in group.items() if name != "users"}))
        for user in group["users"]:
            print("  " + listed(user))


def numbered_groups(numbered_records):
    """(group number, record) pairs in the order read, as lists of records."""
    groups = []
    for number, record in numbered_records:
        if number == len(groups) + 1:
            groups.append([])
        elif number != len(groups):
            fail("group %d follows group %d" % (number, len(groups)))
        groups[-1].append(record)
    return groups


def list_groups(groups):
    for records in groups:
        print(" ".join(str(record) for record in records))


def read_csv_groups(data):
    rows = list(csv.DictReader(io.StringIO(data.decode("utf-8"), newline=""), strict=True))
    list_groups(numbered_groups((int(row["group"]), int(row["record"])) for row in rows))


def read_json_groups(data):
    groups = [json.loads(line) for line in data.decode("utf-8").splitlines()]
    list_groups(numbered_groups((group["group"], user["record"])
                                for group in groups for user in group["users"]))


def check_cp437(data):
    expected = bytes(range(0x20, 0x100)).decode("cp437")
    got = data.decode("utf-8")
    if got != expected:
        wrong = [("%02X" % (0x20 + i), listed(g), listed(e))
                 for i, (g, e) in enumerate(zip(got, expected)) if g != e]
        fail("differs from Python's cp437 (byte, written, expected): %s; lengths %d and %d"
             % (wrong, len(got), len(expected)))
    print("ok")


# Latin letters that do not decompose to their base, and Latin-named
# characters that stand for symbols in this code page.
LIGATURES = {"\u00e6": "ae", "\u00c6": "ae", "\u00df": "ss"}
SYMBOLS = {"\u0192", "\u207f"}  # florin sign, superscript n


def expected_base(character):
    if character in LIGATURES:
        return LIGATURES[character]
    name = unicodedata.name(character, "")
    if not unicodedata.category(character).startswith("L") or "LATIN" not in name:
        return ""
    if character in SYMBOLS:
        return ""
    stripped = "".join(c for c in unicodedata.normalize("NFD", character)
                       if not unicodedata.combining(c))
    return stripped.lower()


def check_bases(data):
    wrong = []
    lines = data.decode("ascii").splitlines()
    if len(lines) != 128:
        fail("%d lines, not 128" % len(lines))
    for line in lines:
        byte_hex, _, base = line.partition(" ")
        character = bytes([int(byte_hex, 16)]).decode("cp437")
        if base != expected_base(character):
            wrong.append("%s %s: %r, expected %r" % (byte_hex, listed(character), base,
                                                     expected_base(character)))
    if wrong:
        fail("wrong bases: " + "; ".join(wrong))
    print("ok")


def main(mode, path):
    with open(path, "rb") as file:
        data = file.read()
    readers = {"csv": read_csv, "jsonl": read_json_lines, "csv-groups": read_csv_groups,
               "jsonl-groups": read_json_groups, "cp437": check_cp437, "bases": check_bases}
    if mode not in readers:
        fail("unknown mode " + mode)
    try:
        readers[mode](data)
    except (UnicodeDecodeError, csv.Error, json.JSONDecodeError, KeyError, ValueError) as error:
        fail(str(error))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
