#!/usr/bin/env python3
"""Compares the output folders of the native and the Windows test host, file by file.

The host's manifest.txt names each result file and how it is compared:
  exact       identical bytes
  float32     little-endian float32 values, each within MAX_ULPS units in the last place of itself or
              of the largest magnitude in the file (a filter output is a sum of terms whose
              coefficients came from the C library; where the sum cancels to near zero, one ulp in a
              coefficient is many ulps of the small result, but never more than an ulp of the largest)
  grid-exact  a grid file: identical bytes
  grid        a grid file: 512-byte header identical but for the float32 range at bytes 160-167,
              which like the values must agree within MAX_ULPS
  solver-grid a grid from an iterative solver whose inputs went through a C library function (log,
              sine): the stopping sweep may move by one, so values (and the header range) agree only
              within SOLVER_RELATIVE of the native grid's span; every other header byte and every
              null node identical
  solver-float32  float32 values within SOLVER_RELATIVE of their largest magnitude
  solver-text a log of such a solver: same bytes except numbers, which agree within TEXT_RELATIVE
Files that are not in the manifest (logs written by the library) must be identical bytes.
Both trees must hold the same files, and no scratch file (name beginning with "~") may be left.
"""
import math
import os
import re
import struct
import sys

MAX_ULPS = 2
HEADER_BYTES = 512
RANGE_FIELDS = slice(160, 168)  # float32 minimum and maximum in the grid header
NULL_LIMIT = -1.0e30
# Observed: one input 1 ulp apart (logf of a near-halfway case) moved the minimum-curvature stopping
# sweep by one and the surface by 2e-4 of its span (4e-4 at an extrapolated corner of the header range).
SOLVER_RELATIVE = 2e-3
# The sweep count in that log moved from 387 to 386.
TEXT_RELATIVE = 1e-2


def ordered(bits):
    """Maps float32 bits onto integers that are ordered like the floats (-0 and +0 adjacent)."""
    return bits if bits < 0x80000000 else 0x80000000 - bits


def is_nan(bits):
    return (bits & 0x7F800000) == 0x7F800000 and (bits & 0x007FFFFF) != 0


def ulp_of(magnitude):
    """The spacing of float32 values at the given magnitude."""
    if magnitude == 0.0 or math.isinf(magnitude) or math.isnan(magnitude):
        return 0.0
    exponent = max(math.frexp(magnitude)[1], -125)
    return math.ldexp(1.0, exponent - 24)


def float_differences(a, b):
    """For two float32 arrays of equal length: the largest distance in ulps of the values themselves,
    the largest difference in ulps of the largest magnitude, and how many values differ."""
    n = len(a) // 4
    xa = struct.unpack("<%dI" % n, a[: 4 * n])
    xb = struct.unpack("<%dI" % n, b[: 4 * n])
    fa = struct.unpack("<%df" % n, a[: 4 * n])
    fb = struct.unpack("<%df" % n, b[: 4 * n])
    largest = max([abs(v) for v in fa if not math.isnan(v) and not math.isinf(v)] + [0.0])
    unit = ulp_of(largest)
    worst, worst_scaled, differing = 0, 0.0, 0
    for p, q, u, v in zip(xa, xb, fa, fb):
        if p == q or (is_nan(p) and is_nan(q)):
            continue
        differing += 1
        if is_nan(p) or is_nan(q):
            return float("inf"), float("inf"), differing
        d = abs(ordered(p) - ordered(q))
        scaled = abs(u - v) / unit if unit else float("inf")
        worst = max(worst, d)
        worst_scaled = max(worst_scaled, min(d, scaled))
    return worst, worst_scaled, differing


