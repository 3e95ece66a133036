"""Tile-parallel filters and gridding on a dask.distributed LocalCluster (processes and threads)."""
import warnings

import dask.array as da
import numpy as np
import pandas as pd
import pytest

import devarev
import devarev.dask as ddv
from conftest import dipole_total_field, grid_of, relative_rms

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module", params=["processes", "threads"])
def client(request):
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=request.param == "processes",
                                       dashboard_address=":0")
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


@pytest.fixture(scope="module")
def field():
    """A total-field anomaly of twelve dipoles on a 256² grid, chunked into 4 × 4 tiles of 64 nodes."""
    easting = 10.0 * np.arange(256)
    northing = 10.0 * np.arange(256)
    rng = np.random.default_rng(5)
    values = sum(dipole_total_field(easting, northing, rng.uniform(200, 2400), rng.uniform(200, 2400),
                                    rng.uniform(30, 80), 60, 25) * rng.uniform(0.5, 2) * 1e6 for _ in range(12))
    grid = grid_of(values, easting, northing, units="nT", long_name="total field anomaly")
    return grid, grid.chunk({"northing": 64, "easting": 64})


@pytest.mark.parametrize("name, args, kwargs, halo", [
    ("upward_continuation", (20.0,), {"domain": "space", "window": 21}, 10),
    ("vertical_derivative", (), {"domain": "space", "window": 15}, 7),
])
def test_space_domain_tiles_equal_the_untiled_job(client, field, name, args, kwargs, halo):
    grid, chunked = field
    tiled = getattr(ddv, name)(chunked, *args, **kwargs)
    assert tiled.chunks == chunked.chunks and tiled.attrs["long_name"] == getattr(devarev, name)(
        grid, *args, **kwargs).attrs["long_name"]
    ours = tiled.compute().values
    whole = getattr(devarev, name)(grid, *args, **kwargs).values
    inner = (slice(halo, -halo), slice(halo, -halo))
    # Each tile removes its own edge plane before the convolution: equal up to float32 rounding.
    scale = np.abs(whole).max()
    assert np.max(np.abs(ours[inner] - whole[inner])) < 1e-6 * scale


@pytest.mark.parametrize("name, args", [
    ("upward_continuation", (20.0,)),
    ("vertical_derivative", ()),
    ("derivative_easting", ()),
    ("total_gradient_amplitude", ()),
])
def test_wavenumber_tiles_are_within_one_percent(client, field, name, args):
    grid, chunked = field
    ours = getattr(ddv, name)(chunked, *args).compute().values
    whole = getattr(devarev, name)(grid, *args).values
    assert relative_rms(ours[16:-16, 16:-16], whole[16:-16, 16:-16]) < 0.01


@pytest.fixture(scope="module")
def regional():
    """Twelve induced dipoles (inclination 30° or 60°, declination 25°, 30 to 80 m deep) inside the
    middle three quarters of a 512² grid of 10 m, on a regional plane as strong as the largest
    anomaly, with a hole of 30 × 40 nodes; chunked into 4 × 4 tiles of 128 nodes."""
    axis = 10.0 * np.arange(512)
    yy, xx = np.mgrid[0:512, 0:512]
    grids = {}
    for inclination in (30, 60):
        rng = np.random.default_rng(5)
        values = sum(dipole_total_field(axis, axis, rng.uniform(640, 4480), rng.uniform(640, 4480),
                                        rng.uniform(30, 80), inclination, 25) * rng.uniform(0.5, 2) * 1e6
                     for _ in range(12))
        values += 0.5 * np.abs(values).max() * (1 + xx / 512 - 0.7 * yy / 512)
        values[200:230, 300:340] = np.nan
        grid = grid_of(values, axis, axis, units="nT")
        grids[inclination] = grid, grid.chunk({"northing": 128, "easting": 128})
    return grids


