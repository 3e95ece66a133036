"""Potential-field filters of grids, in the map frame and physical units.

Frame: easting x, northing y, map units; the engine's vertical axis z points down, so
:func:`vertical_derivative` is positive where the field grows with depth while
:func:`derivative_upward` (Harmonica's convention) is positive where it grows upwards. Azimuths and
strikes are degrees clockwise from north; derivatives are per map unit; heights, depths and widths
are map units.

Wavenumber filters extend the grid by an edge margin of ``window`` nodes (odd, at least 3; default
9), fill holes and margins smoothly, remove an edge plane and multiply the spectrum by the response
quoted in each docstring, with k = 2π·sqrt(u² + v²), u, v in cycles per map unit. Every filter takes

- ``domain``: ``"wavenumber"`` (spectrum in memory), ``"wavenumber_out_of_core"`` (spectrum on
  scratch files of the context's folder, for grids larger than memory) or ``"space"`` (convolution
  with an operator of ``window`` × ``window`` nodes designed from the response; ``window`` odd, 3 to
  501);
- ``window``: as above (None: the default; in the space domain about ten times the depth of the
  sources that the grid's radial power spectrum shows, for a continuation by h ten times h plus half
  that depth, from 9 to 101);
- ``trend``: ``"automatic"``, ``"add"`` or ``"drop"``: whether the removed edge plane is added back
  (automatic: by the filters that keep the field's level);
- ``context``: a :class:`devarev.Context` (default: the calling thread's).

A result that is complete but may be less than it should be (a space-domain operator narrower than
the sources need, an unstabilised reduction at low inclination, a fill stopped at its sweep cap)
issues a :class:`devarev.FilterWarning`.

The result has the input's nodes, row order, coordinates and CRS, NaN where the input is NaN (except
:func:`fill_holes`), and ``long_name`` / ``units`` attributes for the product.

Reference for the responses: Blakely, R. J., 1995, Potential Theory in Gravity and Magnetic
Applications, Cambridge University Press, chapter 12.
"""
import math
import numbers

import numpy as np
import pandas as pd
import xarray as xr

from . import _devarev
from ._context import resolve
from .grids import from_engine, to_engine

_DOMAINS = ("wavenumber", "wavenumber_out_of_core", "space")
_TRENDS = ("automatic", "add", "drop")


def _number(value, name, positive=False, nonnegative=False):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise ValueError(f"{name} must be a number, not {value!r}")
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"{name} must be finite, not {value}")
    if positive and value <= 0:
        raise ValueError(f"{name} must be positive, not {value}")
    if nonnegative and value < 0:
        raise ValueError(f"{name} must not be negative, not {value}")
    return value


def _options(domain, window, trend):
    if domain not in _DOMAINS:
        raise ValueError(f"domain must be one of {_DOMAINS}, not {domain!r}")
    if trend not in _TRENDS:
        raise ValueError(f"trend must be one of {_TRENDS}, not {trend!r}")
    if window is None:
        window = 0
    elif isinstance(window, bool) or not isinstance(window, numbers.Integral) or window < 3 or window % 2 == 0:
        raise ValueError(f"window must be an odd whole number of at least 3 nodes, not {window!r}")
    return dict(domain=domain, window=int(window), trend=trend)


def _run(job, grid, args, domain, window, trend, context, spacing, origin):
    options = _options(domain, window, trend)
    engine, layout = to_engine(grid, spacing, origin)
    result = job(resolve(context), engine, *args, **options)
    return from_engine(result, layout)


def upward_continuation(grid, height_displacement, *, domain="wavenumber", window=None, trend="automatic",
                        context=None, spacing=None, origin=None):
    """Upward continuation by ``height_displacement`` (map units, > 0).

    Response exp(-k·h) with k the radial wavenumber in radians per map unit (Blakely 1995, eq.
    12.7): the field observed h higher up, in the input's units. A downward (negative)
    displacement is :func:`downward_continuation`.
    """
    h = _number(height_displacement, "height_displacement")
    if h <= 0:
        raise ValueError("height_displacement must be positive (upward); use downward_continuation for a "
                         f"negative one, not {h}")
    return _run(_devarev.upward_continuation, grid, (h,), domain, window, trend, context, spacing, origin)


