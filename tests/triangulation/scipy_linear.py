#!/usr/bin/python3
"""Reference for the triangulation gridding tests: linear interpolation on scipy's (Qhull) Delaunay
triangulation at the grid nodes, the node coordinates formed in single precision as the library does.

usage: scipy_linear.py POINTS X0 Y0 DX DY NX NY OUT
POINTS holds float32 records (x, y, z); OUT receives NY*NX float64 values, row after row, NaN outside
the convex hull."""
import sys

import numpy as np
from scipy.interpolate import LinearNDInterpolator


def main():
    points = np.fromfile(sys.argv[1], dtype="<f4").reshape(-1, 3)
    x0, y0, dx, dy = (np.float32(v) for v in sys.argv[2:6])
    nx, ny = int(sys.argv[6]), int(sys.argv[7])
    xs = x0 + np.arange(nx, dtype=np.float32) * dx
    ys = y0 + np.arange(ny, dtype=np.float32) * dy
    gx, gy = np.meshgrid(xs.astype(np.float64), ys.astype(np.float64))
    f = LinearNDInterpolator(points[:, :2].astype(np.float64), points[:, 2].astype(np.float64))
    f(gx, gy).astype("<f8").tofile(sys.argv[8])


if __name__ == "__main__":
    main()
