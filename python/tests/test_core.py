"""Contexts, grid conversion, errors and the GIL."""
import threading
import time

import numpy as np
import pytest
import xarray as xr

import devarev
from conftest import grid_of


def linear_grid(nx=6, ny=4, x0=1000.0, y0=2000.0, dx=10.0, dy=5.0):
    easting = x0 + dx * np.arange(nx)
    northing = y0 + dy * np.arange(ny)
    e, n = np.meshgrid(easting - x0, northing - y0)
    return grid_of(e + 100 * n, easting, northing, units="nT", long_name="field")


@pytest.mark.parametrize("layout", ["south_up", "north_up", "transposed", "yx"])
def test_quarter_turn_in_every_layout(layout):
    # (x, y) comes to (-y, x): the turned grid g holds g(a, b) = f(b, -a) for f = x + 100 y.
    grid = linear_grid()
    grid = grid.assign_coords(spatial_ref=0)
    grid.coords["spatial_ref"].attrs["crs_wkt"] = "EPSG:32633"
    if layout == "north_up":
        grid = grid.isel(northing=slice(None, None, -1))
    elif layout == "transposed":
        grid = grid.transpose()
    elif layout == "yx":
        grid = grid.rename(northing="y", easting="x")
    out = devarev.quarter_turn(grid)
    north, east = ("y", "x") if layout == "yx" else ("northing", "easting")
    assert set(out.dims) == {north, east}
    assert "spatial_ref" not in out.coords  # no longer on the ground
    a, b = np.meshgrid(out[east].values, out[north].values)
    o = out.transpose(north, east).values
    expected = (b - 1000.0) + 100 * (-a - 2000.0)
    np.testing.assert_allclose(o, expected, rtol=1e-6)
    assert out.attrs["units"] == "nT"


def test_numpy_grid_in_and_out():
    values = np.arange(12, dtype=np.float32).reshape(3, 4)
    out = devarev.quarter_turn(values, spacing=1.0)
    assert isinstance(out, np.ndarray) and out.shape == (4, 3)
    # Row 0 of the input is its southernmost row; node (i, j) = 4 j + i comes to (-j, i).
    np.testing.assert_array_equal(out[:, ::-1].T, values)


def test_result_views_the_engine_grid():
    out = devarev.quarter_turn(linear_grid())
    base = out.values
    while isinstance(base, np.ndarray) and base.base is not None:
        base = base.base
    assert isinstance(base, devarev._devarev.Grid)  # no copy between the engine and xarray


def test_bad_arguments_raise_value_error():
    grid = linear_grid()
    with pytest.raises(ValueError, match="evenly spaced"):
        devarev.quarter_turn(grid.assign_coords(easting=[0.0, 1, 2, 4, 5, 6]))
    with pytest.raises(ValueError, match="two dimensions"):
        devarev.quarter_turn(grid.isel(northing=0))
    with pytest.raises(ValueError, match="spacing"):
        devarev.quarter_turn(np.zeros((3, 3)))
    with pytest.raises(ValueError, match="angle"):
        devarev.rotate(grid, float("nan"))
    with pytest.raises(TypeError):
        devarev.quarter_turn("grid")


def test_engine_errors_carry_message_and_status():
    # Output nodes of negative spacing are refused by the engine before any work.
    grid = linear_grid()
    with pytest.raises(devarev.ArgumentError) as info:
        devarev.rotate(grid, 30.0, output=(10, 10, 0.0, 0.0, -1.0, 1.0))
    assert isinstance(info.value, ValueError) and isinstance(info.value, devarev.Error)
    assert info.value.status == -996 and info.value.job == "rotation"
    assert str(info.value)
    assert devarev.describe("none", 0) == ""


def test_each_thread_has_its_own_context():
    seen = []
    t = threading.Thread(target=lambda: seen.append(devarev.get_context()))
    t.start()
    t.join()
    assert seen[0] is not devarev.get_context()
    assert devarev.get_context() is devarev.get_context()
