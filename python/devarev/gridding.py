"""Gridding of scattered data onto regular grids, with Verde's arguments.

``coordinates`` is a pair (easting, northing) of arrays in map units and ``data`` the values, one per
point (points with a non-finite coordinate or value are skipped). The grid covers ``region`` =
(west, east, south, north) (default: the data's bounding box) with ``spacing`` (one number or
(north, east), map units) or ``shape`` = (n_north, n_east); as Verde's default, the spacing is
adjusted to fit the region exactly. The result is an :class:`xarray.DataArray` with dims
``("northing", "easting")``, rows south to north, NaN where the gridder gives no value, a ``crs``
attribute when ``crs`` is given.

Float64 coordinates are taken relative to the grid's south-west node before the float32
arithmetic of the algorithms, so large map coordinates (UTM northings) keep their digits. The
arrays are passed to the engine without copies when they already are contiguous float64.
"""
import math
import numbers

import numpy as np

from . import _devarev
from ._context import resolve
from .grids import _spacing_pair, new_grid

_TRANSFORMS = ("none", "log", "signed_log")


def _points(coordinates, data):
    try:
        easting, northing = coordinates[0], coordinates[1]
    except (TypeError, IndexError, KeyError):
        raise ValueError("coordinates must be a pair (easting, northing) of arrays") from None
    arrays = [np.ascontiguousarray(np.ravel(np.asarray(a)), dtype=np.float64) for a in (easting, northing, data)]
    if not (arrays[0].size == arrays[1].size == arrays[2].size):
        raise ValueError(f"easting, northing and data have different lengths "
                         f"({arrays[0].size}, {arrays[1].size}, {arrays[2].size})")
    if arrays[0].size == 0:
        raise ValueError("no data points")
    return arrays


def grid_geometry(easting, northing, spacing=None, region=None, shape=None):
    """(nx, ny, west, south, dx, dy) of the grid over ``region`` (default the points' bounding box)
    with ``spacing`` or ``shape``, the spacing adjusted to fit the region (Verde's default)."""
    if region is None:
        ok = np.isfinite(easting) & np.isfinite(northing)
        if not ok.any():
            raise ValueError("no point with finite coordinates")
        region = (easting[ok].min(), easting[ok].max(), northing[ok].min(), northing[ok].max())
    try:
        west, east, south, north = (float(v) for v in region)
    except (TypeError, ValueError):
        raise ValueError(f"region must be (west, east, south, north), not {region!r}") from None
    if not all(math.isfinite(v) for v in (west, east, south, north)) or not (west < east and south < north):
        raise ValueError(f"region must be finite with west < east and south < north, not {region!r}")
    if (spacing is None) == (shape is None):
        raise ValueError("give exactly one of spacing and shape")
    if shape is not None:
        try:
            ny, nx = (int(v) for v in shape)
        except (TypeError, ValueError):
            raise ValueError(f"shape must be (n_north, n_east), not {shape!r}") from None
    else:
        s_north, s_east = _spacing_pair(spacing)
        nx = int(round((east - west) / s_east)) + 1
        ny = int(round((north - south) / s_north)) + 1
    if nx < 2 or ny < 2:
        raise ValueError("the grid needs at least two nodes along each axis; make the spacing smaller")
    if nx > 2**31 - 1 or ny > 2**31 - 1:
        raise ValueError("the grid has too many nodes")
    return nx, ny, west, south, (east - west) / (nx - 1), (north - south) / (ny - 1)


def _prepare(coordinates, data, spacing, region, shape, max_distance, transform):
    x, y, z = _points(coordinates, data)
    geometry = grid_geometry(x, y, spacing, region, shape)
    if max_distance is None:
        max_distance = 0.0
    if isinstance(max_distance, bool) or not isinstance(max_distance, numbers.Real) or not (
            math.isfinite(max_distance) and max_distance >= 0):
        raise ValueError(f"max_distance must be a distance >= 0 (map units), not {max_distance!r}")
    if transform not in _TRANSFORMS:
        raise ValueError(f"transform must be one of {_TRANSFORMS}, not {transform!r}")
    return x, y, z, geometry, float(max_distance)


