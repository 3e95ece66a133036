"""devarev: gridding of scattered survey data, potential-field grid transforms and Euler
deconvolution over the DEVarev32 engine, with the conventions of Verde and Harmonica (grids as
xarray.DataArray with dims ("northing", "easting"), NaN nulls, map units).

Every job runs without the GIL, on a :class:`Context` (the calling thread's own by default, see
:func:`get_context`), so jobs started from different threads run in parallel. Failures of the engine
raise :class:`Error` (``status`` and ``job`` attributes); arguments outside their domain raise
:class:`ValueError` before any work (:class:`ArgumentError`, a ValueError, when the engine finds them).
Filters whose result may be less than it should be issue a :class:`FilterWarning`.
"""
from ._context import get_context
from ._devarev import ArgumentError, ConvergenceWarning, Context, Error, FilterWarning, describe
from .euler import euler_deconvolution, euler_deconvolution_layers
from .filters import (continuation_levels, derivative_easting, derivative_northing, derivative_upward, derivatives,
                      downward_continuation, fill_holes, horizontal_derivative, horizontal_gradient_amplitude, layer,
                      pseudo_gravity, reduction_to_equator, reduction_to_pole, residual, smooth, spectral_slopes,
                      strike_filter, theta_map, tilt_angle, total_gradient_amplitude, upward_continuation,
                      vertical_derivative, vertical_integral)
from .gridding import grid_minc, grid_spline, grid_triangulate
from .rotation import quarter_turn, rotate

__all__ = ["ArgumentError", "ConvergenceWarning", "Context", "Error", "FilterWarning", "continuation_levels", "derivative_easting",
           "derivative_northing", "derivative_upward", "derivatives", "describe", "downward_continuation",
           "euler_deconvolution", "euler_deconvolution_layers", "fill_holes", "get_context", "grid_minc", "grid_spline", "grid_triangulate",
           "horizontal_derivative", "horizontal_gradient_amplitude", "layer", "pseudo_gravity", "quarter_turn",
           "reduction_to_equator", "reduction_to_pole", "residual", "rotate", "smooth", "spectral_slopes",
           "strike_filter", "theta_map", "tilt_angle", "total_gradient_amplitude", "upward_continuation",
           "vertical_derivative", "vertical_integral"]

__version__ = "0.1.0"
