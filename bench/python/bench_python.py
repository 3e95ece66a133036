"""Benchmarks of the Python package: each call against the same job in numpy/scipy textbook code on the
same data (ratios, medians of interleaved runs), and tiled jobs on grids larger than the memory of each Dask
worker.

    PYTHONPATH=build/python python3 bench/python/bench_python.py

Our calls run at one thread and at all threads (DEVAREV_THREADS or the hardware's). When the environment
variable DEVAREV_BENCH_TABLE names a file, each job appends one row of the README's benchmark table to it,
tab-separated as the C++ benchmarks write them: job, size, threads of the all-threads run, ours at 1
thread (s), ours at all threads (s), peer, peer (s); a value not measured is negative.
"""
import logging
import os
import statistics
import tempfile
import time

import dask.array as da
import numpy as np
import pandas as pd
import scipy.interpolate
import xarray as xr

import devarev
import devarev.dask


def all_threads():
    value = os.environ.get("DEVAREV_THREADS", "")
    return int(value) if value.strip().isdigit() and int(value) > 0 else os.cpu_count() or 1


def context_of(threads):
    context = devarev.Context()
    context.threads = threads
    return context


def interleaved(jobs, rounds=5):
    """Median seconds of each job, the jobs run in turn in every round (so that load changes reach all)."""
    times = {name: [] for name in jobs}
    for _ in range(rounds):
        for name, job in jobs.items():
            start = time.perf_counter()
            job()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}


def table_row(job, size, threads, ours_one_thread, ours_all_threads, peer, peer_seconds):
    """One row of the README's table, appended to the file DEVAREV_BENCH_TABLE names (none when unset)."""
    name = os.environ.get("DEVAREV_BENCH_TABLE", "")
    if not name:
        return
    with open(name, "a", encoding="utf-8") as f:
        f.write(f"{job}\t{size}\t{int(threads)}\t{ours_one_thread:.6g}\t{ours_all_threads:.6g}\t{peer}\t"
                f"{peer_seconds:.6g}\n")


def report(job, size, threads, t, peer):
    one, alln, other = t["ours, 1 thread"], t["ours, all threads"], t["peer"]
    print(f"{job} {size} ({peer}): devarev {one * 1e3:9.1f} ms at 1 thread, {alln * 1e3:9.1f} ms at {threads}   "
          f"peer {other * 1e3:9.1f} ms   peer/devarev {other / alln:6.2f}", flush=True)
    table_row(job, size, threads, one, alln, peer, other)


def wavy_block(block_info=None):
    """One block of a smooth test field made where it is needed (nothing of it travels in the graph)."""
    (j0, j1), (i0, i1) = block_info[None]["array-location"]
    yy, xx = np.mgrid[j0:j1, i0:i1]
    return (np.sin(xx / 37.0) * np.cos(yy / 53.0) + 0.3 * np.sin((xx + yy) / 11.0)).astype(np.float32)


def numpy_upward(values, spacing, height):
    """Textbook upward continuation: FFT, exp(-k·h), inverse FFT (no padding, no edge treatment)."""
    ny, nx = values.shape
    kx = 2 * np.pi * np.fft.fftfreq(nx, spacing)
    ky = 2 * np.pi * np.fft.fftfreq(ny, spacing)
    k = np.hypot(*np.meshgrid(kx, ky))
    return np.real(np.fft.ifft2(np.fft.fft2(values) * np.exp(-k * height)))


