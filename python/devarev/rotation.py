"""Rotation of grids onto true axes, and the quarter turn."""
import math
import numbers

from . import _devarev
from ._context import resolve
from .grids import reshaped, to_engine


def rotate(grid, angle, centre=None, output=None, *, context=None, spacing=None, origin=None):
    """Bilinear resampling of a grid computed in a frame rotated by ``angle`` degrees onto true axes.

    A true offset (x, y) from the ``centre`` (easting, northing, default the grid's centre) lies at
    (x cos A - y sin A, x sin A + y cos A) in the grid's frame. ``output`` = (nx, ny, west, south,
    dx, dy) gives the output nodes (default: the input's spacing over the extent of the rotated
    grid); nodes outside the input are NaN. Coordinates are taken relative to the centre in float64
    before the float32 arithmetic, so UTM coordinates keep their sub-metre digits.
    """
    if isinstance(angle, bool) or not isinstance(angle, numbers.Real) or not math.isfinite(angle):
        raise ValueError(f"angle must be a finite number of degrees, not {angle!r}")
    cx, cy = (None, None) if centre is None else (float(centre[0]), float(centre[1]))
    if output is not None:
        nx, ny, x0, y0, dx, dy = output
        output = (int(nx), int(ny), float(x0), float(y0), float(dx), float(dy))
    engine, layout = to_engine(grid, spacing, origin)
    return reshaped(_devarev.rotate(resolve(context), engine, float(angle), cx, cy, output), layout)


def quarter_turn(grid, *, context=None, spacing=None, origin=None):
    """A quarter turn counter-clockwise in the grid's own frame: the node at (x, y) comes to (-y, x).
    The result has no CRS (it is no longer on the ground)."""
    engine, layout = to_engine(grid, spacing, origin)
    out = reshaped(_devarev.quarter_turn(resolve(context), engine), layout)
    if hasattr(out, "coords") and "spatial_ref" in out.coords:
        out = out.drop_vars("spatial_ref")
    return out