def floats(data):
    return struct.unpack("<%df" % (len(data) // 4), data[: 4 * (len(data) // 4)])


def solver_grid(name, a, b):
    """Header equal outside the range fields; nulls equal; values within SOLVER_RELATIVE of the span."""
    if a[:160] != b[:160] or a[168:HEADER_BYTES] != b[168:HEADER_BYTES]:
        return False, "%s: header differs outside the range fields" % name
    va, vb = floats(a[HEADER_BYTES:]), floats(b[HEADER_BYTES:])
    if any((x <= NULL_LIMIT) != (y <= NULL_LIMIT) for x, y in zip(va, vb)):
        return False, "%s: null nodes differ" % name
    present = [x for x in va if x > NULL_LIMIT]
    span = (max(present) - min(present)) if present else 0.0
    worst = max([abs(x - y) for x, y in zip(va, vb) if x > NULL_LIMIT] + [0.0])
    # The header range may describe a larger grid (the rotated frame): measured against its own span.
    range_a, range_b = floats(a[RANGE_FIELDS]), floats(b[RANGE_FIELDS])
    range_span = abs(range_a[1] - range_a[0])
    range_worst = max(abs(x - y) for x, y in zip(range_a, range_b))
    ok = worst <= SOLVER_RELATIVE * span and range_worst <= SOLVER_RELATIVE * range_span
    message = "%s: values differ by up to %.3g (span %.4g), header range by %.3g (span %.4g)" % (
        name, worst, span, range_worst, range_span)
    return ok, message


def relative_floats(name, a, b):
    """Values within SOLVER_RELATIVE of the span of the native values."""
    va, vb = floats(a), floats(b)
    span = (max(va) - min(va)) if va else 0.0
    worst = max([abs(x - y) for x, y in zip(va, vb)] + [0.0])
    return worst <= SOLVER_RELATIVE * span, "%s: largest difference %.3g, span %.4g" % (name, worst, span)


NUMBER = re.compile(rb"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")


def solver_text(name, a, b):
    """Same text once numbers are blanked out; numbers within TEXT_RELATIVE of each other."""
    if NUMBER.sub(b"#", a) != NUMBER.sub(b"#", b):
        return False, "%s: text differs outside its numbers" % name
    worst = 0.0
    for x, y in zip(NUMBER.findall(a), NUMBER.findall(b)):
        fx, fy = float(x), float(y)
        if fx != fy:
            worst = max(worst, abs(fx - fy) / max(abs(fx), abs(fy)))
    return worst <= TEXT_RELATIVE, "%s: numbers differ by up to %.2g relative" % (name, worst)


def compare(name, kind, a, b):
    """Returns (ok, message) for one file."""
    if len(a) != len(b):
        return False, "%s: %d bytes against %d" % (name, len(a), len(b))
    if kind == "solver-grid":
        return solver_grid(name, a, b)
    if kind == "solver-float32":
        return relative_floats(name, a, b)
    if kind == "solver-text":
        return solver_text(name, a, b)
    if kind in ("exact", "grid-exact"):
        if a == b:
            return True, None
        first = next(i for i in range(len(a)) if a[i] != b[i])
        return False, "%s: bytes differ from offset %d" % (name, first)
    if kind == "grid":
        ha, hb = bytearray(a[:HEADER_BYTES]), bytearray(b[:HEADER_BYTES])
        range_a, range_b = bytes(ha[RANGE_FIELDS]), bytes(hb[RANGE_FIELDS])
        ha[RANGE_FIELDS] = hb[RANGE_FIELDS] = bytes(8)
        if ha != hb:
            first = next(i for i in range(HEADER_BYTES) if ha[i] != hb[i])
            return False, "%s: header differs at offset %d" % (name, first)
        a, b = range_a + a[HEADER_BYTES:], range_b + b[HEADER_BYTES:]
    elif kind != "float32":
        return False, "%s: unknown kind %s" % (name, kind)
    if len(a) % 4:
        return False, "%s: length not a whole number of floats" % name
    worst, worst_scaled, differing = float_differences(a, b)
    message = "%s: %d values differ, largest %s ulps of the value, %.3g ulps of the largest magnitude" % (
        name, differing, worst, worst_scaled)
    if worst_scaled > MAX_ULPS:
        return False, message
    return True, message if differing else None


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
            body = a[RANGE_FIELDS] + a[HEADER_BYTES:] if kind == "grid" else a
            other = b[RANGE_FIELDS] + b[HEADER_BYTES:] if kind == "grid" else b
            worst_overall = max(worst_overall, float_differences(body, other)[1])

    for note in notes:
        print("note: " + note)
    for problem in problems:
        print("FAIL: " + problem)
    print("compared %d files; largest float32 difference %.3g ulps (limit %d)" % (compared, worst_overall, MAX_ULPS))
    print("%d passed, %d failed" % (passed, len(problems)))
    return 0 if not problems else 1


if __name__ == "__main__":
    sys.exit(main())