def grid_minc(coordinates, data, spacing=None, region=None, shape=None, max_distance=None, *, radius=0.0,
              angle=0.0, converged=True, tolerance=1.0e-4, max_iterations=0, transform="none", crs=None,
              data_name="scalars", context=None):
    """Minimum-curvature surface through the data (tension 0): the surface of least total squared
    curvature ∬ (∇²s)² that honours the data, solved by relaxation of the biharmonic equation on a
    coarse-to-fine sequence of grids (Smith and Wessel, 1990, Geophysics 55, 293-305). Values in the
    data's units.

    - ``max_distance``: nodes farther than this from their nearest data point (Euclidean, map units)
      become NaN; None or 0: off.
    - ``radius``: search-radius mask (map units; 0: none), a window count of data nodes (see the C++
      API, ``MinimumCurvatureOptions::radius``).
    - ``angle``: rotation of the data frame against the grid, degrees (folds to -45..45, and must
      fold to 0 or to at least 2 in magnitude).
    - ``converged``: True relaxes the whole grid to ``tolerance`` (largest change of a sweep, as a
      fraction of the RMS of the data about their least-squares plane); False runs the overlapping
      blocks of the MINC entry point.
    - ``max_iterations``: sweeps per grid (converged) or per block, 32 to 100000; 0: default. A
      converged grid that stops at this cap before its tolerance issues a
      :class:`devarev.ConvergenceWarning`.
    - ``transform``: ``"none"``, ``"log"`` (log10 z, points with z <= 0 skipped) or ``"signed_log"``
      (sign(z)·log10(1 + |z|)), undone on the result.
    """
    x, y, z, (nx, ny, x0, y0, dx, dy), md = _prepare(coordinates, data, spacing, region, shape, max_distance,
                                                     transform)
    g = _devarev.minimum_curvature(resolve(context), x, y, z, nx, ny, x0, y0, dx, dy, crs or "", float(radius),
                                   float(angle), bool(converged), float(tolerance), int(max_iterations), transform,
                                   md)
    return new_grid(g, data_name, crs)


def grid_triangulate(coordinates, data, spacing=None, region=None, shape=None, max_distance=None, *,
                     transform="none", crs=None, data_name="scalars", context=None):
    """Linear interpolation on the Delaunay triangulation of the data: inside each triangle the
    plane through its three points (as scipy's ``griddata(method="linear")``); nodes outside the
    convex hull are NaN. ``max_distance`` and ``transform`` as :func:`grid_minc`. Data's units."""
    x, y, z, (nx, ny, x0, y0, dx, dy), md = _prepare(coordinates, data, spacing, region, shape, max_distance,
                                                     transform)
    g = _devarev.triangulate(resolve(context), x, y, z, nx, ny, x0, y0, dx, dy, crs or "", transform, md)
    return new_grid(g, data_name, crs)


def grid_spline(coordinates, data, spacing=None, region=None, shape=None, max_distance=None, *, coverage=0.0,
                out_spacing=None, sigma=0.1, sweeps=25, omega=1.5, weight=1.0, transform="none", crs=None,
                data_name="scalars", context=None):
    """Multilevel smoothing spline over the lattice of ``spacing``: a smooth surface fitted to the
    data within their error ``sigma`` (data's units), relaxed for ``sweeps`` sweeps per level with
    over-relaxation ``omega`` in (0, 2] and the smoothing weight multiplied by ``weight``.
    ``out_spacing`` (one number or (north, east), the lattice spacing divided by a whole number)
    resamples the result onto a finer grid. ``coverage`` (map units; 0: none) masks the nodes far
    from data. ``max_distance`` and ``transform`` as :func:`grid_minc`. Data's units."""
    x, y, z, (nx, ny, x0, y0, dx, dy), md = _prepare(coordinates, data, spacing, region, shape, max_distance,
                                                     transform)
    osy, osx = (0.0, 0.0) if out_spacing is None else _spacing_pair(out_spacing)
    g = _devarev.smoothing_spline(resolve(context), x, y, z, nx, ny, x0, y0, dx, dy, crs or "", float(coverage),
                                  osx, osy, float(sigma), int(sweeps), float(omega), float(weight), transform, md)
    return new_grid(g, data_name, crs)