def main():
    threads = all_threads()
    one, alln = context_of(1), context_of(threads)
    rng = np.random.default_rng(0)
    n = 1024
    values = rng.normal(size=(n, n)).astype(np.float32)
    grid = xr.DataArray(values, coords={"northing": 10.0 * np.arange(n), "easting": 10.0 * np.arange(n)},
                        dims=("northing", "easting"))
    t = interleaved({"ours, 1 thread": lambda: devarev.upward_continuation(grid, 50.0, context=one),
                     "ours, all threads": lambda: devarev.upward_continuation(grid, 50.0, context=alln),
                     "peer": lambda: numpy_upward(values, 10.0, 50.0)})
    report("Python upward continuation", f"{n}²", threads, t, "numpy FFT")

    points = 200_000
    x, y = rng.uniform(0, 10_000, points), rng.uniform(0, 10_000, points)
    z = np.sin(x / 700) * np.cos(y / 900)
    e, nn = np.meshgrid(np.arange(0, 10_001, 10.0), np.arange(0, 10_001, 10.0))
    region = (0, 10_000, 0, 10_000)
    t = interleaved({"ours, 1 thread": lambda: devarev.grid_triangulate((x, y), z, spacing=10.0, region=region,
                                                                         context=one),
                     "ours, all threads": lambda: devarev.grid_triangulate((x, y), z, spacing=10.0, region=region,
                                                                            context=alln),
                     "peer": lambda: scipy.interpolate.griddata((x, y), z, (e, nn), method="linear")}, rounds=3)
    report("Python triangulation", f"{points // 1000}k points to 1001²", threads, t, "scipy griddata")

    # A tiled reduction to the pole of a 4096² grid in 64 blocks on the threaded scheduler (the halos and
    # the coarse road cost this much over one job; no peer does it), and the untiled job beside it.
    import dask
    n = 4096
    yy, xx = np.mgrid[0:n, 0:n]
    field = (np.sin(xx / 37.0) * np.cos(yy / 53.0) + rng.normal(scale=0.1, size=(n, n))).astype(np.float32)
    big = xr.DataArray(field, coords={"northing": 10.0 * np.arange(n), "easting": 10.0 * np.arange(n)},
                       dims=("northing", "easting"))
    del yy, xx, field
    chunked = big.chunk({"northing": 512, "easting": 512})
    with dask.config.set(scheduler="threads"):
        t = interleaved({"tiled": lambda: devarev.dask.reduction_to_pole(chunked, 60, 25).compute(),
                         "untiled": lambda: devarev.reduction_to_pole(big, 60, 25, context=alln)}, rounds=3)
    print(f"tiled reduction to the pole {n}² in 64 blocks (Dask threads): {t['tiled']:.2f} s; "
          f"the same untiled: {t['untiled']:.2f} s", flush=True)
    table_row("Python tiled reduction to the pole (Dask threads)", f"{n}² in 64 blocks", threads, -1, t["tiled"],
              "", -1)
    del big, chunked

    # The same filter on a 12288² grid (604 MB of float32, made block by block on the workers) on two
    # workers limited to 500 MB each: the edge plane and the coarse grid first, then the tiles stream.
    import distributed
    n = 12288
    cluster = distributed.LocalCluster(silence_logs=logging.ERROR, n_workers=2, threads_per_worker=1,
                                       memory_limit="500MB", dashboard_address=":0")
    with distributed.Client(cluster):
        data = da.map_blocks(wavy_block, chunks=((1024,) * (n // 1024),) * 2, dtype=np.float32)
        big = xr.DataArray(data, coords={"northing": 10.0 * np.arange(n), "easting": 10.0 * np.arange(n)},
                           dims=("northing", "easting"))
        start = time.perf_counter()
        mean = float(devarev.dask.reduction_to_pole(big, 60, 25).mean().compute())
        seconds = time.perf_counter() - start
        print(f"tiled reduction to the pole {n}x{n} ({big.nbytes / 1e6:.0f} MB) in 144 blocks on 2 workers of "
              f"500 MB: {seconds:.1f} s, mean {mean:.4g}", flush=True)
        table_row("Python tiled reduction to the pole (Dask, 2 workers of 500 MB)", f"{n}² in 144 blocks", 2, -1,
                  seconds, "", -1)
    cluster.close()

    # A tiled grid of 12288 x 12288 float32 nodes (604 MB) on workers limited to 500 MB each (of which
    # the interpreter with numpy, pandas and dask takes about 200 MB), reduced without ever being held
    # whole: each task holds one tile (512² and its margins, 2.4 MB) and its points.
    workers = 2
    cluster = distributed.LocalCluster(silence_logs=logging.ERROR, n_workers=workers, threads_per_worker=1,
                                       memory_limit="500MB", dashboard_address=":0")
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
        seconds = time.perf_counter() - start
        print(f"tiled triangulation 12288x12288 ({tiled.nbytes / 1e6:.0f} MB) from 16 files on {workers} workers of "
              f"500 MB: {seconds:.1f} s, {tiled.data.npartitions} tiles, mean {mean:.4f}", flush=True)
        table_row(f"Python tiled triangulation (Dask, {workers} workers of 500 MB)", "2M points to 12288²", workers,
                  -1, seconds, "", -1)
    cluster.close()


if __name__ == "__main__":
    main()
