"""Filters against closed-form fields, Harmonica's conventions and the devarev command."""
import numpy as np
import pytest
import xarray as xr

import devarev
from conftest import (dipole_total_field, grid_of, point_mass_gz, read_xyz_grid, relative_rms, run_command)

INNER = (slice(12, -12), slice(12, -12))  # away from the edges, where every extension guesses


def test_upward_continuation_of_a_point_mass(point_mass, axes):
    easting, northing = axes
    up = devarev.upward_continuation(point_mass, 50.0)
    truth = point_mass_gz(easting, northing, easting[64], northing[48], 80.0, 50.0) * 1e4
    # The grid truncates the field's tails (a few % of its power at the edges): 2 % in the interior.
    assert relative_rms(up.values[INNER], truth[INNER]) < 0.02
    assert up.dims == ("northing", "easting") and up.attrs["units"] == "mGal"
    np.testing.assert_array_equal(up.easting, point_mass.easting)


@pytest.mark.parametrize("name, truth", [
    # d/dz_up of D/(ρ² + D²)^1.5 with D the depth below the observation: (ρ² - 2D²)/(ρ² + D²)^2.5.
    ("derivative_upward", lambda e, n, d: (e**2 + n**2 - 2 * d**2) / (e**2 + n**2 + d**2) ** 2.5),
    ("derivative_easting", lambda e, n, d: -3 * d * e / (e**2 + n**2 + d**2) ** 2.5),
    ("derivative_northing", lambda e, n, d: -3 * d * n / (e**2 + n**2 + d**2) ** 2.5),
])
def test_derivatives_of_a_point_mass(point_mass, axes, name, truth):
    easting, northing = axes
    e, n = np.meshgrid(easting - easting[64], northing - northing[48])
    expected = truth(e, n, 80.0) * 1e4
    out = getattr(devarev, name)(point_mass)
    assert relative_rms(out.values[INNER], expected[INNER]) < 0.03  # truncated tails, as above
    # Harmonica's sign: the upward derivative is minus the engine's z-down one.
    if name == "derivative_upward":
        down = devarev.vertical_derivative(point_mass)
        np.testing.assert_array_equal(out.values, -down.values)


def test_reduction_to_pole_of_a_dipole():
    easting = 10.0 * np.arange(128)
    northing = 10.0 * np.arange(128)
    inclined = dipole_total_field(easting, northing, 640.0, 640.0, 60.0, 60.0, 25.0)
    vertical = dipole_total_field(easting, northing, 640.0, 640.0, 60.0, 90.0, 0.0)
    grid = grid_of(inclined, easting, northing, units="nT")
    rtp = devarev.reduction_to_pole(grid, inclination=60, declination=25)
    assert relative_rms(rtp.values[INNER], vertical[INNER]) < 0.03
    # An explicit magnetisation along the field is the induced case.
    same = devarev.reduction_to_pole(grid, 60, 25, magnetization_inclination=60, magnetization_declination=25)
    np.testing.assert_array_equal(same.values, rtp.values)


def test_tilt_in_radians_and_products_in_one_place(point_mass):
    tilt = devarev.tilt_angle(point_mass)
    degrees = devarev.tilt_angle(point_mass, degrees=True)
    assert tilt.attrs["units"] == "radians"
    np.testing.assert_allclose(tilt.values, np.radians(degrees.values), rtol=1e-6, atol=1e-7)
    # Over the source the field grows downwards and the horizontal gradient vanishes: tilt near +90°.
    assert degrees.values[48, 64] > 80
    d = devarev.derivatives(point_mass)
    tga = devarev.total_gradient_amplitude(point_mass)
    assert isinstance(d, xr.Dataset) and "dz" in d
    np.testing.assert_allclose(d["total_gradient"].values, tga.values, rtol=1e-5)


def test_layouts_give_the_same_values(point_mass):
    # Rows north to south, transposed dims and a plain numpy array all describe the same grid.
    ref = devarev.upward_continuation(point_mass, 30.0).values
    flipped = devarev.upward_continuation(point_mass.isel(northing=slice(None, None, -1)), 30.0)
    np.testing.assert_allclose(flipped.values[::-1], ref, rtol=1e-5, atol=1e-6 * np.abs(ref).max())
    transposed = devarev.upward_continuation(point_mass.transpose(), 30.0)
    assert transposed.dims == ("easting", "northing")
    np.testing.assert_array_equal(transposed.values.T, ref)
    plain = devarev.upward_continuation(point_mass.values, 30.0, spacing=10.0)
    assert isinstance(plain, np.ndarray)
    np.testing.assert_array_equal(plain, ref)


def test_nulls_and_crs_are_carried(point_mass):
    grid = point_mass.copy()
    grid.values[40:44, 60:70] = np.nan
    grid = grid.assign_coords(spatial_ref=0)
    grid.coords["spatial_ref"].attrs["crs_wkt"] = 'PROJCS["WGS 84 / UTM zone 33N"]'
    out = devarev.upward_continuation(grid, 20.0)
    assert np.isnan(out.values[40:44, 60:70]).all()
    assert np.isfinite(out.values[:40]).all()
    assert out.coords["spatial_ref"].attrs["crs_wkt"] == grid.coords["spatial_ref"].attrs["crs_wkt"]


@pytest.mark.parametrize("call, message", [
    (lambda g: devarev.upward_continuation(g, -5.0), "height_displacement"),
    (lambda g: devarev.upward_continuation(g, float("inf")), "finite"),
    (lambda g: devarev.upward_continuation(g, 10.0, domain="fourier"), "domain"),
    (lambda g: devarev.upward_continuation(g, 10.0, window=4), "window"),
    (lambda g: devarev.derivative_upward(g, order=1.5), "order"),
    (lambda g: devarev.reduction_to_pole(g, 95, 0), "inclination"),
    (lambda g: devarev.reduction_to_pole(g, 60, 0, stabilisation="yes"), "stabilisation"),
    (lambda g: devarev.smooth(g, 1.0), ""),  # refused by the engine (width below 2)
])
def test_bad_arguments_raise_value_error_before_work(point_mass, call, message):
    with pytest.raises(ValueError, match=message):
        call(point_mass)


def test_same_grid_as_the_command(point_mass, devarev_command, tmp_path):
    # The grid written as XYZ text with every float32 digit, filtered by the command and by the package.
    e, n = np.meshgrid(point_mass.easting.values, point_mass.northing.values)
    source = tmp_path / "gz.xyz"
    np.savetxt(source, np.column_stack([e.ravel(), n.ravel(), point_mass.values.ravel()]), fmt="%.3f %.3f %.9g")
    for args, ours in [
        (["upward", "--height", "50"], devarev.upward_continuation(point_mass, 50.0)),
        (["vd", "--order", "1"], devarev.vertical_derivative(point_mass)),
        (["rtp", "--inclination", "60", "--declination", "25"], devarev.reduction_to_pole(point_mass, 60, 25)),
    ]:
        text = run_command(devarev_command, "filter", args[0], str(source), "-o", "-", *args[1:])
        easting, northing, theirs = read_xyz_grid(text)
        np.testing.assert_allclose(easting, point_mass.easting.values)
        np.testing.assert_allclose(northing, point_mass.northing.values)
        # The XYZ text carries about 7 significant digits.
        np.testing.assert_allclose(ours.values, theirs, rtol=2e-6, atol=2e-6 * np.abs(theirs).max(),
                                   err_msg=" ".join(args))
