"""Grids between xarray/numpy and the engine.

A grid is an :class:`xarray.DataArray` of two dimensions, northing and easting (named
``("northing", "easting")`` as Verde and Harmonica do, or ``("y", "x")`` as rioxarray does), with
evenly spaced coordinates in map units, NaN for nodes without a value. Rows may run south to north
or north to south; the result keeps the input's order, coordinates, dimension names and attributes
(``units`` and ``long_name`` are set for the product). A CRS is read from a ``crs`` attribute or a
rioxarray-style ``spatial_ref`` coordinate (its ``crs_wkt`` or ``spatial_ref`` attribute) and carried
through.

A plain 2-D numpy array is accepted too, with ``spacing`` (one number, or ``(north, east)``) and
``origin`` (easting, northing of its first node, default (0, 0)); row 0 is the southernmost row.
The result is then a numpy array of the same layout.
"""
import numbers

import numpy as np
import xarray as xr

from . import _devarev

EASTING_NAMES = ("easting", "x", "lon", "longitude")
NORTHING_NAMES = ("northing", "y", "lat", "latitude")


def _spacing_pair(spacing):
    """(north, east) from one number or a pair, as Verde's ``spacing``."""
    if isinstance(spacing, numbers.Number):
        spacing = (spacing, spacing)
    try:
        north, east = (float(s) for s in spacing)
    except (TypeError, ValueError):
        raise ValueError(f"spacing must be a number or a pair (north, east), not {spacing!r}") from None
    if not (np.isfinite(north) and np.isfinite(east) and north > 0 and east > 0):
        raise ValueError(f"spacing must be finite and positive, not {spacing!r}")
    return north, east


def _even_spacing(coord, name):
    c = np.asarray(coord, dtype=np.float64)
    if c.size < 2:
        raise ValueError(f"the {name} coordinate needs at least two nodes")
    steps = np.diff(c)
    step = (c[-1] - c[0]) / (c.size - 1)
    if step == 0 or not np.all(np.isfinite(steps)) or np.max(np.abs(steps - step)) > 1e-6 * abs(step):
        raise ValueError(f"the {name} coordinate must be evenly spaced")
    return c, step


def _dims(da):
    if da.ndim != 2:
        raise ValueError(f"a grid has two dimensions (northing, easting), not {da.dims}")
    east = [d for d in da.dims if str(d).lower() in EASTING_NAMES]
    north = [d for d in da.dims if str(d).lower() in NORTHING_NAMES]
    if len(east) != 1 or len(north) != 1:
        raise ValueError(f"cannot tell northing from easting in the dimensions {da.dims} "
                         f"(expected names such as ('northing', 'easting') or ('y', 'x'))")
    return north[0], east[0]


def crs_of(da):
    """The CRS text of a DataArray: a ``crs`` attribute, or the WKT of a ``spatial_ref`` coordinate."""
    crs = da.attrs.get("crs")
    if crs is not None and not isinstance(crs, str):
        crs = str(crs)
    if not crs and "spatial_ref" in da.coords:
        attrs = da.coords["spatial_ref"].attrs
        crs = attrs.get("crs_wkt") or attrs.get("spatial_ref")
    return crs or ""


class Layout:
    """How a grid came in, so that the result goes out the same way."""

    def __init__(self, kind, template=None, north_dim=None, east_dim=None, transposed=False, east_flipped=False,
                 north_up=False):
        self.kind = kind
        self.template = template
        self.north_dim, self.east_dim = north_dim, east_dim
        self.transposed, self.east_flipped, self.north_up = transposed, east_flipped, north_up


