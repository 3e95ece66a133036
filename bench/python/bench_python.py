"""Benchmarks of the Python package: each call against the same job in numpy/scipy textbook code on the
same data (ratios, best of repeated runs), and a tiled grid larger than the memory of each Dask worker.

    PYTHONPATH=build/python python3 bench/python/bench_python.py
"""
import logging
import tempfile
import time

import numpy as np
import pandas as pd
import scipy.interpolate
import xarray as xr

import devarev
import devarev.dask


def best_of(job, repeats=3):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        job()
        best = min(best, time.perf_counter() - start)
    return best


def numpy_upward(values, spacing, height):
    """Textbook upward continuation: FFT, exp(-k·h), inverse FFT (no padding, no edge treatment)."""
    ny, nx = values.shape
    kx = 2 * np.pi * np.fft.fftfreq(nx, spacing)
    ky = 2 * np.pi * np.fft.fftfreq(ny, spacing)
    k = np.hypot(*np.meshgrid(kx, ky))
    return np.real(np.fft.ifft2(np.fft.fft2(values) * np.exp(-k * height)))


def report(name, ours, peer):
    print(f"{name:48s} devarev {ours * 1e3:9.1f} ms   peer {peer * 1e3:9.1f} ms   peer/devarev {peer / ours:6.2f}",
          flush=True)


def main():
    rng = np.random.default_rng(0)
    n = 1024
    values = rng.normal(size=(n, n)).astype(np.float32)
    grid = xr.DataArray(values, coords={"northing": 10.0 * np.arange(n), "easting": 10.0 * np.arange(n)},
                        dims=("northing", "easting"))
    report(f"upward continuation {n}x{n} (numpy FFT)", best_of(lambda: devarev.upward_continuation(grid, 50.0)),
           best_of(lambda: numpy_upward(values, 10.0, 50.0)))

    points = 200_000
    x, y = rng.uniform(0, 10_000, points), rng.uniform(0, 10_000, points)
    z = np.sin(x / 700) * np.cos(y / 900)
    e, nn = np.meshgrid(np.arange(0, 10_001, 10.0), np.arange(0, 10_001, 10.0))
    report(f"triangulation {points} points to 1001x1001 (scipy griddata)",
           best_of(lambda: devarev.grid_triangulate((x, y), z, spacing=10.0, region=(0, 10_000, 0, 10_000)), 2),
           best_of(lambda: scipy.interpolate.griddata((x, y), z, (e, nn), method="linear"), 2))

    # A tiled grid of 12288 x 12288 float32 nodes (604 MB) on workers limited to 500 MB each (of which
    # the interpreter with numpy, pandas and dask takes about 200 MB), reduced without ever being held
    # whole: each task holds one tile (512² and its margins, 2.4 MB) and its points.
    import distributed
    cluster = distributed.LocalCluster(silence_logs=logging.ERROR, n_workers=2, threads_per_worker=1, memory_limit="500MB",
                                       dashboard_address=":0")
    with distributed.Client(cluster), tempfile.TemporaryDirectory() as folder:
        points = 2_000_000
        side = 10.0 * 12287
        x, y = rng.uniform(0, side, points), rng.uniform(0, side, points)
        frame = pd.DataFrame({"easting": x, "northing": y, "data": np.sin(x / 900) * np.cos(y / 1100)})
        paths = []
        for k, part in enumerate(np.array_split(frame, 16)):
            paths.append(f"{folder}/part{k}.csv")
            part.to_csv(paths[-1], index=False)
        del frame, x, y
        start = time.perf_counter()
        tiled = devarev.dask.grid_triangulate(paths, spacing=10.0, region=(0, side, 0, side), tile_shape=512)
        mean = float(tiled.mean().compute())
        print(f"tiled triangulation 12288x12288 ({tiled.nbytes / 1e6:.0f} MB) from 16 files on 2 workers of 500 MB: "
              f"{time.perf_counter() - start:.1f} s, {tiled.data.npartitions} tiles, mean {mean:.4f}")
    cluster.close()


if __name__ == "__main__":
    main()