def downward_continuation(grid, depth, *, domain="wavenumber", window=None, trend="automatic", context=None,
                          spacing=None, origin=None):
    """Downward continuation by ``depth`` (map units, > 0): response exp(+k·h), which amplifies the
    short wavelengths (Blakely 1995, eq. 12.7 with -h). Input's units."""
    d = _number(depth, "depth", positive=True)
    return _run(_devarev.downward_continuation, grid, (d,), domain, window, trend, context, spacing, origin)


def continuation_levels(grid, start, stop, step, *, domain="wavenumber", window=None, trend="automatic",
                        context=None, spacing=None, origin=None):
    """Upward continuations to the heights start, start + step, ... up to ``stop`` (included when it
    falls on a step), map units: the same grids as :func:`upward_continuation` at those heights,
    stacked along a new dimension ``height_displacement``."""
    a = _number(start, "start", positive=True)
    b = _number(stop, "stop", positive=True)
    s = _number(step, "step", positive=True)
    options = _options(domain, window, trend)
    engine, layout = to_engine(grid, spacing, origin)
    grids = _devarev.continuation_levels(resolve(context), engine, a, b, s, **options)
    out = [from_engine(g, layout) for g in grids]
    heights = a + s * np.arange(len(out))
    if layout.kind == "numpy":
        return np.stack(out), heights
    return xr.concat(out, dim=xr.DataArray(heights, dims="height_displacement", name="height_displacement"))


def residual(grid, level, terms=1, *, domain="wavenumber", window=None, trend="automatic", context=None,
             spacing=None, origin=None):
    """The field less its continuation to ``level`` (map units), by a series of ``terms`` terms (0 to
    20). Input's units."""
    lv = _number(level, "level")
    if isinstance(terms, bool) or not isinstance(terms, numbers.Integral):
        raise ValueError(f"terms must be a whole number, not {terms!r}")
    return _run(_devarev.residual, grid, (lv, int(terms)), domain, window, trend, context, spacing, origin)


def vertical_derivative(grid, order=1, smoothing=0, *, domain="wavenumber", window=None, trend="automatic",
                        context=None, spacing=None, origin=None):
    """Vertical derivative with z **down** of order n (may be fractional): response k^n (Blakely 1995,
    eq. 12.9), units of the input per map unit^n; positive where the field grows with depth.
    ``smoothing`` s > 0 multiplies the response by sinc(f)^s to damp the shortest wavelengths."""
    n = _number(order, "order", positive=True)
    s = _number(smoothing, "smoothing", nonnegative=True)
    return _run(_devarev.vertical_derivative, grid, (n, s), domain, window, trend, context, spacing, origin)


def derivative_upward(grid, order=1, *, domain="wavenumber", window=None, trend="automatic", context=None,
                      spacing=None, origin=None):
    """Derivative along the upward vertical, of whole order n, as Harmonica's ``derivative_upward``.

    With z up, d^n/dz_up^n = (-1)^n · d^n/dz_down^n: the response is (-k)^n, k the radial wavenumber
    in radians per map unit (Blakely 1995, eq. 12.9 with z up), units of the input per map unit^n.
    The first derivative of a field that decays away from its sources is negative above them.
    """
    if isinstance(order, bool) or not isinstance(order, numbers.Integral) or order < 1:
        raise ValueError(f"order must be a whole number of at least 1, not {order!r} "
                         "(vertical_derivative takes fractional orders, z down)")
    out = vertical_derivative(grid, order, 0, domain=domain, window=window, trend=trend, context=context,
                              spacing=spacing, origin=origin)
    data = out.data if isinstance(out, xr.DataArray) else out
    if order % 2 == 1:
        np.negative(data, out=data)  # in place, on the engine's storage
    if isinstance(out, xr.DataArray):
        out.attrs["long_name"] = f"upward derivative of order {order}"
    return out


