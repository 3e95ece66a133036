#!/usr/bin/env python3
"""Checks the export and import tables of DEVarev32.dll with the cross objdump.

Exports: exactly NAME and _NAME@bytes for every entry of the generated table, each pair at one address.
Imports: Windows system DLLs only (the runtime is linked in statically).
"""
import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll"}


def main():
    dll, table = sys.argv[1], sys.argv[2]
    expected = {}
    with open(table) as f:
        for line in f:
            m = re.match(r'\s*\{"([A-Z0-9_]+)",\s*(\d+)\}', line)
            if m:
                expected[m.group(1)] = int(m.group(2))
    dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", dll], check=True, capture_output=True,
                          text=True).stdout

    # The address table comes first ("+base[n] RVA" lines), then the "[Ordinal/Name Pointer] Table".
    addresses = [int(a, 16) for a in re.findall(r"\+base\[\s*\d+\]\s+([0-9a-f]+)\s+Export RVA", dump)]
    names_part = dump.split("[Ordinal/Name Pointer] Table", 1)
    exported = {}
    if len(names_part) == 2:
        for m in re.finditer(r"^\s*\[\s*(\d+)\]\s+(\S+)\s*$", names_part[1], re.M):
            exported[m.group(2)] = int(m.group(1))

    problems = []
    want = set()
    for name, words in expected.items():
        want |= {name, "_%s@%d" % (name, 4 * words)}
    for extra in sorted(set(exported) - want):
        problems.append("unexpected export " + extra)
    for missing in sorted(want - set(exported)):
        problems.append("missing export " + missing)
    # In the name table objdump prints "[i] name" with i the name's index in the address table.
    for name, words in expected.items():
        decorated = "_%s@%d" % (name, 4 * words)
        if name in exported and decorated in exported:
            a, b = addresses[exported[name]], addresses[exported[decorated]]
            if a != b:
                problems.append("%s and %s at different addresses" % (name, decorated))

    imports = {m.lower() for m in re.findall(r"DLL Name:\s*(\S+)", dump)}
    for dllname in sorted(imports - SYSTEM_DLLS):
        problems.append("imports non-system DLL " + dllname)

    for p in problems:
        print("FAIL: " + p)
    print("%d entry points, %d names exported, imports: %s" % (len(expected), len(exported),
                                                               ", ".join(sorted(imports))))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