def to_engine(grid, spacing=None, origin=None):
    """(engine Grid, Layout) from a DataArray, or from a numpy array with spacing and origin."""
    if isinstance(grid, xr.DataArray):
        north_dim, east_dim = _dims(grid)
        transposed = grid.dims != (north_dim, east_dim)
        da = grid.transpose(north_dim, east_dim) if transposed else grid
        if north_dim not in da.coords or east_dim not in da.coords:
            raise ValueError("a grid DataArray needs northing and easting coordinates")
        east, dx = _even_spacing(da[east_dim].values, "easting")
        north, dy = _even_spacing(da[north_dim].values, "northing")
        values = da.values
        east_flipped = dx < 0
        if east_flipped:
            values = values[:, ::-1]
        north_up = dy < 0
        x0 = float(east.min())
        y0 = float(north.min())
        values = np.ascontiguousarray(values, dtype=np.float32)
        engine = _devarev.Grid(values, x0, y0, abs(dx), abs(dy), north_up, crs_of(grid),
                               str(grid.attrs.get("long_name", "")), str(grid.attrs.get("units", "")))
        return engine, Layout("xarray", grid, north_dim, east_dim, transposed, east_flipped, north_up)
    if isinstance(grid, np.ndarray) or hasattr(grid, "__array__"):
        values = np.asarray(grid)
        if values.ndim != 2:
            raise ValueError(f"a grid has two dimensions (northing, easting), not shape {values.shape}")
        if min(values.shape) < 2:
            raise ValueError("a grid needs at least two nodes along each axis")
        if spacing is None:
            raise ValueError("a numpy grid needs its spacing (north, east) in map units")
        dy, dx = _spacing_pair(spacing)
        x0, y0 = (0.0, 0.0) if origin is None else (float(origin[0]), float(origin[1]))
        if not (np.isfinite(x0) and np.isfinite(y0)):
            raise ValueError("the origin must be finite")
        engine = _devarev.Grid(np.ascontiguousarray(values, dtype=np.float32), x0, y0, dx, dy, False)
        return engine, Layout("numpy")
    raise TypeError(f"a grid is an xarray.DataArray or a 2-D numpy array, not {type(grid).__name__}")


def from_engine(engine, layout, name=None):
    """The engine's grid in the caller's layout: its values viewed, not copied, where the layout allows."""
    values = engine.values  # a view of the engine's storage
    if layout.kind == "numpy":
        return values[::-1] if engine.north_up else values
    if engine.north_up != layout.north_up:
        values = values[::-1]
    if layout.east_flipped:
        values = values[:, ::-1]
    template = layout.template
    da = template.transpose(layout.north_dim, layout.east_dim) if layout.transposed else template
    attrs = dict(template.attrs)
    if engine.long_name:
        attrs["long_name"] = engine.long_name
    if engine.units:
        attrs["units"] = engine.units
    out = xr.DataArray(values, coords=da.coords, dims=da.dims, attrs=attrs,
                       name=template.name if name is None else name)
    return out.transpose(*template.dims) if layout.transposed else out


def new_grid(engine, name="scalars", crs=None, dims=("northing", "easting")):
    """A DataArray over a grid made by the engine (a gridder's result)."""
    values = engine.values
    easting = engine.x0 + engine.dx * np.arange(engine.nx)
    northing = engine.y0 + engine.dy * np.arange(engine.ny)
    if engine.north_up:
        northing = northing[::-1]
    attrs = {}
    if engine.long_name:
        attrs["long_name"] = engine.long_name
    if engine.units:
        attrs["units"] = engine.units
    if crs:
        attrs["crs"] = crs
    return xr.DataArray(values, coords={dims[0]: northing, dims[1]: easting}, dims=dims, name=name, attrs=attrs)


def reshaped(engine, layout, name=None):
    """A DataArray (or numpy array) over an engine grid whose nodes differ from the input's (a
    rotation's result), keeping the input's dimension names, name and attributes."""
    if layout.kind == "numpy":
        values = engine.values
        return values[::-1] if engine.north_up else values
    template = layout.template
    attrs = dict(template.attrs)
    if engine.long_name:
        attrs["long_name"] = engine.long_name
    if engine.units:
        attrs["units"] = engine.units
    if not engine.crs:
        attrs.pop("crs", None)
    out = new_grid(engine, template.name if name is None else name, None, (layout.north_dim, layout.east_dim))
    out.attrs = attrs
    if engine.crs and "spatial_ref" in template.coords:
        out = out.assign_coords(spatial_ref=template.coords["spatial_ref"])
    return out