def horizontal_derivative(grid, azimuth, order=1, *, domain="wavenumber", window=None, trend="automatic",
                          context=None, spacing=None, origin=None):
    """Derivative of order n along ``azimuth`` (degrees clockwise from north): response
    (2πi·(u sin a + v cos a))^n, u, v in cycles per map unit east and north; units of the input per
    map unit^n."""
    a = _number(azimuth, "azimuth")
    n = _number(order, "order", positive=True)
    return _run(_devarev.horizontal_derivative, grid, (a, n), domain, window, trend, context, spacing, origin)


def derivative_easting(grid, order=1, *, domain="wavenumber", window=None, trend="automatic", context=None,
                       spacing=None, origin=None):
    """Derivative along easting (x), order n: response (2πi·u)^n, units of the input per map unit^n;
    positive where the field grows eastwards."""
    n = _number(order, "order", positive=True)
    return _run(_devarev.derivative_easting, grid, (n,), domain, window, trend, context, spacing, origin)


def derivative_northing(grid, order=1, *, domain="wavenumber", window=None, trend="automatic", context=None,
                        spacing=None, origin=None):
    """Derivative along northing (y), order n: response (2πi·v)^n, units of the input per map unit^n;
    positive where the field grows northwards."""
    n = _number(order, "order", positive=True)
    return _run(_devarev.derivative_northing, grid, (n,), domain, window, trend, context, spacing, origin)


def vertical_integral(grid, order=1, *, domain="wavenumber", window=None, trend="automatic", context=None,
                      spacing=None, origin=None):
    """Vertical integral with z down, order n: response k^-n (0 at k = 0), units of the input times
    map unit^n."""
    n = _number(order, "order", positive=True)
    return _run(_devarev.vertical_integral, grid, (n,), domain, window, trend, context, spacing, origin)


def total_gradient_amplitude(grid, *, domain="wavenumber", window=None, trend="automatic", context=None,
                             spacing=None, origin=None):
    """Total gradient amplitude (analytic-signal amplitude) |A| = sqrt(Tx² + Ty² + Tz²) of the three
    first derivatives, input's units per map unit (Roest, Verhoef and Pilkington, 1992, Geophysics
    57, 116-125)."""
    return _run(_devarev.total_gradient_amplitude, grid, (), domain, window, trend, context, spacing, origin)


def horizontal_gradient_amplitude(grid, *, domain="wavenumber", window=None, trend="automatic", context=None,
                                  spacing=None, origin=None):
    """Horizontal gradient amplitude sqrt(Tx² + Ty²), input's units per map unit (Blakely 1995,
    section 12.4)."""
    return _run(_devarev.horizontal_gradient_amplitude, grid, (), domain, window, trend, context, spacing, origin)


def tilt_angle(grid, *, degrees=False, domain="wavenumber", window=None, trend="automatic", context=None,
               spacing=None, origin=None):
    """Tilt angle atan2(Tz, sqrt(Tx² + Ty²)) with Tz the derivative z down (positive over the
    sources), in radians from -π/2 to π/2 as Harmonica gives it, or in degrees with
    ``degrees=True`` (Miller and Singh, 1994, J. Appl. Geophys. 32, 213-217)."""
    out = _run(_devarev.tilt_angle, grid, (), domain, window, trend, context, spacing, origin)
    if degrees:
        return out
    data = out.data if isinstance(out, xr.DataArray) else out
    np.multiply(data, np.float32(math.pi / 180), out=data)  # in place, on the engine's storage
    if isinstance(out, xr.DataArray):
        out.attrs.update(long_name="tilt angle", units="radians")
    return out


def theta_map(grid, *, domain="wavenumber", window=None, trend="automatic", context=None, spacing=None,
              origin=None):
    """Theta map acos(sqrt(Tx² + Ty²) / |A|) in degrees, 0 to 90 (Wijns, Perez and Kowalczyk, 2005,
    Geophysics 70, L27-L32)."""
    return _run(_devarev.theta_map, grid, (), domain, window, trend, context, spacing, origin)


