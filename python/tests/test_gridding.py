"""Gridders: Verde's arguments, exact planes, the command's grids, Euler depths and threads."""
import threading

import numpy as np
import pandas as pd
import pytest

import devarev
from conftest import dipole_total_field, grid_of, read_xyz_grid, run_command

REGION = (300_000.0, 301_000.0, 7_000_000.0, 7_000_800.0)  # UTM-like: float32 would lose the metres


@pytest.fixture(scope="module")
def plane_points():
    rng = np.random.default_rng(7)
    easting = rng.uniform(REGION[0], REGION[1], 400)
    northing = rng.uniform(REGION[2], REGION[3], 400)
    data = 5.0 + 0.02 * (easting - REGION[0]) - 0.03 * (northing - REGION[2])
    return easting, northing, data


def plane(grid):
    e, n = np.meshgrid(grid.easting.values, grid.northing.values)
    return 5.0 + 0.02 * (e - REGION[0]) - 0.03 * (n - REGION[2])


@pytest.mark.parametrize("gridder, tolerance", [
    (devarev.grid_triangulate, 1e-4),  # linear on each triangle: exact up to float32 rounding
    (devarev.grid_minc, 2e-3),         # a plane has no curvature; the relaxation stops at 1e-4 of the RMS
])
def test_a_plane_is_gridded_exactly(plane_points, gridder, tolerance):
    easting, northing, data = plane_points
    grid = gridder((easting, northing), data, spacing=20.0, region=REGION)
    assert grid.dims == ("northing", "easting") and grid.shape == (41, 51)
    assert grid.easting.values[0] == REGION[0] and grid.northing.values[-1] == REGION[3]
    ok = np.isfinite(grid.values)
    assert ok.mean() > 0.8  # the hull of 400 random points covers most of the region
    scale = np.abs(data).max()
    assert np.max(np.abs(grid.values[ok] - plane(grid)[ok])) < tolerance * scale


def test_verde_arguments(plane_points):
    easting, northing, data = plane_points
    # spacing as (north, east), shape instead of spacing, default region from the data, distance mask.
    grid = devarev.grid_triangulate((easting, northing), data, spacing=(40.0, 20.0), region=REGION, crs="EPSG:32633")
    assert grid.shape == (21, 51) and grid.attrs["crs"] == "EPSG:32633"
    by_shape = devarev.grid_triangulate((easting, northing), data, shape=(21, 51), region=REGION)
    np.testing.assert_array_equal(by_shape.values, grid.values)
    default = devarev.grid_triangulate((easting, northing), data, spacing=50.0)
    assert default.easting.values[0] == easting.min() and default.northing.values[0] == northing.min()
    masked = devarev.grid_minc((easting, northing), data, spacing=20.0, region=REGION, max_distance=25.0)
    e, n = np.meshgrid(masked.easting.values, masked.northing.values)
    nearest = np.min(np.hypot(e[..., None] - easting, n[..., None] - northing), axis=-1)
    assert (nearest > 26).any()
    assert np.isnan(masked.values[nearest > 26]).all() and np.isfinite(masked.values[nearest < 24]).all()


@pytest.mark.parametrize("call, message", [
    (lambda x, y, z: devarev.grid_minc((x, y), z[:-1], spacing=10.0), "lengths"),
    (lambda x, y, z: devarev.grid_minc((x, y), z, spacing=10.0, shape=(5, 5)), "one of spacing and shape"),
    (lambda x, y, z: devarev.grid_minc((x, y), z, spacing=-1.0), "spacing"),
    (lambda x, y, z: devarev.grid_minc((x, y), z, spacing=10.0, region=(1, 0, 0, 1)), "region"),
    (lambda x, y, z: devarev.grid_minc((x, y), z, spacing=10.0, max_distance=-2), "max_distance"),
    (lambda x, y, z: devarev.grid_triangulate((x, y), z, spacing=10.0, transform="ln"), "transform"),
    (lambda x, y, z: devarev.grid_spline((x, y), z, spacing=10.0, omega=3.0), ""),  # refused by the engine
])
def test_bad_gridding_arguments(plane_points, call, message):
    with pytest.raises(ValueError, match=message):
        call(*plane_points)


