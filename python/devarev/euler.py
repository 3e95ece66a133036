"""Euler deconvolution of a field grid."""
import numbers

import numpy as np
import pandas as pd

from . import _devarev
from ._context import resolve
from .grids import to_engine


def _table(t):
    upward = t["z"]
    return pd.DataFrame({"easting": t["x"], "northing": t["y"], "upward": upward, "depth": -upward,
                         "fit": t["fit"]})


def _checked(structural_index, window_size, step, upward_range):
    if isinstance(structural_index, bool) or not isinstance(structural_index, numbers.Real) or not (
            0 <= structural_index <= 5):
        raise ValueError(f"structural_index must lie between 0 and 5, not {structural_index!r}")
    for value, name in ((window_size, "window_size"), (step, "step")):
        if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < 1:
            raise ValueError(f"{name} must be a positive whole number, not {value!r}")
    if window_size < 3 or window_size > 21 or window_size % 2 == 0:
        raise ValueError(f"window_size must be odd, 3 to 21, not {window_size}")
    if upward_range is None:
        return 0.0, 0.0
    z_min, z_max = float(upward_range[0]), float(upward_range[1])
    if not z_min < z_max:
        raise ValueError(f"upward_range must be (lowest, highest) with lowest < highest, not {upward_range!r}")
    return z_min, z_max


def euler_deconvolution(grid, structural_index=1, window_size=11, *, step=1, threshold=10.0, sensor_height=0.0,
                        background=0.0, upward_range=None, derivatives="wavenumber", context=None,
                        spacing=None, origin=None):
    """Source positions from Euler's homogeneity equation in every window of ``window_size`` ×
    ``window_size`` nodes (odd, 3 to 21), every ``step`` nodes:

        (x - x0)·Tx + (y - y0)·Ty + (z - z0)·Tz = N·(B - T)

    solved by least squares (QR with column pivoting) for (x0, y0, z0) with x east, y north, z down
    (Reid et al., 1990, Geophysics 55, 80-91). ``derivatives``: ``"wavenumber"`` forms Tx, Ty, Tz in
    the wavenumber domain (as :func:`devarev.derivative_easting`, :func:`devarev.derivative_northing`
    and :func:`devarev.vertical_derivative`); ``"window_operators"`` uses central differences for Tx,
    Ty and the window's space-domain vertical-derivative operator for Tz (the transform job's Euler
    road), which puts sources deeper than about a tenth of the window too deep. N is ``structural_index`` (0 to 5: 0 contact, 1 dyke, 2 pipe, 3 sphere for a magnetic field),
    B the ``background`` subtracted from the field. Solutions whose misfit exceeds ``threshold``
    percent of the depth are dropped; ``upward_range`` = (lowest, highest) keeps those whose level
    lies in it (z up, negative below the reference). ``sensor_height``: height of the sensor above
    the reference level, map units.

    Returns a :class:`pandas.DataFrame` with columns easting, northing (map units), upward (the
    source's level, z up, negative below the reference), depth (= -upward) and fit (misfit, percent
    of the depth).
    """
    z_min, z_max = _checked(structural_index, window_size, step, upward_range)
    if derivatives not in ("wavenumber", "window_operators"):
        raise ValueError(f"derivatives must be 'wavenumber' or 'window_operators', not {derivatives!r}")
    engine, _ = to_engine(grid, spacing, origin)
    t = _devarev.euler_deconvolution(resolve(context), engine, float(structural_index), int(window_size), int(step),
                                     float(threshold), float(sensor_height), float(background), z_min, z_max,
                                     derivatives)
    return _table(t)


def euler_deconvolution_layers(derivative_easting, derivative_northing, derivative_down, field, height,
                               structural_index=1, window_size=11, *, step=1, threshold=10.0, sensor_height=0.0,
                               background=0.0, upward_range=None, context=None):
    """Euler deconvolution (as :func:`euler_deconvolution`) from five grids of one geometry: the
    derivatives Tx (east), Ty (north) and Tz (**z down**, as :func:`devarev.vertical_derivative`
    gives it) per map unit, the field T and the height of each observation (map units). Returns the
    same table."""
    z_min, z_max = _checked(structural_index, window_size, step, upward_range)
    layers = [to_engine(g)[0] for g in (derivative_easting, derivative_northing, derivative_down, field, height)]
    t = _devarev.euler_deconvolution_layers(resolve(context), *layers, float(structural_index), int(window_size),
                                            int(step), float(threshold), float(sensor_height), float(background),
                                            z_min, z_max)
    return _table(t)