def derivatives(grid, *, domain="wavenumber", window=None, trend="automatic", context=None, spacing=None,
                origin=None):
    """Sixteen products in one job, as an :class:`xarray.Dataset` (a dict for a numpy grid): input,
    dx, dy, dz, dxdz, dydz, dxx, dyy, dzz, dxdy (z down, per map unit), iz (first vertical integral),
    izdx, izdy, iz2 (second integral), total_gradient and iz_total_gradient. Domain wavenumber (in
    memory) or space."""
    options = _options(domain, window, trend)
    engine, layout = to_engine(grid, spacing, origin)
    parts = _devarev.derivatives(resolve(context), engine, **options)
    out = {name: from_engine(g, layout, name=name) for name, g in parts.items()}
    return out if layout.kind == "numpy" else xr.Dataset(out)


def _directions(inclination, declination, magnetization_inclination, magnetization_declination):
    args = [_number(inclination, "inclination"), _number(declination, "declination")]
    for value, name in ((magnetization_inclination, "magnetization_inclination"),
                        (magnetization_declination, "magnetization_declination")):
        args.append(None if value is None else _number(value, name))
    if abs(args[0]) > 90 or (args[2] is not None and abs(args[2]) > 90):
        raise ValueError("inclinations lie between -90 and 90 degrees")
    return tuple(args)


def reduction_to_pole(grid, inclination, declination, magnetization_inclination=None,
                      magnetization_declination=None, *, stabilisation="automatic", domain="wavenumber",
                      window=None, trend="automatic", context=None, spacing=None, origin=None):
    """Reduction to the pole of a total-field anomaly (Blakely 1995, eq. 12.31).

    Response |k|² / ((i·f·k̂ + |k|·f_z)(i·m·k̂ + |k|·m_z)), f and m the unit vectors of the main
    field and of the magnetisation, k̂ = 2π(u, v). Directions in degrees: inclination positive
    downwards, declination clockwise from north; the magnetisation defaults to the field's
    direction (induced magnetisation). ``stabilisation``: ``"automatic"`` (on below |inclination|
    = 20°), ``"on"`` (a Wiener-type factor from the grid's own spectrum) or ``"off"``. Input's units.
    """
    d = _directions(inclination, declination, magnetization_inclination, magnetization_declination)
    if stabilisation not in ("automatic", "on", "off"):
        raise ValueError(f"stabilisation must be 'automatic', 'on' or 'off', not {stabilisation!r}")
    options = _options(domain, window, trend)
    engine, layout = to_engine(grid, spacing, origin)
    out = _devarev.reduction_to_pole(resolve(context), engine, *d, stabilisation=stabilisation, **options)
    return from_engine(out, layout)


def reduction_to_equator(grid, inclination, declination, magnetization_inclination=None,
                         magnetization_declination=None, *, domain="wavenumber", window=None, trend="automatic",
                         context=None, spacing=None, origin=None):
    """Reduction to the equator: as :func:`reduction_to_pole` with both directions taken horizontal
    at their declinations (degrees). Input's units."""
    d = _directions(inclination, declination, magnetization_inclination, magnetization_declination)
    options = _options(domain, window, trend)
    engine, layout = to_engine(grid, spacing, origin)
    return from_engine(_devarev.reduction_to_equator(resolve(context), engine, *d, **options), layout)


