"""Tile-parallel jobs on Dask, for grids and surveys larger than one machine's memory.

Filters
    ``devarev.dask.<filter>(grid, ..., halo=None, taper=None, coarsen=None)`` takes a dask-backed
    :class:`xarray.DataArray` (dims northing and easting, evenly spaced coordinates) and returns a
    dask-backed DataArray, filtered block by block with :func:`dask.array.map_overlap`: each block is
    filtered together with a halo of ``halo`` nodes of its neighbours (blocks narrower than the halo
    are merged first; no halo beyond the grid's own edges) and the halo is cut off again. A grid of
    one block is filtered as one job, as :func:`devarev.<filter>` does.

    - Space domain (``domain="space"``, ``window`` required): the halo is the operator's half width
      ``window // 2``, so every node of the result equals the untiled job's in the interior of the
      whole grid (nodes at least ``window // 2`` from its edges and from holes), up to float32
      rounding (each tile removes its own edge plane before the convolution; measured within 1e-6
      of the largest value, 16 tiles of 64 nodes, continuation and vertical derivative).
    - Wavenumber domains. An untiled job removes the least-squares plane through the grid's edge
      nodes before its transform and adds it back unfiltered only for the products that keep the
      field's level (continuations, strike filter, smoothing, or ``trend="add"``). A tile left to
      itself would fit its own plane to the edges of its window, and since that plane is dropped
      (reductions, derivatives, integrals) each tile's result would be off by a different plane:
      the tiled reduction to the pole came 2 to 9 % from the untiled one, mostly as one plane per
      tile. So the tiles share one treatment:

      1. the edge plane of the whole grid (the engine's: the first and last valid node of every row
         holding two or more, and of every column) is found in one pass over the blocks, removed
         before tiling, and added back unfiltered exactly where the untiled job adds it back;
      2. each block's halo is tapered to zero over its outer ``taper`` nodes (cosine; default a
         quarter of the halo, half for the filters of step 3), and at the grid's own edges the block
         is continued by its edge values over 16 nodes tapered to zero, so that the edges of every
         tile's window are zero and the plane the engine fits to them is nought;
      3. ``coarsen`` = s (default 2 for the filters whose kernels reach far: reductions to the pole
         and equator, pseudo-gravity, vertical integral, strike filter; 0, off, for the others):
         what a tile cannot see is the part of the kernel beyond its halo, which for responses of
         degree 0 or below in k acts mostly on the long wavelengths. The grid less its plane is split
         into a Gaussian-smoothed part (σ = 1.5·s nodes) and the rest; the smoothed part, sampled
         every s nodes, is filtered on that coarse grid by the same road (as one job once it fits
         one block) and brought back to the nodes by cubic convolution (Keys, 1981); only the rest,
         short wavelengths, goes through the tiles.

      Measured relative RMS against the untiled job, nodes at least 16 from the grid's edges, total
      field of twelve induced dipoles 3 to 8 nodes deep (inclination 60° but for the reductions
      at 30° and 20°, which reduce fields of that inclination), default halo, taper and coarsening,
      in 16 tiles:

      ======================================  =====================  ==========================
      filter                                  512², tiles of 128,    256², tiles of 64,
                                              sources ≥ 64 nodes     sources ≥ 16 nodes
                                              from the edges         from the edges
      ======================================  =====================  ==========================
      upward continuation by 2 / 5 nodes      0.06 % / 0.15 %        0.13 % / 0.30 %
      vertical derivative, d/dx, total grad.  0.31, 0.29, 0.22 %     0.44, 0.39, 0.26 %
      reduction to the pole, I = 60, 30, 20°  0.36, 0.37, 0.46 %     0.69, 1.17, 1.83 %
      reduction to the equator (I = 60°)      0.38 %                 1.0 %
      pseudo-gravity (I = 60°)                0.82 %                 10 %
      vertical integral                       0.46 %                 4.2 %
      ======================================  =====================  ==========================

      (The same jobs before the common treatment: reductions to the pole 2.0, 5.9, 12 % and 6.1, 8.8,
      17 %; pseudo-gravity 22 % and 51 %; vertical derivative 0.31 % and 0.53 %.) A smaller halo costs
      little with the coarse road: the reduction to the pole at 30° is 0.70 % at a halo of 32 nodes on
      the 512² field. Where anomalies are cut by the grid's edges, the untiled result of the
      far-reaching filters depends on the edge treatment itself: the untiled pseudo-gravity of the 256²
      field changes by 21 % when the grid is padded with zeros first, so the tiled one cannot come
      closer than that kind of difference. The same holds inside the grid where the survey leaves a
      large area empty (NaN) across anomalies, since the engine fills it smoothly before the transform:
      a corner of 256² nodes left empty on the 512² field puts the untiled reduction to the pole 13 %
      off the true one and the tiled one 15 %, 6.5 % apart (a corner of 256 × 200 nodes or a band of 200
      columns: 0.36 and 0.37 %). A tile whose window holds no value at all is NaN, as the untiled result
      is there. The local filters converge with the halo: derivatives and total gradient 1.1, 0.4, 0.2 %
      at halos of 16, 32, 64 nodes; continuation by 5 nodes 2.0, 0.7, 0.3 % (default halo max(32,
      12·h/spacing) nodes). Tilt angle and theta map are ratios of derivatives: where the total gradient
      is above 1 % of its largest value their error is below 0.007 rad, but where it is below 0.1 % (far
      from every source) the angle is that of rounding-level derivatives and differs freely.

      A stabilised reduction (``stabilisation="on"``, or the default below 20° inclination) draws
      its Wiener factor from the spectrum of the grid it is given, here each tile's own, so tiles
      disagree (12 to 14 % at 15° and 10°, against 0.7 and 1.9 % unstabilised); such a call issues
      a :class:`devarev.FilterWarning`.

    The wavenumber road does two things when it is called rather than when its result is computed:
    the edge plane's coefficients (one pass of reductions over the blocks) and the filtered coarse
    grid, which is persisted (on the cluster when there is one) and holds 1/s² of the grid's nodes
    (a quarter at the default s = 2; with ``coarsen=4`` a sixteenth, for 0.81 % instead of 0.46 % at
    20° and 1.3 % instead of 0.82 % for the pseudo-gravity of the 512² field). The result's blocks
    then stream through, each holding one tile and its halo.

    Each task runs on the calling worker thread's default :class:`devarev.Context`, so the same
    graph runs on threads, on processes and on a ``dask.distributed`` cluster.

Gridding
    :func:`grid_minc`, :func:`grid_triangulate` and :func:`grid_spline` take points as a dask or
    pandas DataFrame, or a list of files (CSV with a header naming the columns, or whitespace
    separated easting northing data), and grid them tile by tile: each tile of ``tile_shape`` nodes
    is gridded from the points of the tile and a margin of ``margin`` nodes around it, and
    neighbouring tiles are blended across their common edge with weights sin² / cos² over
    ``2·blend`` nodes (a partition of unity, so a surface that the tiles agree on passes unchanged).
    The points are split by tile in one pass over the partitions; no task holds more than one
    partition or one tile's points. The result is a dask-backed DataArray with one chunk per tile.
"""
import inspect
import math
import numbers
import warnings

