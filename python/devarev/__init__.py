"""devarev: gridding of scattered survey data, potential-field grid transforms and Euler
deconvolution over the DEVarev32 engine, with the conventions of Verde and Harmonica (grids as
xarray.DataArray with dims ("northing", "easting"), NaN nulls, map units).

Every job runs without the GIL, on a :class:`Context` (the calling thread's own by default, see
:func:`get_context`), so jobs started from different threads run in parallel. Failures of the engine
raise :class:`Error` (``status`` and ``job`` attributes); arguments outside their domain raise
:class:`ValueError` before any work (:class:`ArgumentError`, a ValueError, when the engine finds them).
"""
from . import _devarev
from ._context import get_context
from ._devarev import ArgumentError, Context, Error

__all__ = ["Context", "Error", "ArgumentError", "get_context"]

if hasattr(_devarev, "describe"):
    from ._devarev import describe
    __all__.append("describe")

if hasattr(_devarev, "upward_continuation"):
    from ._devarev import FilterWarning
    __all__.append("FilterWarning")
    from .filters import (continuation_levels, derivative_easting, derivative_northing, derivative_upward,
                          derivatives, downward_continuation, fill_holes, horizontal_derivative,
                          horizontal_gradient_amplitude, layer, pseudo_gravity, reduction_to_equator,
                          reduction_to_pole, residual, smooth, spectral_slopes, strike_filter, theta_map,
                          tilt_angle, total_gradient_amplitude, upward_continuation, vertical_derivative,
                          vertical_integral)
    __all__ += ["continuation_levels", "derivative_easting", "derivative_northing", "derivative_upward",
                "derivatives", "downward_continuation", "fill_holes", "horizontal_derivative",
                "horizontal_gradient_amplitude", "layer", "pseudo_gravity", "reduction_to_equator",
                "reduction_to_pole", "residual", "smooth", "spectral_slopes", "strike_filter", "theta_map",
                "tilt_angle", "total_gradient_amplitude", "upward_continuation", "vertical_derivative",
                "vertical_integral"]

if hasattr(_devarev, "minimum_curvature"):
    from .gridding import grid_minc, grid_spline, grid_triangulate
    __all__ += ["grid_minc", "grid_spline", "grid_triangulate"]

if hasattr(_devarev, "euler_deconvolution"):
    from .euler import euler_deconvolution
    __all__.append("euler_deconvolution")

if hasattr(_devarev, "rotate"):
    from .rotation import quarter_turn, rotate
    __all__ += ["quarter_turn", "rotate"]

__version__ = "0.1.0"
