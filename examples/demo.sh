#!/usr/bin/env bash
# Demo: builds a small example grid and runs it through the library's entry points (via ctypes).
set -euo pipefail
build=${1:-build}
lib=$(cd "$build" && pwd)/libDEVarev32.so
out=$(pwd)/demo-output
mkdir -p "$out"
cd "$out"
python3 - "$lib" <<'PY'
import ctypes, math, struct, sys
lib = ctypes.CDLL(sys.argv[1])
nx, ny = 60, 40
def header(nx, ny, order=1, dx=1.0, dy=1.0, x0=0.0, y0=0.0):
    h = struct.pack('<5i7d', 4, 2, nx, ny, order, dx, dy, x0, y0, 0.0, 0.0, 1.0)
    h += b' ' * 64 + struct.pack('<5i4fdi', 0, 0, 0, 0, 0, -50.0, 50.0, -1e32, -1e32, -1e32, 0)
    return h + b' ' * (512 - len(h) - 0)
# A synthetic anomaly: two buried sources on a gentle regional slope.
vals = []
for j in range(ny):
    for i in range(nx):
        z = 0.05 * i
        for (xs, ys, d, a) in ((20, 15, 5, 400.0), (42, 28, 8, -900.0)):
            r2 = (i - xs) ** 2 + (j - ys) ** 2 + d * d
            z += a * d / r2 ** 1.5
        vals.append(z)
with open('anomaly.grd', 'wb') as f:
    f.write(header(nx, ny)[:512])
    f.write(struct.pack('<%df' % len(vals), *vals))
F, I = ctypes.c_float, ctypes.c_int32
def name(s): return ctypes.create_string_buffer(s.encode().ljust(256), 256)
row = (F * 80)()
args = [F(1), F(1), F(-30), F(-20), I(nx), I(ny), F(1), F(1), F(0), F(0), I(80), I(60), row,
        F(25), F(40), F(30), F(0), F(0), F(1), F(1), I(1), F(-1e32), F(min(vals)), F(max(vals))]
lib.GEOROT(name('anomaly.grd\0'), 256, name('rotated.grd'), 256, *[ctypes.byref(a) if not isinstance(a, ctypes.Array) else a for a in args])
lib.GEOFLIP(name('anomaly.grd\0'), 256, name('turned.grd'), 256)
PY
echo "Demo outputs in $out:"
for f in anomaly.grd rotated.grd turned.grd; do
  printf '  %-12s %8d bytes\n' "$f" "$(stat -c %s "$f")"
done
