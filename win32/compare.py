#!/usr/bin/env python3
"""Compares the output folders of the native and the Windows test host, file by file.

The host's manifest.txt names each result file and how it is compared:
  exact       identical bytes
  float32     little-endian float32 values, each within MAX_ULPS units in the last place
  grid-exact  a grid file: identical bytes
  grid        a grid file: 512-byte header identical, values within MAX_ULPS
Files that are not in the manifest (logs written by the library) must be identical bytes.
Both trees must hold the same files, and no scratch file (name beginning with "~") may be left.
"""
import os
import struct
import sys

MAX_ULPS = 2
HEADER_BYTES = 512


def ordered(bits):
    """Maps float32 bits onto integers that are ordered like the floats (-0 and +0 adjacent)."""
    return bits if bits < 0x80000000 else 0x80000000 - bits


def is_nan(bits):
    return (bits & 0x7F800000) == 0x7F800000 and (bits & 0x007FFFFF) != 0


def float_differences(a, b):
    """Largest distance in ulps between two float32 arrays of equal length, and how many differ."""
    n = len(a) // 4
    xa = struct.unpack("<%dI" % n, a[: 4 * n])
    xb = struct.unpack("<%dI" % n, b[: 4 * n])
    worst, differing = 0, 0
    for p, q in zip(xa, xb):
        if p == q:
            continue
        if is_nan(p) and is_nan(q):
            continue
        differing += 1
        d = float("inf") if is_nan(p) or is_nan(q) else abs(ordered(p) - ordered(q))
        worst = max(worst, d)
    return worst, differing


def compare(name, kind, a, b):
    """Returns (ok, message) for one file."""
    if len(a) != len(b):
        return False, "%s: %d bytes against %d" % (name, len(a), len(b))
    if kind in ("exact", "grid-exact"):
        if a == b:
            return True, None
        first = next(i for i in range(len(a)) if a[i] != b[i])
        return False, "%s: bytes differ from offset %d" % (name, first)
    if kind == "grid":
        if a[:HEADER_BYTES] != b[:HEADER_BYTES]:
            first = next(i for i in range(HEADER_BYTES) if a[i] != b[i])
            return False, "%s: header differs at offset %d" % (name, first)
        a, b = a[HEADER_BYTES:], b[HEADER_BYTES:]
    elif kind != "float32":
        return False, "%s: unknown kind %s" % (name, kind)
    if len(a) % 4:
        return False, "%s: length not a whole number of floats" % name
    worst, differing = float_differences(a, b)
    if worst > MAX_ULPS:
        return False, "%s: %d values differ, largest difference %s ulps" % (name, differing, worst)
    return True, ("%s: %d values differ, largest %d ulps" % (name, differing, worst)) if differing else None


def tree(root):
    """Paths of all files below root, relative to it, with "/" separators."""
    for folder, _, files in os.walk(root):
        for f in files:
            yield os.path.relpath(os.path.join(folder, f), root).replace(os.sep, "/")


def main():
    if len(sys.argv) != 3:
        print("usage: compare.py NATIVE_DIR WINDOWS_DIR", file=sys.stderr)
        return 2
    native, windows = sys.argv[1], sys.argv[2]
    kinds = {}
    with open(os.path.join(native, "manifest.txt")) as f:
        for line in f:
            if line.strip():
                name, kind = line.split()
                kinds[name] = kind
    files_native = set(tree(native))
    files_windows = set(tree(windows))
    problems = []
    for name in sorted(files_native ^ files_windows):
        problems.append("%s: only in %s" % (name, native if name in files_native else windows))
    for name in sorted(files_native | files_windows):
        if os.path.basename(name).startswith("~"):
            problems.append("%s: scratch file left behind" % name)
    for name in kinds:
        if name not in files_native:
            problems.append("%s: listed in the manifest but not written" % name)

    worst_overall, compared, passed, notes = 0, 0, 0, []
    for name in sorted(files_native & files_windows):
        with open(os.path.join(native, name), "rb") as f:
            a = f.read()
        with open(os.path.join(windows, name), "rb") as f:
            b = f.read()
        kind = kinds.get(name, "exact")
        ok, message = compare(name, kind, a, b)
        compared += 1
        if not ok:
            problems.append(message)
        else:
            passed += 1
            if message:
                notes.append(message)
        if ok and kind in ("float32", "grid"):
            body = a[HEADER_BYTES:] if kind == "grid" else a
            other = b[HEADER_BYTES:] if kind == "grid" else b
            worst_overall = max(worst_overall, float_differences(body, other)[0])

    for note in notes:
        print("note: " + note)
    for problem in problems:
        print("FAIL: " + problem)
    print("compared %d files; largest float32 difference %d ulps (limit %d)" % (compared, worst_overall, MAX_ULPS))
    print("%d passed, %d failed" % (passed, len(problems)))
    return 0 if not problems else 1


if __name__ == "__main__":
    sys.exit(main())