import dask
import dask.array as da
import dask.dataframe as dd
import numpy as np
import pandas as pd
import xarray as xr

from . import filters as _filters
from ._devarev import ArgumentError as _ArgumentError, FilterWarning as _FilterWarning
from ._context import quiet_warnings
from . import gridding as _gridding
from .grids import _dims, _even_spacing

# ---------------------------------------------------------------- filters


def _filter_block(block, function, args, kwargs, spacing, whole=False):
    block = np.asarray(block, dtype=np.float32)
    if not whole and not np.isfinite(block).any():
        return np.full(block.shape, np.nan, dtype=np.float32)  # a tile beyond the survey: no values, as untiled
    with quiet_warnings():  # a tile's warnings speak of the tile, not of the grid
        out = function(block, *args, spacing=spacing, **kwargs)
    return np.asarray(out, dtype=np.float32)


# Filters whose kernels reach far (responses of degree 0 or below in k): they take the coarse
# road by default (see the module's description).
_LONG_RANGE = ("reduction_to_pole", "reduction_to_equator", "pseudo_gravity", "vertical_integral", "strike_filter")


def _default_halo(name, args, kwargs, spacing):
    if kwargs.get("domain") == "space":
        return int(kwargs["window"]) // 2
    halo = 64 if name in _LONG_RANGE else 32
    if name in ("upward_continuation", "downward_continuation") and args:
        halo = max(halo, int(math.ceil(12 * abs(float(args[0])) / min(spacing))))
    return halo