def test_a_capped_minimum_curvature_grid_warns(plane_points):
    easting, northing, data = plane_points
    rough = data + np.sin(easting / 37.0) * 50  # far from a plane: 32 sweeps cannot settle it
    with pytest.warns(devarev.ConvergenceWarning, match="sweeps"):
        devarev.grid_minc((easting, northing), rough, spacing=5.0, region=REGION, max_iterations=32, tolerance=1e-9)


def test_engine_failure_is_a_devarev_error():
    # Three points on one line span no triangle.
    x = np.array([0.0, 1.0, 2.0])
    with pytest.raises(devarev.Error) as info:
        devarev.grid_triangulate((x, x), x, spacing=0.5, region=(0, 2, 0, 2))
    assert info.value.status < 0 and info.value.job == "triangulation"


def test_same_grid_as_the_command(plane_points, devarev_command, tmp_path):
    easting, northing, data = plane_points
    rng = np.random.default_rng(3)
    data = data + rng.normal(0, 1, data.size)  # not a plane: the solvers' paths all matter
    points = tmp_path / "points.csv"
    pd.DataFrame({"x": easting, "y": northing, "z": data}).to_csv(points, index=False, float_format="%.17g")
    region = ",".join(str(v) for v in REGION)
    for job, ours in [
        ("minc", devarev.grid_minc((easting, northing), data, spacing=20.0, region=REGION)),
        ("triangulate", devarev.grid_triangulate((easting, northing), data, spacing=20.0, region=REGION)),
    ]:
        text = run_command(devarev_command, "grid", job, str(points), "-o", "-", "--spacing", "20",
                           "--region", *region.split(","))
        e, n, theirs = read_xyz_grid(text)
        np.testing.assert_allclose(e, ours.easting.values)
        np.testing.assert_allclose(n, ours.northing.values)
        np.testing.assert_allclose(ours.values, theirs, rtol=2e-6, atol=1e-5, equal_nan=True, err_msg=job)


def test_euler_depth_of_a_sphere():
    # A magnetised sphere (a dipole) 8 nodes deep at the pole: homogeneous of degree -3, index 3.
    easting = 10.0 * np.arange(96)
    northing = 10.0 * np.arange(96)
    grid = grid_of(dipole_total_field(easting, northing, 480.0, 470.0, 80.0, 90.0, 0.0) * 1e6, easting, northing)
    table = devarev.euler_deconvolution(grid, structural_index=3, window_size=11)
    assert list(table.columns) == ["easting", "northing", "upward", "depth", "fit"]
    near = table[np.hypot(table.easting - 480.0, table.northing - 470.0) < 40.0]
    assert len(near) > 10
    np.testing.assert_allclose([near.easting.mean(), near.northing.mean()], [480.0, 470.0], atol=2.0)
    # The wavenumber derivatives of a grid that truncates the field give the depth to a few percent.
    np.testing.assert_allclose(near.depth.mean(), 80.0, rtol=0.05)
    np.testing.assert_array_equal(near.upward, -near.depth)
    # From the five layers the field grid's job forms (wavenumber derivatives, flat observation level).
    layers = devarev.euler_deconvolution_layers(devarev.derivative_easting(grid), devarev.derivative_northing(grid),
                                                devarev.vertical_derivative(grid), grid, grid * 0, structural_index=3,
                                                window_size=11)
    pd.testing.assert_frame_equal(layers, table)
    with pytest.raises(ValueError, match="window_size"):
        devarev.euler_deconvolution(grid, window_size=12)


def test_jobs_release_the_gil():
    # While a job runs in one thread the calling thread keeps running Python code, and two threads
    # (each on its own default context) run two jobs that give what a serial run gives.
    grid = np.random.default_rng(1).normal(size=(1024, 1024)).astype(np.float32)
    job = lambda: devarev.upward_continuation(grid, 10.0, spacing=1.0)
    serial = job()
    results = [None, None]

    def run(k):
        results[k] = job()

    threads = [threading.Thread(target=run, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    spins = 0
    while any(t.is_alive() for t in threads):
        spins += 1  # a job holding the GIL would stop this loop until it ends
    for t in threads:
        t.join()
    for r in results:
        np.testing.assert_array_equal(r, serial)
    assert spins > 1000