@pytest.mark.parametrize("inclination, name, args", [
    (30, "reduction_to_pole", (30, 25)),
    (60, "reduction_to_pole", (60, 25)),
    (60, "reduction_to_equator", (60, 25)),
    (60, "pseudo_gravity", (60, 25)),
    (60, "vertical_integral", ()),
    (60, "upward_continuation", (50.0,)),
])
def test_far_reaching_filters_share_one_plane_across_tiles(client, regional, inclination, name, args):
    # Each tile fitting its own edge plane put the reductions 2 to 6 % and the integrals 17 to 22 % off;
    # one plane for the whole grid, tapered halos and the coarse road bring them within 1 % (the
    # continuation adds the plane back, as the untiled job does).
    grid, chunked = regional[inclination]
    ours = getattr(ddv, name)(chunked, *args).compute().values
    whole = getattr(devarev, name)(grid, *args).values
    np.testing.assert_array_equal(np.isnan(ours), np.isnan(whole))
    inner = np.zeros(whole.shape, dtype=bool)
    inner[16:-16, 16:-16] = True
    inner &= np.isfinite(whole)
    assert relative_rms(ours[inner], whole[inner]) < 0.01


def test_a_stabilised_tiled_reduction_warns(regional):
    _, chunked = regional[30]
    with pytest.warns(devarev.FilterWarning, match="each tile"):
        ddv.reduction_to_pole(chunked, 15, 25)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ddv.reduction_to_pole(chunked, 15, 25, stabilisation="off")
        ddv.reduction_to_pole(chunked, 30, 25)


def test_the_grid_plane_is_fitted_to_the_engines_edge_nodes():
    # The engine fits its plane to the first and last valid node of each row holding two or more and
    # to the first and last valid node of each column inside such a row; ragged edges, lone nodes and
    # empty rows and columns, over blocks that split the rows and columns.
    rng = np.random.default_rng(1)
    for holes in (0.0, 0.1, 0.5, 0.8):
        g = rng.normal(size=(61, 83))
        g[rng.random(g.shape) < holes] = np.nan
        g[:4] = np.nan
        g[:, 5] = np.nan
        g[9, :] = np.nan
        g[9, 40] = 1.0
        first = [np.flatnonzero(np.isfinite(g[:, i]))[[0, -1]] if np.isfinite(g[:, i]).any() else () for i in range(83)]
        nodes = set()
        for j in range(61):
            valid = np.flatnonzero(np.isfinite(g[j]))
            if valid.size >= 2:
                nodes |= {(j, valid[0]), (j, valid[-1])}
                nodes |= {(j, i) for i in range(valid[0] + 1, valid[-1]) if j in first[i]}
        j, i = np.array(sorted(nodes)).T
        c = np.linalg.lstsq(np.c_[np.ones(j.size), i, j], g[j, i], rcond=None)[0]
        want = c[0] + c[1] * np.arange(83)[None, :] + c[2] * np.arange(61)[:, None]
        got = ddv._edge_plane(da.from_array(g, chunks=(13, 17))).compute()
        np.testing.assert_allclose(got, want, atol=1e-12)