def _blocks_of(n, size, smallest):
    """Block sizes along an axis of n nodes: `size` each, a remainder under `smallest` merged."""
    sizes = [size] * (n // size)
    rest = n - size * len(sizes)
    if rest:
        if sizes and rest < smallest:
            sizes[-1] += rest
        else:
            sizes.append(rest)
    return tuple(sizes)


def _at_least(data, depth):
    """`data` with blocks no narrower than `depth` (a halo reaches only into the next block)."""
    if data.numblocks == (1, 1) or depth <= min(min(c) for c in data.chunks):
        return data
    return data.rechunk(tuple(_blocks_of(n, max(depth, max(c)), depth) for n, c in zip(data.shape, data.chunks)))


def _solve_plane(n, sx, sy, sz, sxx, sxy, syy, sxz, syz, total, count):
    """Least-squares plane z = t0 + tx·i + ty·j from its sums (i column, j row, in nodes); the mean
    of the data when there are no edge nodes or they lie on one line, as the engine takes them."""
    if n == 0:
        return np.array([total / count if count else 0.0, 0.0, 0.0])
    a = np.array([[n, sx, sy], [sx, sxx, sxy], [sy, sxy, syy]], dtype=np.float64)
    if abs(np.linalg.det(a)) <= 1e-9 * max(1.0, n * sxx * syy):
        return np.array([sz / n, 0.0, 0.0])
    return np.linalg.solve(a, np.array([sz, sxz, syz]))


def _block_extremes(block):
    """Of one block: for each row and each column its first and last valid node (index within the
    block, value) and its count of valid nodes, and the block's sum and count of valid values."""
    v = np.isfinite(block)
    out = {}
    for axis, name in ((1, "rows"), (0, "cols")):
        first = v.argmax(axis)
        last = v.shape[axis] - 1 - np.flip(v, axis).argmax(axis)
        line = np.arange(v.shape[1 - axis])
        pick = (lambda k: block[line, k]) if axis == 1 else (lambda k: block[k, line])
        out[name] = (v.sum(axis), first, pick(first).astype(np.float64), last, pick(last).astype(np.float64))
    out["sum"] = float(np.sum(block, where=v, dtype=np.float64))
    out["count"] = int(v.sum())
    return out


def _combine_extremes(parts, offsets):
    """The first and last valid node of each line over the blocks that split it (in order, each with
    the offset of its first node): global index, value, and the line's count."""
    count = sum(p[0] for p in parts)
    first_i = np.full(count.shape, -1, dtype=np.int64)
    first_v = np.zeros(count.shape)
    last_i, last_v = first_i.copy(), first_v.copy()
    for (n, f, fv, l, lv), offset in zip(parts, offsets):
        has = n > 0
        take = has & (first_i < 0)
        first_i[take], first_v[take] = f[take] + offset, fv[take]
        last_i[has], last_v[has] = l[has] + offset, lv[has]
    return count, first_i, first_v, last_i, last_v


def _edge_plane(data):
    """The plane that the engine removes from the whole grid before its transform: the least-squares
    plane through the edge nodes of the data (the first and last valid node of every row holding at
    least two, and the first and last valid node of every column within such a row). Found here in
    one pass over the blocks, each handing on only its rows' and columns' extremes (so that no block
    waits in memory for the plane); the plane's nodes are a lazy grid in the data's chunks."""
    row0 = np.cumsum((0,) + data.chunks[0])
    col0 = np.cumsum((0,) + data.chunks[1])
    blocks = data.to_delayed()
    found = dask.compute(*[dask.delayed(_block_extremes, pure=True)(b) for b in blocks.ravel()])
    found = np.array(found, dtype=object).reshape(blocks.shape)
    if sum(f["count"] for f in found.ravel()) == 0:
        raise _ArgumentError("grid: the grid has no valid node (every node is NaN)")
    rows = [_combine_extremes([f["rows"] for f in found[r]], col0[:-1]) for r in range(found.shape[0])]
    cols = [_combine_extremes([f["cols"] for f in found[:, c]], row0[:-1]) for c in range(found.shape[1])]
    r_count, r_first, r_first_v, r_last, r_last_v = (np.concatenate(k) for k in zip(*rows))
    c_count, c_first, c_first_v, c_last, c_last_v = (np.concatenate(k) for k in zip(*cols))
    # Row extremes of the rows holding two or more, then the column extremes strictly inside such a row.
    ok = r_count >= 2
    jj = np.flatnonzero(ok)
    x = [r_first[ok], r_last[ok]]
    y = [jj, jj]
    z = [r_first_v[ok], r_last_v[ok]]
    for rows_of, values in ((c_first, c_first_v), (c_last, c_last_v)):
        ii = np.flatnonzero(c_count > 0)
        j = rows_of[ii]
        inside = ok[j] & (ii != r_first[j]) & (ii != r_last[j])
        if rows_of is c_last:
            inside &= j != c_first[ii]  # a column's only valid node counts once
        x.append(ii[inside])
        y.append(j[inside])
        z.append(values[ii][inside])
    x, y, z = (np.concatenate(k).astype(np.float64) for k in (x, y, z))
    total = sum(f["sum"] for f in found.ravel())
    count = sum(f["count"] for f in found.ravel())
    c = _solve_plane(float(x.size), x.sum(), y.sum(), z.sum(), (x * x).sum(), (x * y).sum(), (y * y).sum(),
                     (x * z).sum(), (y * z).sum(), total, count)
    return da.map_blocks(_plane_block, chunks=data.chunks, dtype=np.float64, coefficients=tuple(c))


def _plane_block(coefficients, block_info=None):
    """The nodes of the plane t0 + tx·i + ty·j (i column, j row) in one block."""
    (j0, j1), (i0, i1) = block_info[None]["array-location"]
    t0, tx, ty = coefficients
    return t0 + tx * np.arange(i0, i1, dtype=np.float64)[None, :] + ty * np.arange(j0, j1, dtype=np.float64)[:, None]


def _gaussian_weights(sigma):
    r = int(math.ceil(4 * sigma))
    w = np.exp(-0.5 * (np.arange(-r, r + 1) / sigma) ** 2)
    return w / w.sum(), r


def _convolve(x, weights, axis):
    """x convolved with the odd-length `weights` along `axis`, nought beyond the ends (the nodes
    within half the length of the ends are the halo's, cut off afterwards)."""
    r = (len(weights) - 1) // 2
    n = x.shape[axis]
    out = np.zeros_like(x)
    for k, wk in enumerate(weights):
        shift = k - r  # out[i] += w[k]·x[i + shift]
        lo, hi = max(0, -shift), min(n, n - shift)
        if lo >= hi:
            continue
        dst, src = [slice(None)] * 2, [slice(None)] * 2
        dst[axis], src[axis] = slice(lo, hi), slice(lo + shift, hi + shift)
        out[tuple(dst)] += wk * x[tuple(src)]
    return out


def _smooth_block(block, weights):
    """Gaussian smoothing of a block (and its halo) that skips NaN nodes: the weighted mean of the
    valid nodes, NaN where none is within reach."""
    x = np.asarray(block, dtype=np.float64)
    valid = np.isfinite(x)
    if valid.all():
        return _convolve(_convolve(x, weights, 0), weights, 1)
    x = _convolve(_convolve(np.where(valid, x, 0.0), weights, 0), weights, 1)
    m = _convolve(_convolve(valid.astype(np.float64), weights, 0), weights, 1)
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.where(m > 1e-6, x / m, np.nan)


def _smoothed(data, sigma):
    weights, r = _gaussian_weights(sigma)
    data = _at_least(data, r)
    depth = {axis: min(r, n - 1) for axis, n in enumerate(data.shape)}
    return da.map_overlap(_smooth_block, data, depth=depth, boundary="nearest", trim=True, dtype=np.float64,
                          weights=weights)


def _keys(t):
    """Weights of the four nodes -1, 0, 1, 2 around a position t in [0, 1) for Keys's cubic
    convolution (a = -1/2; Keys, 1981, IEEE Trans. ASSP 29, 1153-1160)."""
    return np.stack([((-0.5 * t + 1.0) * t - 0.5) * t,
                     (1.5 * t - 2.5) * t * t + 1.0,
                     ((-1.5 * t + 2.0) * t + 0.5) * t,
                     (0.5 * t - 0.5) * t * t])


def _upsample_axis(c, axis, s, start, stop, k0, m):
    """Values at fine nodes start..stop-1 along `axis` of the coarse samples c (coarse nodes k0.. of
    m, coarse node k at fine node k·s), by cubic convolution; beyond the ends the samples continue
    by point reflection (2·c[end] - c[mirror]), which keeps a linear trend."""
    fine = np.arange(start, stop)
    base = fine // s
    t = (fine - base * s) / s
    w = _keys(t)
    out = 0.0
    for tap in range(4):
        k = base - 1 + tap
        lo, hi = k < 0, k > m - 1
        kk = np.where(lo, -k, np.where(hi, 2 * (m - 1) - k, k))
        v = np.take(c, kk - k0, axis=axis)
        if lo.any() or hi.any():
            end = np.where(lo, 0, np.where(hi, m - 1, k))
            v = np.where(np.expand_dims(lo | hi, 1 - axis), 2 * np.take(c, end - k0, axis=axis) - v, v)
        out = out + np.expand_dims(w[tap], 1 - axis) * v
    return out


def _upsample_block(c, s, rows, cols):
    out = _upsample_axis(np.asarray(c, dtype=np.float64), 0, s, *rows)
    return _upsample_axis(out, 1, s, *cols)


def _coarse_range(start, stop, s, m):
    """Coarse nodes [k0, k1) that the cubic convolution reads for fine nodes start..stop-1."""
    k0 = max(0, min(start // s - 1, m - 4))
    k1 = min(m, (stop - 1) // s + 3)
    return k0, k1


def _upsampled(coarse, s, shape, chunks):
    """The coarse grid brought back to the fine nodes, block by block in the fine grid's chunks."""
    my, mx = coarse.shape
    bounds = [np.cumsum((0,) + tuple(c)) for c in chunks]
    blocks = []
    for j0, j1 in zip(bounds[0][:-1], bounds[0][1:]):
        row = []
        ky = _coarse_range(j0, j1, s, my)
        for i0, i1 in zip(bounds[1][:-1], bounds[1][1:]):
            kx = _coarse_range(i0, i1, s, mx)
            piece = coarse[ky[0]:ky[1], kx[0]:kx[1]]
            block = dask.delayed(_upsample_block, pure=True)(piece, s, (j0, j1, ky[0], my), (i0, i1, kx[0], mx))
            row.append(da.from_delayed(block, shape=(j1 - j0, i1 - i0), dtype=np.float64))
        blocks.append(row)
    return da.block(blocks)


def _ramp(n):
    """Cosine ramp over n nodes from 0 (the first node) towards 1 (the node after the last)."""
    return 0.5 - 0.5 * np.cos(np.pi * np.arange(n) / n)


def _tile_block(block, function, args, kwargs, spacing, taper, pad, blocks, block_id=None):
    """One tile of a wavenumber filter: the block with its halo tapered to zero over the outer
    `taper` nodes, and at the grid's own edges continued by its edge values over `pad` nodes
    tapered to zero, so that the window's edges are zero and the engine's edge plane is nought."""
    x = np.asarray(block, dtype=np.float64)
    cut = []
    for axis in (0, 1):
        first, last = block_id[axis] == 0, block_id[axis] == blocks[axis] - 1
        n = x.shape[axis]
        shape = [1, 1]
        shape[axis] = n
        w = np.ones(n)
        t = min(taper, n // 2)
        if t and not first:
            w[:t] = _ramp(t)
        if t and not last:
            w[n - t:] = _ramp(t)[::-1]
        x = x * w.reshape(shape)
        before, after = (pad if first else 0), (pad if last else 0)
        if before or after:
            widths = [(0, 0), (0, 0)]
            widths[axis] = (before, after)
            x = np.pad(x, widths, mode="edge")
            w = np.ones(x.shape[axis])
            if before:
                w[:before] = _ramp(before)
            if after:
                w[x.shape[axis] - after:] = _ramp(after)[::-1]
            shape[axis] = x.shape[axis]
            x = x * w.reshape(shape)
        cut.append(slice(before, x.shape[axis] - after))
    out = _filter_block(x.astype(np.float32), function, args, kwargs, spacing)
    return out[tuple(cut)]


_PAD = 16  # nodes of continuation at the grid's own edges


def _wavenumber_tiled(function, data, args, kwargs, spacing, depth, taper, coarsen, adds_plane):
    """A wavenumber filter over the blocks of `data` (float32, rows from the south); see the module."""
    if data.numblocks == (1, 1):
        return data.map_blocks(_filter_block, dtype=np.float32, function=function, args=args, kwargs=kwargs,
                               spacing=spacing, whole=True)
    plane = _edge_plane(data)
    residual = data.astype(np.float64) - plane
    ny, nx = data.shape
    out = None
    if coarsen and min(ny, nx) >= 8 * coarsen:
        s = int(coarsen)
        smooth = _smoothed(residual, 1.5 * s)
        size = tuple(max(c) for c in data.chunks)
        coarse = smooth[::s, ::s].astype(np.float32)
        coarse = coarse.rechunk(tuple(_blocks_of(n, size[a], 1) for a, n in enumerate(coarse.shape)))
        # Computed now and held (on the cluster when there is one): every block of the result takes a
        # piece of it, and the blocks then stream through without waiting for the whole coarse job.
        coarse = _wavenumber_tiled(function, coarse, args, kwargs, (spacing[0] * s, spacing[1] * s), depth, taper,
                                   coarsen, adds_plane).persist()
        out = _upsampled(coarse.astype(np.float64), s, data.shape, residual.chunks)
        residual = residual - smooth
    residual = _at_least(residual, depth)
    depths = {axis: min(depth, n - 1) for axis, n in enumerate(residual.shape)}
    tiles = da.map_overlap(_tile_block, residual, depth=depths, boundary="none", trim=True, dtype=np.float32,
                           function=function, args=args, kwargs=kwargs, spacing=spacing, taper=min(taper, depth),
                           pad=_PAD, blocks=residual.numblocks)
    total = tiles.astype(np.float64)
    if out is not None:
        total = total + out.rechunk(total.chunks)
    if adds_plane:
        total = total + plane.rechunk(total.chunks)
    return total.astype(np.float32)


def _warn_if_stabilised(name, function, grid, args, kwargs):
    """A FilterWarning when a reduction will be stabilised: each tile then estimates its own noise."""
    if name not in ("reduction_to_pole", "pseudo_gravity") or kwargs.get("domain") == "space":
        return
    bound = inspect.signature(function).bind(grid, *args, **kwargs)
    bound.apply_defaults()
    a = bound.arguments
    low = min(abs(float(a["inclination"])), abs(float(a["magnetization_inclination"]
                                                      if a["magnetization_inclination"] is not None
                                                      else a["inclination"])))
    if a["stabilisation"] == "on" or (a["stabilisation"] == "automatic" and low < 20):
        warnings.warn("a tiled stabilised reduction draws its noise estimate from each tile, so tiles disagree "
                      "(measured 12 to 14 % against the untiled job); filter it untiled, or pass "
                      "stabilisation='off'", _FilterWarning, stacklevel=4)


def _adds_plane(function, args, kwargs, n):
    """Whether the filter with these settings adds the removed edge plane back, as seen on a plane
    of n × n nodes: the engine removes all of it, so the result is the plane again or nought."""
    yy, xx = np.mgrid[0:n, 0:n]
    plane = (3.0 + 0.5 * xx - 0.25 * yy).astype(np.float32)
    with quiet_warnings():
        out = np.asarray(function(plane, *args, spacing=1.0, **kwargs), dtype=np.float64)
    return bool(np.nanmax(np.abs(out - plane)) < 0.5 * np.nanmax(np.abs(plane)))


def _tiled_filter(name, grid, args, kwargs, halo, taper, coarsen):
    function = getattr(_filters, name)
    if not isinstance(grid, xr.DataArray):
        raise TypeError("devarev.dask filters take an xarray.DataArray (dask-backed or not)")
    north_dim, east_dim = _dims(grid)
    east, dx = _even_spacing(grid[east_dim].values, "easting")
    north, dy = _even_spacing(grid[north_dim].values, "northing")
    if kwargs.get("domain") == "space" and not kwargs.get("window"):
        raise ValueError("a tiled space-domain filter needs its operator size: give window= (odd, 3 to 501)")
    # Checks the arguments (and finds the product's attributes) on a small grid before any tile runs.
    probe_n = max(33, 2 * int(kwargs.get("window") or 0) + 3)
    yy, xx = np.mgrid[0:probe_n, 0:probe_n].astype(np.float32)
    probe = xr.DataArray(np.cos(xx / 5) * np.sin(yy / 7),
                         coords={"northing": abs(dy) * np.arange(probe_n), "easting": abs(dx) * np.arange(probe_n)},
                         dims=("northing", "easting"), attrs=dict(grid.attrs))
    with quiet_warnings():
        probed = function(probe, *args, **kwargs)
    transposed = grid.dims != (north_dim, east_dim)
    g = grid.transpose(north_dim, east_dim) if transposed else grid
    data = g.data if isinstance(g.data, da.Array) else da.from_array(g.values, chunks=512)
    if data.numblocks != (1, 1):
        _warn_if_stabilised(name, function, grid, args, kwargs)
    spacing = (abs(dy), abs(dx))
    space = kwargs.get("domain") == "space"
    depth = _default_halo(name, args, kwargs, spacing) if halo is None else halo
    if isinstance(depth, bool) or not isinstance(depth, numbers.Integral) or depth < 0:
        raise ValueError(f"halo must be a whole number of nodes, not negative, not {halo!r}")
    depth = int(depth)
    if taper is None:
        taper = depth // 2 if name in _LONG_RANGE else depth // 4
    if isinstance(taper, bool) or not isinstance(taper, numbers.Integral) or not 0 <= taper <= depth:
        raise ValueError(f"taper must be a whole number of nodes from 0 to the halo ({depth}), not {taper!r}")
    if coarsen is None:
        coarsen = 2 if name in _LONG_RANGE else 0
    if isinstance(coarsen, bool) or not isinstance(coarsen, numbers.Integral) or coarsen < 0 or coarsen == 1:
        raise ValueError(f"coarsen must be 0 (off) or a whole factor of at least 2, not {coarsen!r}")
    if dx < 0:
        raise ValueError("tiled filters need an ascending easting coordinate")
    # Blocks are filtered as south-up grids: rows of a descending northing are flipped for the job only.
    north_up = dy < 0
    if north_up:
        data = data[::-1]
    data = data.astype(np.float32)
    if space:
        data = _at_least(data, depth)
        # A halo as wide as the grid is the whole grid: each block then sees all of it.
        depths = {axis: min(depth, n - 1) for axis, n in enumerate(data.shape)}
        out = da.map_overlap(_filter_block, data, depth=depths, boundary="none", trim=True, dtype=np.float32,
                             function=function, args=tuple(args), kwargs=kwargs, spacing=spacing)
    else:
        out = _wavenumber_tiled(function, data, tuple(args), kwargs, spacing, depth, int(taper), int(coarsen),
                                _adds_plane(function, args, kwargs, probe_n))
    if north_up:
        out = out[::-1]
    attrs = dict(grid.attrs)
    attrs.update({k: probed.attrs[k] for k in ("long_name", "units") if k in probed.attrs})
    result = xr.DataArray(out, coords=g.coords, dims=g.dims, attrs=attrs, name=grid.name)
    return result.transpose(*grid.dims) if transposed else result


def _make_filter(name):
    base = getattr(_filters, name)

    def tiled(grid, *args, halo=None, taper=None, coarsen=None, **kwargs):
        if "context" in kwargs:
            raise ValueError("tiled jobs run on each worker thread's own context; context= is not taken")
        kwargs.setdefault("domain", "wavenumber")
        return _tiled_filter(name, grid, args, kwargs, halo, taper, coarsen)

    tiled.__name__ = name
    tiled.__qualname__ = name
    tiled.__doc__ = (f"Tile-parallel :func:`devarev.{name}` over the blocks of a dask-backed DataArray "
                     f"(see :mod:`devarev.dask` for the road and its measured error against the untiled "
                     f"job); ``halo`` and ``taper`` in nodes, ``coarsen`` a factor (defaults as described "
                     f"there).\n\n"
                     + (base.__doc__ or ""))
    return tiled


_FILTERS = ("upward_continuation", "downward_continuation", "residual", "vertical_derivative", "derivative_upward",
            "horizontal_derivative", "derivative_easting", "derivative_northing", "vertical_integral",
            "total_gradient_amplitude", "horizontal_gradient_amplitude", "tilt_angle", "theta_map",
            "reduction_to_pole", "reduction_to_equator", "pseudo_gravity", "strike_filter", "smooth", "layer")
for _name in _FILTERS:
    globals()[_name] = _make_filter(_name)

# ---------------------------------------------------------------- gridding


def read_points(paths, columns=("easting", "northing", "data")):
    """A dask DataFrame over a list of point files: CSV files (``.csv``, with a header naming the
    columns) or whitespace-separated text with the columns easting, northing, data in that order
    (``#`` starts a comment)."""
    paths = [str(p) for p in paths]
    if not paths:
        raise ValueError("no point files")
    if all(p.lower().endswith(".csv") for p in paths):
        return dd.read_csv(paths, usecols=list(columns), dtype="float64")
    return dd.read_csv(paths, sep=r"\s+", engine="python", header=None, names=list(columns), comment="#",
                       dtype="float64")


def _as_dask_frame(points, columns):
    if isinstance(points, dd.DataFrame):
        frame = points
    elif isinstance(points, pd.DataFrame):
        frame = dd.from_pandas(points, npartitions=max(1, len(points) // 1_000_000 + 1))
    elif isinstance(points, (list, tuple)):
        frame = read_points(points, columns)
    else:
        raise TypeError("points must be a dask DataFrame, a pandas DataFrame or a list of files")
    missing = [c for c in columns if c not in frame.columns]
    if missing:
        raise ValueError(f"the points have no column {missing} (columns= names easting, northing, data)")
    return frame[list(columns)]


def _weights_1d(index, core_start, core_stop, blend, first, last):
    """Partition-of-unity weight of a tile whose core is [core_start, core_stop) at node `index`:
    1 inside, sin² rising over [core_start - blend, core_start + blend), cos² falling over
    [core_stop - blend, core_stop + blend); no ramp at the grid's own edges."""
    w = np.ones(index.shape, dtype=np.float64)
    if blend > 0:
        if not first:
            t = np.clip((index - (core_start - blend) + 0.5) / (2 * blend), 0, 1)
            w *= np.sin(0.5 * np.pi * t) ** 2
        if not last:
            t = np.clip((index - (core_stop - blend) + 0.5) / (2 * blend), 0, 1)
            w *= np.cos(0.5 * np.pi * t) ** 2
    else:
        if not first:
            w[index < core_start] = 0
        if not last:
            w[index >= core_stop] = 0
    return w


class _Tiling:
    def __init__(self, nx, ny, x0, y0, dx, dy, tile_shape, margin, blend):
        self.nx, self.ny, self.x0, self.y0, self.dx, self.dy = nx, ny, x0, y0, dx, dy
        ty, tx = tile_shape
        self.cols = [(a, min(a + tx, nx)) for a in range(0, nx, tx)]
        self.rows = [(a, min(a + ty, ny)) for a in range(0, ny, ty)]
        self.margin, self.blend = margin, blend

    def extended(self, r, c):
        """Node ranges (j0, j1, i0, i1) of tile (r, c) with its margin, clipped to the grid."""
        (j0, j1), (i0, i1) = self.rows[r], self.cols[c]
        m = self.margin
        return max(0, j0 - m), min(self.ny, j1 + m), max(0, i0 - m), min(self.nx, i1 + m)

    def kept(self, r, c):
        """Node ranges (j0, j1, i0, i1) of tile (r, c) that the blending weighs: its core and `blend`
        nodes around it (a tile's result is cropped to them)."""
        (j0, j1), (i0, i1) = self.rows[r], self.cols[c]
        b = self.blend
        return max(0, j0 - b), min(self.ny, j1 + b), max(0, i0 - b), min(self.nx, i1 + b)

    def box(self, r, c):
        """Map box (west, east, south, north) of the points that tile (r, c) is gridded from: its
        extended nodes and one more spacing around them."""
        j0, j1, i0, i1 = self.extended(r, c)
        return (self.x0 + (i0 - 1) * self.dx, self.x0 + i1 * self.dx,
                self.y0 + (j0 - 1) * self.dy, self.y0 + j1 * self.dy)


def _split(frame, tiling):
    """The points of one partition, by tile: {(r, c): (x, y, z)} for every tile whose extended box
    holds some (a point near a tile edge goes to the neighbours too)."""
    x = frame.iloc[:, 0].to_numpy(np.float64)
    y = frame.iloc[:, 1].to_numpy(np.float64)
    z = frame.iloc[:, 2].to_numpy(np.float64)
    ok = np.isfinite(x) & np.isfinite(y) & np.isfinite(z)
    x, y, z = x[ok], y[ok], z[ok]
    n_rows, n_cols = len(tiling.rows), len(tiling.cols)
    ty = tiling.rows[0][1] - tiling.rows[0][0]
    tx = tiling.cols[0][1] - tiling.cols[0][0]
    r0 = np.clip(np.floor((y - tiling.y0) / tiling.dy / ty), 0, n_rows - 1).astype(np.int64)
    c0 = np.clip(np.floor((x - tiling.x0) / tiling.dx / tx), 0, n_cols - 1).astype(np.int64)
    boxes_c = np.array([tiling.box(0, c)[:2] for c in range(n_cols)])
    boxes_r = np.array([tiling.box(r, 0)[2:] for r in range(n_rows)])
    keys, index = [], []
    for dr in (-1, 0, 1):
        r = r0 + dr
        for dc in (-1, 0, 1):
            c = c0 + dc
            keep = (r >= 0) & (r < n_rows) & (c >= 0) & (c < n_cols)
            rk, ck = np.clip(r, 0, n_rows - 1), np.clip(c, 0, n_cols - 1)
            keep &= (x >= boxes_c[ck, 0]) & (x <= boxes_c[ck, 1]) & (y >= boxes_r[rk, 0]) & (y <= boxes_r[rk, 1])
            where = np.flatnonzero(keep)
            keys.append(r[where] * n_cols + c[where])
            index.append(where)
    keys = np.concatenate(keys)
    index = np.concatenate(index)
    order = np.argsort(keys, kind="stable")
    keys, index = keys[order], index[order]
    pieces = {}
    bounds = np.flatnonzero(np.diff(keys)) + 1
    for chunk in np.split(np.arange(keys.size), bounds):
        if chunk.size:
            k = int(keys[chunk[0]])
            sel = index[chunk]
            pieces[(k // n_cols, k % n_cols)] = (x[sel], y[sel], z[sel])
    return pieces


def _piece(pieces, key):
    return pieces.get(key)


def _grid_tile(tiling, r, c, gridder, options, *pieces):
    j0, j1, i0, i1 = tiling.extended(r, c)
    k_j0, k_j1, k_i0, k_i1 = tiling.kept(r, c)
    shape = (j1 - j0, i1 - i0)
    pieces = [p for p in pieces if p is not None]
    if sum(len(p[0]) for p in pieces) < 3:
        return np.full((k_j1 - k_j0, k_i1 - k_i0), np.nan, dtype=np.float32)
    x = np.concatenate([p[0] for p in pieces])
    y = np.concatenate([p[1] for p in pieces])
    z = np.concatenate([p[2] for p in pieces])
    region = (tiling.x0 + i0 * tiling.dx, tiling.x0 + (i1 - 1) * tiling.dx,
              tiling.y0 + j0 * tiling.dy, tiling.y0 + (j1 - 1) * tiling.dy)
    out = gridder((x, y), z, region=region, shape=shape, **options)
    # Only the nodes that the blending weighs are kept (and held until the neighbouring blocks are done).
    return np.array(out.values[k_j0 - j0:k_j1 - j0, k_i0 - i0:k_i1 - i0], dtype=np.float32)


def _blend(tiling, r, c, *neighbours):
    """Block (r, c) of the result: the weighted mean of the tiles that cover it (NaN nodes of a tile
    take no weight; a node no tile covers stays NaN)."""
    (j0, j1), (i0, i1) = tiling.rows[r], tiling.cols[c]
    total = np.zeros((j1 - j0, i1 - i0))
    weight = np.zeros_like(total)
    jj = np.arange(j0, j1)
    ii = np.arange(i0, i1)
    for (nr, nc), values in neighbours:
        e_j0, e_j1, e_i0, e_i1 = tiling.kept(nr, nc)
        wj = _weights_1d(jj, *tiling.rows[nr], tiling.blend, nr == 0, nr == len(tiling.rows) - 1)
        wi = _weights_1d(ii, *tiling.cols[nc], tiling.blend, nc == 0, nc == len(tiling.cols) - 1)
        inside_j = (jj >= e_j0) & (jj < e_j1)
        inside_i = (ii >= e_i0) & (ii < e_i1)
        wj = np.where(inside_j, wj, 0.0)
        wi = np.where(inside_i, wi, 0.0)
        w = wj[:, None] * wi[None, :]
        if not w.any():
            continue
        sub = np.full(total.shape, np.nan)
        sj = np.flatnonzero(inside_j)
        si = np.flatnonzero(inside_i)
        sub[np.ix_(sj, si)] = values[np.ix_(jj[sj] - e_j0, ii[si] - e_i0)]
        ok = np.isfinite(sub) & (w > 0)
        total[ok] += w[ok] * sub[ok]
        weight[ok] += w[ok]
    out = np.full(total.shape, np.nan, dtype=np.float32)
    has = weight > 0
    out[has] = (total[has] / weight[has]).astype(np.float32)
    return out


def _tiled_grid(gridder, points, spacing, region, shape, tile_shape, margin, blend, columns, crs, data_name,
                options):
    frame = _as_dask_frame(points, columns)
    if isinstance(tile_shape, numbers.Integral):
        tile_shape = (int(tile_shape), int(tile_shape))
    tile_shape = tuple(int(t) for t in tile_shape)
    if len(tile_shape) != 2 or min(tile_shape) < 8:
        raise ValueError(f"tile_shape must be (n_north, n_east) of at least 8 nodes each, not {tile_shape!r}")
    if margin is None:
        margin = max(16, min(tile_shape) // 4)
    if blend is None:
        blend = margin // 2
    margin, blend = int(margin), int(blend)
    if margin < 0 or blend < 0 or blend > margin or margin >= min(tile_shape) or 2 * blend > min(tile_shape):
        raise ValueError("need 0 <= blend <= margin < the tile size and 2·blend <= the tile size "
                         f"(margin={margin}, blend={blend}, tile_shape={tile_shape})")
    if region is None:
        mins, maxs = dask.compute(frame.min(), frame.max())
        region = (mins.iloc[0], maxs.iloc[0], mins.iloc[1], maxs.iloc[1])
    nx, ny, x0, y0, dx, dy = _gridding.grid_geometry(np.zeros(1), np.zeros(1), spacing, region, shape)
    tiling = _Tiling(nx, ny, x0, y0, dx, dy, tile_shape, margin, blend)

    parts = frame.to_delayed()
    split = [dask.delayed(_split, pure=True)(p, tiling) for p in parts]
    tiles = {}
    for r in range(len(tiling.rows)):
        for c in range(len(tiling.cols)):
            pieces = [dask.delayed(_piece, pure=True)(s, (r, c)) for s in split]
            tiles[(r, c)] = dask.delayed(_grid_tile, pure=True)(tiling, r, c, gridder, options, *pieces)
    blocks = []
    for r, (j0, j1) in enumerate(tiling.rows):
        row = []
        for c, (i0, i1) in enumerate(tiling.cols):
            near = [((nr, nc), tiles[(nr, nc)]) for nr in (r - 1, r, r + 1) for nc in (c - 1, c, c + 1)
                    if (nr, nc) in tiles]
            block = dask.delayed(_blend, pure=True)(tiling, r, c, *near)
            row.append(da.from_delayed(block, shape=(j1 - j0, i1 - i0), dtype=np.float32))
        blocks.append(row)
    values = da.block(blocks)
    attrs = {"crs": crs} if crs else {}
    return xr.DataArray(values, coords={"northing": y0 + dy * np.arange(ny), "easting": x0 + dx * np.arange(nx)},
                        dims=("northing", "easting"), name=data_name, attrs=attrs)


def grid_minc(points, spacing=None, region=None, shape=None, max_distance=None, *, tile_shape=512, margin=None,
              blend=None, columns=("easting", "northing", "data"), crs=None, data_name="scalars", **options):
    """Tiled :func:`devarev.grid_minc` of a point set larger than memory (see :mod:`devarev.dask`).

    ``points``: a dask or pandas DataFrame with the ``columns`` (easting, northing, data) or a list
    of files. ``region`` (west, east, south, north) defaults to the points' bounding box (one pass).
    ``tile_shape`` nodes per tile (default 512), ``margin`` nodes gridded around each tile (default
    a quarter of the tile, at least 16), ``blend`` half width of the blending ramps (default half the
    margin). Other keyword arguments go to :func:`devarev.grid_minc`.
    """
    options.update(max_distance=max_distance)
    return _tiled_grid(_gridding.grid_minc, points, spacing, region, shape, tile_shape, margin, blend, columns, crs,
                       data_name, options)


def grid_triangulate(points, spacing=None, region=None, shape=None, max_distance=None, *, tile_shape=512,
                     margin=None, blend=None, columns=("easting", "northing", "data"), crs=None, data_name="scalars",
                     **options):
    """Tiled :func:`devarev.grid_triangulate` (see :func:`grid_minc` for the tiling arguments)."""
    options.update(max_distance=max_distance)
    return _tiled_grid(_gridding.grid_triangulate, points, spacing, region, shape, tile_shape, margin, blend,
                       columns, crs, data_name, options)


def grid_spline(points, spacing=None, region=None, shape=None, max_distance=None, *, tile_shape=512, margin=None,
                blend=None, columns=("easting", "northing", "data"), crs=None, data_name="scalars", **options):
    """Tiled :func:`devarev.grid_spline` on its lattice (``out_spacing`` is not taken); see
    :func:`grid_minc` for the tiling arguments."""
    if options.get("out_spacing") is not None:
        raise ValueError("a tiled spline grids on its lattice: out_spacing is not taken")
    options.update(max_distance=max_distance)
    return _tiled_grid(_gridding.grid_spline, points, spacing, region, shape, tile_shape, margin, blend, columns,
                       crs, data_name, options)
