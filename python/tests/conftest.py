"""Fixtures of the Python suite: closed-form fields on small grids and the build's devarev command."""
import os
import pathlib
import subprocess

import numpy as np
import pytest
import xarray as xr

BUILD = pathlib.Path(os.environ.get("DEVAREV_BUILD", pathlib.Path(__file__).resolve().parents[2] / "build"))


def grid_of(values, easting, northing, **attrs):
    return xr.DataArray(np.asarray(values, dtype=np.float32), coords={"northing": northing, "easting": easting},
                        dims=("northing", "easting"), attrs=attrs)


def point_mass_gz(easting, northing, x0, y0, depth, height=0.0):
    """Vertical attraction (z down) of a point mass at depth `depth` below the level 0, seen at
    `height` above it, up to the factor G·m: (depth + height) / r³."""
    e, n = np.meshgrid(easting, northing)
    d = depth + height
    return d / ((e - x0) ** 2 + (n - y0) ** 2 + d ** 2) ** 1.5


def dipole_total_field(easting, northing, x0, y0, depth, inclination, declination):
    """Total-field anomaly of a dipole magnetised along the main field (induced), up to a factor:
    B = 3(m·r̂)r̂ - m over r³, ΔT = B·f̂, x east, y north, z down."""
    i, d = np.radians(inclination), np.radians(declination)
    f = np.array([np.cos(i) * np.sin(d), np.cos(i) * np.cos(d), np.sin(i)])
    e, n = np.meshgrid(easting, northing)
    r = np.stack([e - x0, n - y0, np.zeros_like(e) - depth])  # from the source up to the observation
    dist = np.sqrt((r ** 2).sum(axis=0))
    m_dot_r = np.tensordot(f, r, axes=1) / dist
    b = (3 * m_dot_r * r / dist - f[:, None, None]) / dist ** 3
    return np.tensordot(f, b, axes=1)


def relative_rms(a, b):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    return float(np.sqrt(np.mean((a - b) ** 2)) / np.sqrt(np.mean(b ** 2)))


@pytest.fixture(scope="session")
def axes():
    """Easting and northing of a 128 × 96 grid, 10 m spacing, UTM-like origin."""
    return 500_000.0 + 10.0 * np.arange(128), 6_200_000.0 + 10.0 * np.arange(96)


@pytest.fixture(scope="session")
def point_mass(axes):
    easting, northing = axes
    x0, y0 = easting[64], northing[48]
    values = point_mass_gz(easting, northing, x0, y0, 80.0) * 1e4
    return grid_of(values, easting, northing, units="mGal", long_name="gravity")


@pytest.fixture(scope="session")
def devarev_command():
    path = BUILD / "devarev"
    if not path.exists():
        pytest.skip("the devarev command is not built")  # DEVAREV_CLI=OFF builds
    return path


def read_xyz_grid(text):
    """(easting, northing, values as (ny, nx) south-up) from the command's XYZ grid text."""
    rows = np.array([[float(v) for v in line.replace(",", " ").split()[:3]] for line in text.splitlines()
                     if line.strip() and not line.lstrip().startswith(("#", "x", "X"))])
    easting = np.unique(rows[:, 0])
    northing = np.unique(rows[:, 1])
    values = np.full((northing.size, easting.size), np.nan)
    values[np.searchsorted(northing, rows[:, 1]), np.searchsorted(easting, rows[:, 0])] = rows[:, 2]
    return easting, northing, values


def run_command(path, *args):
    done = subprocess.run([str(path), "-q", *map(str, args)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout
