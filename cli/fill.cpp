// Hole filling by minimum curvature: the kernel of the minimum-curvature gridding (data constraints
// and over-relaxed Gauss-Seidel sweeps of the biharmonic equation with free edges, Briggs 1974) run
// on a sequence of lattices of spacing 2^k nodes down to the grid itself. Each lattice starts from
// the bilinear interpolation of the coarser solution, so the long wavelengths that sweeps on the
// fine lattice alone would need thousands of sweeps to settle come from the coarse ones.
#ifdef DEVAREV_HAVE_MINC
#include "fill.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common.h"
#include "minc/minc.h"

namespace devarev::cli {
namespace {

constexpr float kNoValue = -1.0e32f;

struct Lattice {
  int step = 1;    // grid nodes per lattice interval
  int nc = 0, nr = 0;
  std::vector<float> z;
};

// Solves one lattice: nodes on a valid grid node are fixed at its value; a lattice node with a valid
// grid node within half an interval (but not on it) is constrained by the nearest such node through
// the off-node data equation; all others are free. `z` holds the start surface on entry.
std::int64_t solve_lattice(Lattice& L, const std::vector<float>& values, int nx, int ny, float tol, int cap,
                           bool& converged) {
  const std::size_t n = static_cast<std::size_t>(L.nc) * L.nr;
  std::vector<std::int32_t> flags(n, 0);
  std::vector<float> d(6 * n, 0.0f);
  const int s = L.step, half = s / 2;
  if (s == 1) {
    for (std::size_t p = 0; p < n; ++p)
      if (values[p] > kNullThreshold) {
        flags[p] = -1;
        L.z[p] = values[p];
      }
  } else {
    // The nearest valid grid node of every lattice node, in lattice units (nearest mode of ASSIGN).
    std::vector<float> points;
    for (int J = 1; J <= L.nr; ++J)
      for (int I = 1; I <= L.nc; ++I) {
        const int ic = (I - 1) * s + 1, jc = (J - 1) * s + 1;
        int best_i = 0, best_j = 0;
        long best = -1;
        for (int j = std::max(1, jc - half); j <= std::min(ny, jc + half); ++j)
          for (int i = std::max(1, ic - half); i <= std::min(nx, ic + half); ++i) {
            if (!(values[static_cast<std::size_t>(j - 1) * nx + (i - 1)] > kNullThreshold)) continue;
            const long d2 = static_cast<long>(i - ic) * (i - ic) + static_cast<long>(j - jc) * (j - jc);
            if (best < 0 || d2 < best) {
              best = d2;
              best_i = i;
              best_j = j;
            }
          }
        if (best < 0) continue;
        points.push_back(static_cast<float>(best_i - 1) / s + 1.0f);
        points.push_back(static_cast<float>(best_j - 1) / s + 1.0f);
        points.push_back(values[static_cast<std::size_t>(best_j - 1) * nx + (best_i - 1)]);
      }
    for (std::size_t p = 0; p < n; ++p) d[6 * p] = 1.0f;  // "no point yet" in nearest mode
    minc::ASSIGN(0.0f, 0.0f, 0.0f, L.nc, L.nr, d, {}, points);  // nearest mode: no weighted sums
    minc::BWTS(true, 0.0f, 1.0f, L.nc, L.nr, L.z, flags, d, {});
  }
  std::int64_t sweeps = 0;
  converged = false;
  // The kernel ends a run early when its change stagnates or grows; it is started again (with its
  // relaxation factor reset) until the change of a sweep is within the tolerance or the cap is used.
  while (sweeps < cap) {
    const int chunk = static_cast<int>(std::min<std::int64_t>(cap - sweeps, 500));
    minc::CurvmnResult r = minc::CURVMN(L.z, flags, d, L.nc, L.nr, tol, chunk);
    sweeps += r.nit;
    if (r.nit == 0 || r.err1 == 0.0f || (r.err1 <= tol && r.nit >= 5)) {
      converged = true;
      break;
    }
  }
  return sweeps;
}

// Lattice `fine` (step s) started from lattice `coarse` (step 2s) by bilinear interpolation.
void start_from(Lattice& fine, const Lattice& coarse) {
  fine.z.assign(static_cast<std::size_t>(fine.nc) * fine.nr, 0.0f);
  for (int J = 1; J <= fine.nr; ++J) {
    const int cj = (J - 1) / 2 + 1;
    const float ty = (J - 1) % 2 ? 0.5f : 0.0f;
    const int cj2 = std::min(cj + 1, coarse.nr);
    for (int I = 1; I <= fine.nc; ++I) {
      const int ci = (I - 1) / 2 + 1;
      const float tx = (I - 1) % 2 ? 0.5f : 0.0f;
      const int ci2 = std::min(ci + 1, coarse.nc);
      auto c = [&](int i, int j) { return coarse.z[static_cast<std::size_t>(j - 1) * coarse.nc + (i - 1)]; };
      const float a = c(ci, cj) + tx * (c(ci2, cj) - c(ci, cj));
      const float b = c(ci, cj2) + tx * (c(ci2, cj2) - c(ci, cj2));
      fine.z[static_cast<std::size_t>(J - 1) * fine.nc + (I - 1)] = a + ty * (b - a);
    }
  }
}

}  // namespace

FillReport fill_by_minimum_curvature(GridData& g, bool inside_only) {
  FillReport report;
  const int nx = g.nx, ny = g.ny;
  const std::size_t n = static_cast<std::size_t>(nx) * ny;
  double sum = 0;
  std::int64_t valid = 0;
  float data_min = 0, data_max = 0;
  for (float v : g.values)
    if (v > kNullThreshold) {
      if (valid == 0) data_min = data_max = v;
      data_min = std::min(data_min, v);
      data_max = std::max(data_max, v);
      sum += v;
      ++valid;
    }
  if (valid == 0) throw JobError("the grid holds no value to fill from");
  if (valid == static_cast<std::int64_t>(n)) return report;
  // The sweeps work in single precision on the values less their least-squares plane (in double
  // precision): the surface through a plane is that plane (its curvature is zero, the free-edge
  // equations extrapolate it linearly), and the smaller residuals keep more digits.
  double m[3][4] = {};
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) {
      const float v = g.at(i, j);
      if (!(v > kNullThreshold)) continue;
      const double b[3] = {1.0, (i - 0.5 * (nx + 1)) / nx, (j - 0.5 * (ny + 1)) / ny};
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m[r][c] += b[r] * b[c];
        m[r][3] += b[r] * v;
      }
    }
  double plane[3] = {sum / static_cast<double>(valid), 0.0, 0.0};
  {
    // Gaussian elimination with partial pivoting; a singular system (data on a line) keeps the mean.
    double a[3][4];
    std::copy(&m[0][0], &m[0][0] + 12, &a[0][0]);
    bool singular = false;
    for (int c = 0; c < 3 && !singular; ++c) {
      int piv = c;
      for (int r = c + 1; r < 3; ++r)
        if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
      if (std::fabs(a[piv][c]) <= 1e-12 * static_cast<double>(valid)) {
        singular = true;
        break;
      }
      for (int k = 0; k < 4; ++k) std::swap(a[c][k], a[piv][k]);
      for (int r = 0; r < 3; ++r)
        if (r != c) {
          const double f = a[r][c] / a[c][c];
          for (int k = c; k < 4; ++k) a[r][k] -= f * a[c][k];
        }
    }
    if (!singular)
      for (int c = 0; c < 3; ++c) plane[c] = a[c][3] / a[c][c];
  }
  auto plane_at = [&](int i, int j) {
    return plane[0] + plane[1] * (i - 0.5 * (nx + 1)) / nx + plane[2] * (j - 0.5 * (ny + 1)) / ny;
  };
  std::vector<float> values(n);
  float zmin = 0, zmax = 0;
  bool first = true;
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) {
      const std::size_t p = static_cast<std::size_t>(j - 1) * nx + (i - 1);
      if (!(g.values[p] > kNullThreshold)) {
        values[p] = kNoValue;
        continue;
      }
      values[p] = static_cast<float>(g.values[p] - plane_at(i, j));
      if (first) zmin = zmax = values[p];
      first = false;
      zmin = std::min(zmin, values[p]);
      zmax = std::max(zmax, values[p]);
    }
  // Tolerance of a sweep's largest change: 1e-6 of the data range, or of the residuals' range when
  // that is larger (a grid of one value).
  const float range = std::max(data_max - data_min, zmax - zmin);
  const float tol = (range > 0 ? 1.0e-6f * range : 1.0e-6f);

  // Lattice steps 1, 2, 4, ... while the coarsest lattice keeps at least 8 nodes along each side.
  std::vector<Lattice> lattices;
  for (int s = 1;; s *= 2) {
    Lattice L;
    L.step = s;
    L.nc = (nx - 1 + s - 1) / s + 1;
    L.nr = (ny - 1 + s - 1) / s + 1;
    if (s > 1 && std::min(L.nc, L.nr) < 8) break;
    lattices.push_back(std::move(L));
    if (s > (1 << 20)) break;
  }
  // A lattice node beyond the grid (when (n - 1) is not a multiple of the step) is a free node.
  for (int k = static_cast<int>(lattices.size()) - 1; k >= 0; --k) {
    Lattice& L = lattices[k];
    if (k == static_cast<int>(lattices.size()) - 1) {
      // Coarsest lattice: the plane (0) where no value is attached.
      L.z.assign(static_cast<std::size_t>(L.nc) * L.nr, 0.0f);
    } else {
      start_from(L, lattices[k + 1]);
      lattices[k + 1].z.clear();
      lattices[k + 1].z.shrink_to_fit();
    }
    // Coarse lattices are cheap: they get many sweeps; the grid itself starts close to its solution.
    const std::int64_t nodes = static_cast<std::int64_t>(L.nc) * L.nr;
    const int cap = static_cast<int>(std::clamp<std::int64_t>(400000000 / std::max<std::int64_t>(nodes, 1), 300, 5000));
    bool converged = false;
    if (k > 0) {
      report.sweeps += solve_lattice(L, values, nx, ny, tol, cap, converged);
    } else {
      // On the grid itself only the box of the null nodes, grown by the two nodes that their
      // equations read (grown to at least 5 nodes, the kernel's smallest block), takes part: every
      // node outside it is fixed, so the sweeps give the same values with less memory.
      int i0 = nx, i1 = 1, j0 = ny, j1 = 1;
      for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i)
          if (!(values[static_cast<std::size_t>(j - 1) * nx + (i - 1)] > kNullThreshold)) {
            i0 = std::min(i0, i), i1 = std::max(i1, i);
            j0 = std::min(j0, j), j1 = std::max(j1, j);
          }
      auto grow = [](int& a, int& b, int n) {
        a = std::max(1, a - 2), b = std::min(n, b + 2);
        while (b - a + 1 < std::min(n, 5)) a > 1 ? --a : ++b;
      };
      grow(i0, i1, nx);
      grow(j0, j1, ny);
      Lattice box;
      box.nc = i1 - i0 + 1;
      box.nr = j1 - j0 + 1;
      std::vector<float> box_values(static_cast<std::size_t>(box.nc) * box.nr);
      box.z.resize(box_values.size());
      for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) {
          const std::size_t p = static_cast<std::size_t>(j - 1) * nx + (i - 1);
          const std::size_t q = static_cast<std::size_t>(j - j0) * box.nc + (i - i0);
          box_values[q] = values[p];
          box.z[q] = L.z[p];
        }
      report.sweeps += solve_lattice(box, box_values, box.nc, box.nr, tol, cap, converged);
      for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i)
          L.z[static_cast<std::size_t>(j - 1) * nx + (i - 1)] = box.z[static_cast<std::size_t>(j - j0) * box.nc + (i - i0)];
    }
    report.converged = report.converged && converged;
    ++report.levels;
  }
  const Lattice& fine = lattices.front();

  // The data outline: first..last valid node of each row and each column.
  std::vector<int> row_first(ny + 1, nx + 1), row_last(ny + 1, 0), col_first(nx + 1, ny + 1), col_last(nx + 1, 0);
  if (inside_only)
    for (int j = 1; j <= ny; ++j)
      for (int i = 1; i <= nx; ++i)
        if (g.at(i, j) > kNullThreshold) {
          row_first[j] = std::min(row_first[j], i);
          row_last[j] = std::max(row_last[j], i);
          col_first[i] = std::min(col_first[i], j);
          col_last[i] = std::max(col_last[i], j);
        }
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) {
      float& v = g.at(i, j);
      if (v > kNullThreshold) continue;
      if (inside_only && !(row_first[j] <= i && i <= row_last[j] && col_first[i] <= j && j <= col_last[i])) {
        v = kNoValue;
        continue;
      }
      v = static_cast<float>(fine.z[static_cast<std::size_t>(j - 1) * nx + (i - 1)] + plane_at(i, j));
      ++report.filled;
    }
  return report;
}

}  // namespace devarev::cli
#endif