def pseudo_gravity(grid, inclination, declination, magnetization_inclination=None, magnetization_declination=None,
                   density_ratio=1.0, *, stabilisation="automatic", domain="wavenumber", window=None, trend="automatic", context=None,
                   spacing=None, origin=None):
    """Pseudo-gravity in mGal from a total-field anomaly in nT over a grid in metres, by Poisson's
    relation g = G·(ρ/M)/Cm · ∫ ΔT_pole dz with G = 6.674e-11 m³/(kg·s²), Cm = 1e-7 H/m and
    ``density_ratio`` ρ/M in kg/m³ per A/m (Baranov, 1957, Geophysics 22, 359-383; Blakely 1995,
    eq. 12.36). Directions and ``stabilisation`` of the reduction as :func:`reduction_to_pole`."""
    d = _directions(inclination, declination, magnetization_inclination, magnetization_declination)
    ratio = _number(density_ratio, "density_ratio")
    if stabilisation not in ("automatic", "on", "off"):
        raise ValueError(f"stabilisation must be 'automatic', 'on' or 'off', not {stabilisation!r}")
    options = _options(domain, window, trend)
    engine, layout = to_engine(grid, spacing, origin)
    out = _devarev.pseudo_gravity(resolve(context), engine, *d, ratio, stabilisation=stabilisation, **options)
    return from_engine(out, layout)


def strike_filter(grid, strike, half_width=5, *, domain="wavenumber", window=None, trend="automatic",
                  context=None, spacing=None, origin=None):
    """Rejects the trends within ``half_width`` (at least 5) degrees of ``strike`` (degrees clockwise
    from north). Input's units."""
    s = _number(strike, "strike")
    w = _number(half_width, "half_width")
    return _run(_devarev.strike_filter, grid, (s, w), domain, window, trend, context, spacing, origin)


def smooth(grid, width, high_pass=False, *, domain="wavenumber", window=None, trend="automatic", context=None,
           spacing=None, origin=None):
    """Low-pass smoothing over ``width`` grid intervals (at least 2), or its complement (the field
    less the smoothed field) when ``high_pass``. Input's units."""
    w = _number(width, "width")
    return _run(_devarev.smooth, grid, (w, bool(high_pass)), domain, window, trend, context, spacing, origin)


def layer(grid, top, thickness, kind="magnetic", *, domain="wavenumber", window=None, trend="automatic",
          context=None, spacing=None, origin=None):
    """Field of the layer from depth ``top`` to ``top + thickness`` below the observation level (map
    units), for a ``"magnetic"`` or ``"gravity"`` field."""
    t = _number(top, "top")
    th = _number(thickness, "thickness", positive=True)
    if kind not in ("magnetic", "gravity"):
        raise ValueError(f"kind must be 'magnetic' or 'gravity', not {kind!r}")
    options = _options(domain, window, trend)
    engine, layout = to_engine(grid, spacing, origin)
    return from_engine(_devarev.layer(resolve(context), engine, t, th, kind, **options), layout)


def fill_holes(grid, holes="inside", *, domain="wavenumber", window=None, trend="automatic", context=None,
               spacing=None, origin=None):
    """Values for the NaN nodes: ``"inside"`` fills those between the first and last valid node of
    both their row and their column, ``"all"`` every NaN node, by minimum curvature over the valid
    nodes (which keep their values)."""
    if holes not in ("inside", "all"):
        raise ValueError(f"holes must be 'inside' or 'all', not {holes!r}")
    options = _options(domain, window, trend)
    engine, layout = to_engine(grid, spacing, origin)
    return from_engine(_devarev.fill_holes(resolve(context), engine, holes, **options), layout)


def spectral_slopes(grid, window=65, step=1, *, context=None, spacing=None, origin=None):
    """Slopes of ln(power) against radial wavenumber in three bands (low, middle, high) of the radial
    spectrum of each window of ``window`` = 2^k·2 + 1 nodes (k >= 4), every ``step`` nodes, as a
    :class:`pandas.DataFrame` with the window centre (easting, northing, map units). Slope/(4π)
    estimates the depth of the sources (Spector and Grant, 1970, Geophysics 35, 293-302)."""
    for value, name in ((window, "window"), (step, "step")):
        if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < 1:
            raise ValueError(f"{name} must be a positive whole number, not {value!r}")
    engine, _ = to_engine(grid, spacing, origin)
    t = _devarev.spectral_slopes(resolve(context), engine, int(window), int(step))
    return pd.DataFrame({"easting": t["x"], "northing": t["y"], "low": t["low"], "middle": t["middle"],
                         "high": t["high"]})
