"""Tile-parallel filters and gridding on a dask.distributed LocalCluster (processes and threads)."""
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


def test_tiled_arguments_are_checked_before_work(field):
    _, chunked = field
    with pytest.raises(ValueError, match="window"):
        ddv.upward_continuation(chunked, 20.0, domain="space")
    with pytest.raises(ValueError, match="height_displacement"):
        ddv.upward_continuation(chunked, -1.0)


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