def test_coarse_grid_comes_back_by_cubic_convolution():
    # A linear trend passes exactly up to the grid's ends and a quadratic inside, whatever the blocks.
    ny, nx = 203, 61
    linear = lambda y, x: 3.0 - 0.25 * y + 0.5 * x
    quadratic = lambda y, x: 1e-3 * (y - 70.0) ** 2 - 2e-3 * (x - 20.0) ** 2
    for s in (2, 3, 4):
        cy, cx = np.arange(-(-ny // s)) * s, np.arange(-(-nx // s)) * s
        for f, inside in ((linear, slice(None)), (quadratic, slice(s, -2 * s))):
            coarse = da.from_array(f(cy[:, None], cx[None, :]), chunks=(7, 5))
            up = ddv._upsampled(coarse, s, (ny, nx), ((50, 60, 93), (17, 44))).compute()
            want = f(np.arange(ny)[:, None], np.arange(nx)[None, :])
            np.testing.assert_allclose(up[inside, inside], want[inside, inside], atol=1e-9)


@pytest.mark.parametrize("name, args, kwargs", [
    ("vertical_derivative", (), {}),
    ("total_gradient_amplitude", (), {}),
    ("vertical_derivative", (), {"domain": "space", "window": 15}),
])
def test_tiles_beyond_the_survey_stay_empty(client, field, name, args, kwargs):
    # The corner tile and its halo hold no value (a survey that does not fill its rectangle): the job
    # still completes, NaN where the untiled job has NaN.
    grid, _ = field
    holed = grid.copy(data=grid.values.copy())
    holed.values[:100, :100] = np.nan
    ours = getattr(ddv, name)(holed.chunk({"northing": 64, "easting": 64}), *args, **kwargs).compute().values
    whole = getattr(devarev, name)(holed, *args, **kwargs).values
    np.testing.assert_array_equal(np.isnan(ours), np.isnan(whole))
    inner = np.zeros(whole.shape, dtype=bool)
    inner[16:-16, 16:-16] = True
    inner &= np.isfinite(whole)
    assert relative_rms(ours[inner], whole[inner]) < 0.01


def test_tiled_arguments_are_checked_before_work(field):
    _, chunked = field
    with pytest.raises(ValueError, match="window"):
        ddv.upward_continuation(chunked, 20.0, domain="space")
    with pytest.raises(ValueError, match="height_displacement"):
        ddv.upward_continuation(chunked, -1.0)
    for bad in ({"halo": -1}, {"halo": 8, "taper": 9}, {"coarsen": 1}, {"coarsen": 2.5}):
        with pytest.raises(ValueError):
            ddv.reduction_to_pole(chunked, 60, 25, **bad)
    with pytest.raises(devarev.ArgumentError, match="no valid node"):
        ddv.reduction_to_pole(chunked.where(chunked > np.inf), 60, 25)


def test_tiled_minimum_curvature(client, tmp_path):
    # A smooth surface sampled at 6000 points: tiles of 32 nodes with their margins blended come
    # within 1.2 times the untiled grid's RMS error against the truth.
    rng = np.random.default_rng(2)
    x, y = rng.uniform(0, 1270, 6000), rng.uniform(0, 1270, 6000)
    truth = lambda e, n: np.sin(e / 300) * np.cos(n / 250) + 0.5 * np.sin((e + n) / 500)
    z = truth(x, y)
    region = (0, 1270, 0, 1270)
    whole = devarev.grid_minc((x, y), z, spacing=10, region=region)
    e, n = np.meshgrid(whole.easting, whole.northing)
    error = lambda g: float(np.sqrt(np.nanmean((g - truth(e, n)) ** 2)))
    frame = pd.DataFrame({"easting": x, "northing": y, "data": z})
    tiled = ddv.grid_minc(frame, spacing=10, region=region, tile_shape=32)
    assert tiled.data.numblocks == (4, 4)
    ours = tiled.compute()
    np.testing.assert_array_equal(ours.easting, whole.easting)
    assert np.isfinite(ours.values).all()
    assert error(ours.values) < 1.2 * error(whole.values)
    # The same from a list of files.
    paths = []
    for k, part in enumerate(np.array_split(frame, 3)):
        paths.append(tmp_path / f"part{k}.xyz")
        np.savetxt(paths[-1], part.to_numpy(), fmt="%.17g")
    from_files = ddv.grid_minc(paths, spacing=10, region=region, tile_shape=32).compute()
    np.testing.assert_array_equal(from_files.values, ours.values)


def test_blending_weights_are_a_partition_of_unity():
    index = np.arange(0, 200)
    tiles = [(0, 64), (64, 128), (128, 200)]
    total = sum(ddv._weights_1d(index, a, b, 8, k == 0, k == len(tiles) - 1) for k, (a, b) in enumerate(tiles))
    np.testing.assert_allclose(total, 1.0, atol=1e-12)
