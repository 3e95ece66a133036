#!/usr/bin/env python3
"""Checks that the Windows C declarations in README.md have exactly the types of include/DEVarev32.h.

Compiles the README's declaration block with the cross compiler, with one static assertion per entry
point that the header declares (calling convention and every parameter type must agree).
Usage: check_readme.py README HEADER_DIR CC
"""
import re
import subprocess
import sys
import tempfile


def main():
    readme, include_dir, cc = sys.argv[1:4]
    text = open(readme).read()
    parts = text.split("```c\n#include <stdint.h>")
    if len(parts) < 2:
        print("FAIL: no declaration block in " + readme)
        return 1
    block = "#include <stdint.h>" + parts[1].split("```")[0]
    header = open(include_dir + "/DEVarev32.h").read()
    names = re.findall(r"\(DV \*(\w+)_t\)", block)
    source = '#include "DEVarev32.h"\n' + block + "\n"
    checked = []
    for name in names:
        if re.search(r"DEVAREV_CALL\s+%s\(" % name, header):
            source += '_Static_assert(__builtin_types_compatible_p(%s_t, __typeof__(&%s)), "%s");\n' % (
                name, name, name)
            checked.append(name)
    with tempfile.NamedTemporaryFile("w", suffix=".c", delete=False) as f:
        f.write(source)
    result = subprocess.run([cc, "-fsyntax-only", "-I" + include_dir, f.name], capture_output=True, text=True)
    if result.returncode != 0:
        print(result.stderr)
        print("FAIL: README declarations differ from the header")
        return 1
    print("README declarations match the header for %d of %d entry points" % (len(checked), len(names)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
