// Multilevel smoothing-spline solver: plane start, prolongation, coefficients, assembly of the data
// normal equations, Gauss-Seidel over-relaxation with the thin-plate stencil and weight adaptation.
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "spline/spline_internal.h"

namespace devarev::spline {

namespace {

constexpr std::int32_t kMaxLevels = 32;
constexpr std::int32_t kMinLevelNodes = 10;
// Capacity of one per-node array (64 GiB: a lattice of up to ~1.9·10^9 nodes). A larger request fails
// as an allocation failure of that array before anything is allocated.
constexpr std::uint64_t kMaxArrayBytes = std::uint64_t{1} << 36;

// The nine planes of the data normal matrix in ws.coupling: entry e of node n at e·plane + n.
template <typename T>
struct PlanesOf {
  T* base;
  std::ptrdiff_t plane;
  T* operator[](std::int32_t e) const { return base + e * plane; }
};
using Planes = PlanesOf<const float>;
Planes planes_of(const Workspace& ws) {
  return {ws.coupling.data(), static_cast<std::ptrdiff_t>(ws.coupling.size() / 9)};
}

// Classes of an index along one axis of a level with n inner nodes (indices 0..n+1).
enum class IndexClass { edge, next_to_edge, inner };
IndexClass classify(std::int32_t k, std::int32_t n) {
  if (k == 0 || k == n + 1) return IndexClass::edge;
  if (k == 1 || k == n) return IndexClass::next_to_edge;
  return IndexClass::inner;
}
// Diagonal of the second-difference energy along one axis (1, 5, 6) and of the first-difference
// energy of the twist term (1, 2, 2), by index class.
float p0_of(IndexClass c) { return c == IndexClass::edge ? 1.0f : (c == IndexClass::next_to_edge ? 5.0f : 6.0f); }
float q_of(IndexClass c) { return c == IndexClass::edge ? 1.0f : 2.0f; }
bool is_edge(std::int32_t k, std::int32_t n) { return k == 0 || k == n + 1; }

// Smoothness coupling of node column i in row j with the same column of row r = j ± 1.
float column_pair(std::int32_t j, std::int32_t r, std::int32_t ny, std::int32_t i, std::int32_t nx) {
  const float p1 = (is_edge(j, ny) || is_edge(r, ny)) ? -2.0f : -4.0f;
  return p1 - 2.0f * q_of(classify(i, nx));
}

// Part of (K·G) at the nodes [i0, i1) of row j that comes from the rows j-2..j+2 other than j. Each
// node's terms are summed in the same order whatever the range, so a row formed in pieces gives the
// values of the whole row.
void other_rows_smoothness(const float* g, const Level& level, std::int32_t j, std::int32_t i0, std::int32_t i1,
                           float* out) {
  const std::int32_t nx = level.nx, ny = level.ny;
  const std::ptrdiff_t s = level.stride();
  std::fill(out + i0, out + i1, 0.0f);
  for (std::int32_t d : {-2, -1, 1, 2}) {
    const std::int32_t r = j + d;
    if (r < 0 || r > ny + 1) continue;
    const float* row = g + r * s;
    if (d == -2 || d == 2) {
      for (std::int32_t i = i0; i < i1; ++i) out[i] += row[i];
      continue;
    }
    const float c_edge = column_pair(j, r, ny, 0, nx);
    const float c_inner = column_pair(j, r, ny, 1, nx);
    if (i0 == 0) out[0] += c_edge * row[0] + 2.0f * row[1];
    const std::int32_t hi = std::min(i1, nx + 1);
    for (std::int32_t i = std::max(i0, 1); i < hi; ++i) out[i] += c_inner * row[i] + 2.0f * (row[i - 1] + row[i + 1]);
    if (i1 == nx + 2) out[nx + 1] += c_edge * row[nx + 1] + 2.0f * row[nx];
  }
}

// Part of (M·G) at every node of row j that comes from other rows. The coupling of node (i, j) with
// (i+db, j+da) is entry 3|da|+|db| of: (i, j) for da > 0, db ≥ 0; (i+db, j) for da > 0, db < 0;
// (i+db, j+da) for da < 0, db ≤ 0; (i, j+da) for da < 0, db > 0. With `source` the row j for da > 0
// and the row j+da for da < 0, that is entry e0+db of source node i for db ≥ 0 and entry e0-db of
// source node i+db for db < 0, e0 = 3|da|.
void other_rows_data(const float* g, const Planes& a, const Level& level, std::int32_t j, std::int32_t i0,
                     std::int32_t i1, float* out) {
  const std::int32_t nx = level.nx, ny = level.ny;
  const std::ptrdiff_t s = level.stride();
  std::fill(out + i0, out + i1, 0.0f);
  for (std::int32_t da : {-2, -1, 1, 2}) {
    const std::int32_t r = j + da;
    if (r < 0 || r > ny + 1) continue;
    const float* row = g + r * s;
    const std::ptrdiff_t src = (da > 0 ? j : r) * s;
    const std::int32_t e0 = 3 * std::abs(da);
    auto bounded = [&](std::int32_t i) {
      float sum = 0.0f;
      for (std::int32_t db = -2; db <= 2; ++db) {
        if (i + db < 0 || i + db > nx + 1) continue;
        sum += (db >= 0 ? a[e0 + db][src + i] : a[e0 - db][src + i + db]) * row[i + db];
      }
      return sum;
    };
    const float* __restrict c0 = a[e0] + src;
    const float* __restrict c1 = a[e0 + 1] + src;
    const float* __restrict c2 = a[e0 + 2] + src;
    const float* __restrict v = row;
    float* __restrict o = out;
    // Columns 0, 1, nx and nx+1 reach past an edge and sum with bounds checks; the others in full.
    const std::int32_t lo = std::max(i0, 2), hi = std::min(i1, nx);
    std::int32_t i = i0;
    for (; i < i1 && i < lo; ++i) out[i] += bounded(i);
    for (; i < hi; ++i)
      o[i] += c0[i] * v[i] + c1[i] * v[i + 1] + c2[i] * v[i + 2] + c1[i - 1] * v[i - 1] + c2[i - 2] * v[i - 2];
    for (; i < i1; ++i) out[i] += bounded(i);
  }
}

float centre_of(const RowStencil& st, std::int32_t i, std::int32_t nx) {
  switch (classify(i, nx)) {
    case IndexClass::edge: return st.edge_centre;
    case IndexClass::next_to_edge: return st.next_centre;
    default: return st.inner_centre;
  }
}

// In-row off-diagonal part of (K·G) at column i of a row, bounds checked.
float in_row_smoothness(const RowStencil& st, const float* row, std::int32_t i, std::int32_t nx) {
  float sum = 0.0f;
  if (i >= 1) sum += (is_edge(i - 1, nx) || is_edge(i, nx) ? st.edge_pair : st.inner_pair) * row[i - 1];
  if (i >= 2) sum += row[i - 2];
  if (i <= nx) sum += (is_edge(i, nx) || is_edge(i + 1, nx) ? st.edge_pair : st.inner_pair) * row[i + 1];
  if (i + 2 <= nx + 1) sum += row[i + 2];
  return sum;
}

// In-row off-diagonal part of (M·G) at column i, bounds checked.
// a1 and a2: entries 1 and 2 of the row's nodes.
float in_row_data(const float* a1, const float* a2, const float* row, std::int32_t i, std::int32_t nx) {
  float sum = 0.0f;
  if (i + 1 <= nx + 1) sum += a1[i] * row[i + 1];
  if (i + 2 <= nx + 1) sum += a2[i] * row[i + 2];
  if (i >= 1) sum += a1[i - 1] * row[i - 1];
  if (i >= 2) sum += a2[i - 2] * row[i - 2];
  return sum;
}

template <typename T>
bool allocate(std::vector<T>& v, std::uint64_t count) {
  if (count > kMaxArrayBytes / sizeof(T)) return false;
  try {
    v.assign(static_cast<std::size_t>(count), T{});
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

}  // namespace

Level level_of(std::int32_t nx, std::int32_t ny, std::int32_t h) {
  Level level;
  level.h = h;
  level.nx = static_cast<std::int32_t>((static_cast<std::int64_t>(nx) - 1 + h - 1) / h + 1);
  level.ny = static_cast<std::int32_t>((static_cast<std::int64_t>(ny) - 1 + h - 1) / h + 1);
  return level;
}

std::vector<std::int32_t> SPLEVS(std::int32_t nx, std::int32_t ny) {
  std::int32_t nlev = 1;
  std::int64_t h = 1;
  while (true) {
    h *= 2;
    const std::int64_t lx = (nx - 1 + h - 1) / h + 1, ly = (ny - 1 + h - 1) / h + 1;
    if (lx < kMinLevelNodes || ly < kMinLevelNodes || nlev >= kMaxLevels) break;
    ++nlev;
  }
  std::vector<std::int32_t> spacings(static_cast<std::size_t>(nlev));
  for (std::int32_t k = 0; k < nlev; ++k) spacings[static_cast<std::size_t>(k)] = std::int32_t{1} << (nlev - 1 - k);
  return spacings;
}

bool BNDFAC(std::span<double> d, std::span<double> e1, std::span<double> e2) {
  const std::size_t n = d.size();
  // A pivot this small against its original diagonal entry means the system is singular.
  constexpr double kRelativePivot = 1e-10;
  for (std::size_t k = 0; k < n; ++k) {
    const double original = d[k];
    double dk = d[k];
    if (k >= 1) dk -= e1[k - 1] * e1[k - 1] * d[k - 1];
    if (k >= 2) dk -= e2[k - 2] * e2[k - 2] * d[k - 2];
    if (!(dk > kRelativePivot * std::fabs(original))) return false;
    d[k] = dk;
    if (k + 1 < n) {
      double a = e1[k];
      if (k >= 1) a -= e2[k - 1] * e1[k - 1] * d[k - 1];
      e1[k] = a / dk;
    }
    if (k + 2 < n) e2[k] /= dk;
  }
  return true;
}

void BNDSOL(std::span<const double> d, std::span<const double> e1, std::span<const double> e2,
            std::span<double> rhs) {
  const std::size_t n = d.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (k >= 1) rhs[k] -= e1[k - 1] * rhs[k - 1];
    if (k >= 2) rhs[k] -= e2[k - 2] * rhs[k - 2];
  }
  for (std::size_t k = 0; k < n; ++k) rhs[k] /= d[k];
  for (std::size_t k = n; k-- > 0;) {
    if (k + 1 < n) rhs[k] -= e1[k] * rhs[k + 1];
    if (k + 2 < n) rhs[k] -= e2[k] * rhs[k + 2];
  }
}

std::array<double, 3> fit_plane(const PlaneSums& s) {
  std::array<double, 3> d{s.n, s.sxx, s.syy};
  std::array<double, 2> e1{s.sx, s.sxy};
  std::array<double, 1> e2{s.sy};
  std::array<double, 3> rhs{s.sv, s.sxv, s.syv};
  if (BNDFAC(d, e1, e2)) {
    BNDSOL(d, e1, e2, rhs);
    return rhs;
  }
  return {s.n > 0 ? s.sv / s.n : 0.0, 0.0, 0.0};
}

void SPPLAN(const PlaneSums& sums, const Level& level, std::span<float> g) {
  const auto a = fit_plane(sums);
  for (std::int32_t j = 0; j <= level.ny + 1; ++j)
    for (std::int32_t i = 0; i <= level.nx + 1; ++i)
      g[static_cast<std::size_t>(level.at(i, j))] =
          static_cast<float>(a[0] + a[1] * (i - 1) * level.h + a[2] * (j - 1) * level.h);
}

Weights spline_weights(float t) {
  Weights w;
  w.w1 = 0.5f * (1.0f - t) * (1.0f - t);
  w.w3 = 0.5f * t * t;
  w.w2 = 1.0f - w.w1 - w.w3;
  return w;
}

float SPEVAL(std::span<const float> g, const Level& level, std::int32_t ic, std::int32_t jc, float tx, float ty) {
  const Weights wx = spline_weights(tx), wy = spline_weights(ty);
  const float wya[3] = {wy.w1, wy.w2, wy.w3};
  float sum = 0.0f;
  for (std::int32_t a = 0; a < 3; ++a) {
    const float* row = g.data() + level.at(ic - 1, jc - 1 + a);
    sum += wya[a] * (wx.w1 * row[0] + wx.w2 * row[1] + wx.w3 * row[2]);
  }
  return sum;
}

void SPPROL(std::span<const float> previous, const Level& coarse, std::span<float> values, const Level& fine) {
  const float ratio = static_cast<float>(fine.h) / static_cast<float>(coarse.h);
  for (std::int32_t j = 1; j <= fine.ny; ++j) {
    const float v = static_cast<float>(j - 1) * ratio + 1.5f;
    const auto jc = static_cast<std::int32_t>(v);
    const float ty = v - static_cast<float>(jc);
    for (std::int32_t i = 1; i <= fine.nx; ++i) {
      const float u = static_cast<float>(i - 1) * ratio + 1.5f;
      const auto ic = static_cast<std::int32_t>(u);
      values[static_cast<std::size_t>(fine.at(i, j))] = SPEVAL(previous, coarse, ic, jc, u - static_cast<float>(ic), ty);
    }
  }
}

std::vector<float> prefilter_pivots(std::int32_t n) {
  std::vector<float> piv(static_cast<std::size_t>(std::max(n - 2, 0)));
  for (std::size_t k = 0; k < piv.size(); ++k) piv[k] = k == 0 ? 0.75f : 0.75f - 0.015625f / piv[k - 1];
  return piv;
}

void SPPREF(float* line, std::int32_t n, std::ptrdiff_t stride, std::span<const float> pivots) {
  if (n <= 2) return;
  const float first = line[0], last = line[(n - 1) * stride];
  float y = 0.0f;
  for (std::int32_t k = 1; k <= n - 2; ++k) {
    float r = line[k * stride];
    if (k == 1) r -= 0.125f * first;
    if (k == n - 2) r -= 0.125f * last;
    if (k > 1) r -= 0.125f / pivots[static_cast<std::size_t>(k - 2)] * y;
    line[k * stride] = r;
    y = r;
  }
  float x = line[(n - 2) * stride] / pivots[static_cast<std::size_t>(n - 3)];
  line[(n - 2) * stride] = x;
  for (std::int32_t k = n - 3; k >= 1; --k) {
    x = (line[k * stride] - 0.125f * x) / pivots[static_cast<std::size_t>(k - 1)];
    line[k * stride] = x;
  }
}

void SPCOEF(std::span<float> g, const Level& level) {
  const std::int32_t nx = level.nx, ny = level.ny;
  const std::ptrdiff_t s = level.stride();
  float* p = g.data();
  const auto pivx = prefilter_pivots(nx);
  for (std::int32_t j = 1; j <= ny; ++j) {
    float* row = p + j * s;
    if (nx > 2) SPPREF(row + 1, nx, 1, pivx);
    row[0] = 2.0f * row[1] - row[2];
    row[nx + 1] = 2.0f * row[nx] - row[nx - 1];
  }
  const auto pivy = prefilter_pivots(ny);
  for (std::int32_t i = 0; i <= nx + 1; ++i) {
    float* col = p + i;
    if (ny > 2) SPPREF(col + s, ny, s, pivy);
    col[0] = 2.0f * col[s] - col[2 * s];
    col[(ny + 1) * s] = 2.0f * col[ny * s] - col[(ny - 1) * s];
  }
}

namespace {

// Adds the point's products to the nodes of rows [r0, r1) among the 3 × 3 nodes its weights reach.
// The nine entries of the band's nodes are summed node by node (entry e of node n at 9·(n - first) + e,
// first the band's first node), which keeps a point's additions within a few cache lines.
void add_point(const StoredPoint& p, float h, const Level& level, std::int32_t r0, std::int32_t r1, float* band,
               std::ptrdiff_t first, float* b) {
  const float u = p.gx / h + 1.5f, v = p.gy / h + 1.5f;
  const auto i = static_cast<std::int32_t>(u), j = static_cast<std::int32_t>(v);
  const Weights wx = spline_weights(u - static_cast<float>(i)), wy = spline_weights(v - static_cast<float>(j));
  const float xs[3] = {wx.w1, wx.w2, wx.w3}, ys[3] = {wy.w1, wy.w2, wy.w3};
  float w[3][3];
  for (int ia = 0; ia < 3; ++ia)
    for (int ib = 0; ib < 3; ++ib) w[ia][ib] = xs[ib] * ys[ia];
  for (int ia = 0; ia < 3; ++ia) {
    const std::int32_t row = j - 1 + ia;
    if (row < r0 || row >= r1) continue;
    for (int ib = 0; ib < 3; ++ib) {
      const std::ptrdiff_t n = level.at(i - 1 + ib, row);
      b[n] += p.v * w[ia][ib];
      float* an = band + 9 * (n - first);
      for (int ja = ia; ja < 3; ++ja)
        for (int jb = ib; jb < 3; ++jb) an[3 * (ja - ia) + (jb - ib)] += w[ia][ib] * w[ja][jb];
    }
  }
}

// Rows of a band of the assembly.
constexpr std::int32_t kAssemblyBandRows = 8;
// Levels of fewer nodes are assembled and measured on one thread.
constexpr std::size_t kThreadedNodes = std::size_t{1} << 15;

}  // namespace

Assembly SPASMB(PointStore& store, const Level& level, bool coarsest, Workspace& ws, parallel::Pool* pool) {
  const std::size_t nodes = level.nodes();
  const std::int32_t rows = level.ny + 2;
  const std::ptrdiff_t s = level.stride();
  Assembly result;
  const float h = static_cast<float>(level.h);
  const PlanesOf<float> a{ws.coupling.data(), static_cast<std::ptrdiff_t>(ws.coupling.size() / 9)};
  float* b = ws.rhs.data();
  float* g = ws.coef.data();
  std::int16_t* counts = ws.marks.data();
  // Bands of kAssemblyBandRows rows, small enough for a processor's cache, each taking in store order
  // the points whose weights reach its rows and adding only to its own nodes: every node sums its
  // terms in the order of the point-by-point assembly. The used points are read in store order, then
  // listed by band (in store order within each band) and the bands assembled, both on the threads.
  const std::int32_t bands = (rows + kAssemblyBandRows - 1) / kAssemblyBandRows;
  std::vector<StoredPoint>& points = ws.level_points;
  std::fill_n(ws.marks.begin(), nodes, std::int16_t{0});
  // Below the coarsest level every stored point is used, so the points, their count and Σv² of the
  // previous such level serve again.
  if (!coarsest && ws.all_points_of == &store && ws.all_points_count == store.size()) {
    result.used = static_cast<std::int64_t>(points.size());
    result.sum_v2 = ws.all_points_v2;
  } else {
  points.clear();
  ws.all_points_of = nullptr;
  result.store_ok = store.for_each([&](const StoredPoint& p) {
    const float u = p.gx / h + 1.5f, v = p.gy / h + 1.5f;
    const auto i = static_cast<std::int32_t>(u), j = static_cast<std::int32_t>(v);
    if (!(i >= 1 && i <= level.nx && j >= 1 && j <= level.ny)) return;  // cannot happen for stored points
    if (coarsest) {
      // Only the coarsest level counts its points; elsewhere every count stays 0.
      const std::ptrdiff_t node = level.at(i, j);
      if (counts[node] >= 2) return;
      const float c = counts[node];
      g[node] = (c * g[node] + p.v) / (c + 1.0f);
      ++counts[node];
    }
    ++result.used;
    result.sum_v2 += static_cast<double>(p.v) * p.v;
    points.push_back(p);
  });
  if (!result.store_ok) return result;
  if (!coarsest) {
    ws.all_points_of = &store;
    ws.all_points_count = store.size();
    ws.all_points_v2 = result.sum_v2;
  }
  }

  // Rows j-1..j+1 of a point lie in one band or two.
  auto bands_of = [&](const StoredPoint& p) {
    const std::int32_t j = static_cast<std::int32_t>(p.gy / h + 1.5f);
    return std::pair<std::int32_t, std::int32_t>{(j - 1) / kAssemblyBandRows, (j + 1) / kAssemblyBandRows};
  };
  // Threads only for levels where the work outweighs handing it out.
  const bool threaded = pool && pool->threads() > 1 && nodes >= kThreadedNodes;
  const std::size_t n = points.size();
  const std::size_t parts = threaded ? static_cast<std::size_t>(pool->threads()) * 4 : 1;
  auto part_range = [&](std::size_t k) { return std::pair<std::size_t, std::size_t>{n * k / parts, n * (k + 1) / parts}; };
  auto for_parts = [&](const std::function<void(std::int64_t)>& fn) {
    if (threaded) {
      pool->for_each_index(static_cast<std::int64_t>(parts), fn);
    } else {
      for (std::size_t k = 0; k < parts; ++k) fn(static_cast<std::int64_t>(k));
    }
  };
  // Entries of each band from each part of the points, then each band's copies of its points, the
  // parts in order.
  const std::size_t nb = static_cast<std::size_t>(bands);
  std::vector<std::size_t> start(parts * nb + 1, 0);  // entry (band, part) at band·parts + part
  for_parts([&](std::int64_t k) {
    const auto [lo, hi] = part_range(static_cast<std::size_t>(k));
    for (std::size_t q = lo; q < hi; ++q) {
      const auto [first, last] = bands_of(points[q]);
      ++start[static_cast<std::size_t>(first) * parts + static_cast<std::size_t>(k) + 1];
      if (last != first) ++start[static_cast<std::size_t>(last) * parts + static_cast<std::size_t>(k) + 1];
    }
  });
  for (std::size_t e = 1; e < start.size(); ++e) start[e] += start[e - 1];
  std::vector<StoredPoint>& index = ws.band_points;
  index.resize(start.back());
  for_parts([&](std::int64_t k) {
    std::vector<std::size_t> at(nb);
    for (std::size_t band = 0; band < nb; ++band) at[band] = start[band * parts + static_cast<std::size_t>(k)];
    const auto [lo, hi] = part_range(static_cast<std::size_t>(k));
    for (std::size_t q = lo; q < hi; ++q) {
      const auto [first, last] = bands_of(points[q]);
      index[at[static_cast<std::size_t>(first)]++] = points[q];
      if (last != first) index[at[static_cast<std::size_t>(last)]++] = points[q];
    }
  });
  auto band = [&](std::int64_t k, std::vector<float>& entries) {
    const std::int32_t r0 = static_cast<std::int32_t>(k) * kAssemblyBandRows, r1 = std::min(r0 + kAssemblyBandRows, rows);
    const std::ptrdiff_t first = r0 * s, count = (r1 - r0) * s;
    entries.assign(static_cast<std::size_t>(9 * count), 0.0f);
    std::fill(b + first, b + first + count, 0.0f);
    const std::size_t from = start[static_cast<std::size_t>(k) * parts], to = start[static_cast<std::size_t>(k + 1) * parts];
    for (std::size_t e = from; e < to; ++e) add_point(index[e], h, level, r0, r1, entries.data(), first, b);
    for (std::int32_t e = 0; e < 9; ++e) {
      float* plane = a[e] + first;
      for (std::ptrdiff_t n = 0; n < count; ++n) plane[n] = entries[static_cast<std::size_t>(9 * n + e)];
    }
  };
  // Each thread takes bands in turn from a shared counter, with its own entries.
  std::atomic<std::int32_t> next{0};
  auto lane = [&](std::int64_t) {
    std::vector<float> entries;
    for (std::int32_t k = next.fetch_add(1); k < bands; k = next.fetch_add(1)) band(k, entries);
  };
  if (threaded) {
    pool->for_each_index(pool->threads(), lane);
  } else {
    lane(0);
  }
  return result;
}

RowStencil SPSTNC(std::int32_t j, std::int32_t ny) {
  const IndexClass rc = classify(j, ny);
  const float p0r = p0_of(rc), qr = q_of(rc);
  RowStencil st;
  st.edge_centre = p0_of(IndexClass::edge) + p0r + 2.0f * q_of(IndexClass::edge) * qr;
  st.next_centre = p0_of(IndexClass::next_to_edge) + p0r + 2.0f * q_of(IndexClass::next_to_edge) * qr;
  st.inner_centre = p0_of(IndexClass::inner) + p0r + 2.0f * q_of(IndexClass::inner) * qr;
  st.edge_pair = -2.0f - 2.0f * qr;
  st.inner_pair = -4.0f - 2.0f * qr;
  return st;
}

float smoothness_product(std::span<const float> g, const Level& level, std::int32_t i, std::int32_t j) {
  std::vector<float> other(static_cast<std::size_t>(level.stride()));
  other_rows_smoothness(g.data(), level, j, 0, level.nx + 2, other.data());
  const RowStencil st = SPSTNC(j, level.ny);
  const float* row = g.data() + level.at(0, j);
  return other[static_cast<std::size_t>(i)] + in_row_smoothness(st, row, i, level.nx) +
         centre_of(st, i, level.nx) * row[i];
}

SweepTolerances solver_tolerances(float zmin, float zmax) {
  const float range = zmax - zmin;
  const double r = range;
  double e = 1.0;
  while (r + e > r) e *= 0.5;
  e *= 2.0;
  SweepTolerances tol;
  tol.eps = e == 0.0 ? r / 100000.0 : e;
  tol.clamp = range / 10.0f;
  return tol;
}

namespace {

// What the nodes of one sweep share.
struct SweepPass {
  float lambda, omega;
  SweepTolerances tol;
  Level level;
  float* g;
  Planes a;
  const float* b;
};

// Relaxes the nodes [c0, c1) of row j in column order and returns the large updates among them. The
// other-row parts of those nodes are formed first into other_k and other_m (indexed by column); they
// read rows j±1 and j±2 only, which the updates of row j leave as they are.
std::int64_t relax_span(const SweepPass& pass, std::int32_t j, std::int32_t c0, std::int32_t c1, float* other_k,
                        float* other_m) {
  const Level& level = pass.level;
  const std::int32_t nx = level.nx, ny = level.ny;
  const std::ptrdiff_t s = level.stride();
  other_rows_smoothness(pass.g, level, j, c0, c1, other_k);
  other_rows_data(pass.g, pass.a, level, j, c0, c1, other_m);
  const RowStencil st = SPSTNC(j, ny);
  float* g = pass.g + j * s;
  const float* a0 = pass.a[0] + j * s;
  const float* a1 = pass.a[1] + j * s;
  const float* a2 = pass.a[2] + j * s;
  const float* b = pass.b + j * s;
  const float lambda = pass.lambda, omega = pass.omega, clamp = pass.tol.clamp;
  const double eps = pass.tol.eps;
  std::int64_t large = 0;

  auto relax = [&](std::int32_t i, float centre, float sk, float sm) {
    const float denom = lambda * centre + a0[i];
    if (!(denom > 0.0f)) return;  // a vanishing smoothing weight at a node without data: leave it
    const float target = (b[i] - lambda * sk - sm) / denom;
    float delta = omega * (target - g[i]);
    if (delta > clamp) delta = clamp;
    if (delta < -clamp) delta = -clamp;
    if (std::fabs(static_cast<double>(delta)) > eps) ++large;
    g[i] += delta;
  };
  auto edge_node = [&](std::int32_t i) {
    relax(i, centre_of(st, i, nx), other_k[i] + in_row_smoothness(st, g, i, nx),
          other_m[i] + in_row_data(a1, a2, g, i, nx));
  };

  // Columns 0, 1, then the inner columns 2..nx-1, where every neighbour exists and both pairs are inner
  // pairs, then nx and nx+1 (a row of one inner node relaxes it twice, as edge column 1 and as nx).
  std::int32_t i = c0;
  for (; i < c1 && i < 2; ++i) {
    edge_node(i);
    if (nx == 1 && i == 1) edge_node(i);
  }
  const float pair = st.inner_pair, centre = st.inner_centre;
  for (const std::int32_t hi = std::min(c1, nx); i < hi; ++i) {
    const float sk = other_k[i] + pair * (g[i - 1] + g[i + 1]) + (g[i - 2] + g[i + 2]);
    const float sm = other_m[i] + a1[i] * g[i + 1] + a2[i] * g[i + 2] + a1[i - 1] * g[i - 1] + a2[i - 2] * g[i - 2];
    relax(i, centre, sk, sm);
  }
  for (; i < c1; ++i) edge_node(i);
  return large;
}

// Waits until `done` reaches `need`: spinning first, then giving the processor away, so that a
// thread that holds the group before is not kept from it on a busy machine.
void wait_for(const std::atomic<std::int32_t>& done, std::int32_t need) {
  for (int spins = 0; done.load(std::memory_order_acquire) < need; ++spins) {
    if (spins < 64) {
#if defined(__SSE2__)
      _mm_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }
}

// Columns the last row of a group has finished in the current sweep, each group on its own cache line.
struct alignas(64) RowProgress {
  std::atomic<std::int32_t> done{0};
};

// One inner node (2 ≤ i ≤ nx-1) of a row, with the other-row parts of the row formed beforehand: the
// arithmetic of the inner columns of relax_span.
struct InnerRow {
  float* g;
  const float *a0, *a1, *a2;
  const float* b;
  const float* other_k;
  const float* other_m;
  float pair, centre;
};

inline void relax_inner(const InnerRow& r, std::int32_t i, float lambda, float omega, float clamp, double eps,
                        std::int64_t& large) {
  float* g = r.g;
  const float sk = r.other_k[i] + r.pair * (g[i - 1] + g[i + 1]) + (g[i - 2] + g[i + 2]);
  const float sm = r.other_m[i] + r.a1[i] * g[i + 1] + r.a2[i] * g[i + 2] + r.a1[i - 1] * g[i - 1] + r.a2[i - 2] * g[i - 2];
  const float denom = lambda * r.centre + r.a0[i];
  if (!(denom > 0.0f)) return;
  const float target = (r.b[i] - lambda * sk - sm) / denom;
  float delta = omega * (target - g[i]);
  if (delta > clamp) delta = clamp;
  if (delta < -clamp) delta = -clamp;
  if (std::fabs(static_cast<double>(delta)) > eps) ++large;
  g[i] += delta;
}

// The sweep takes rows in groups of kGroupRows. Within a group, row m works on chunk s - m·kGroupLag
// of kSweepChunk columns at step s, so each row runs two chunks behind the row before it: node (i, j)
// then reads rows j-1 and j-2 as already relaxed and rows j+1 and j+2 as not yet relaxed at columns
// i-2..i+2 (and the other-row parts of a chunk, formed at the start of its step, read the same), which
// are the values of the row-by-row sweep: the same bytes. The rows of a step are independent of each
// other, so their updates are interleaved, which lets the processor overlap the dependent chains of
// several rows.
constexpr std::int32_t kGroupRows = 3;
constexpr std::int32_t kSweepChunk = 32;
constexpr std::int32_t kGroupLag = 2;
static_assert((kGroupLag - 1) * kSweepChunk >= 2, "a row must stay two columns behind the chunk of the row before");

// Relaxes the R rows from j. With `before`, the step of the first row waits for the previous group's
// last row to have finished the columns it reads; with `mine`, the columns finished by the last row
// are published after every step.
template <int R>
std::int64_t relax_group(const SweepPass& pass, std::int32_t j, float* buffers, const std::atomic<std::int32_t>* before,
                         std::atomic<std::int32_t>* mine) {
  const Level& level = pass.level;
  const std::int32_t nx = level.nx, width = nx + 2;
  const std::ptrdiff_t s = level.stride();
  const std::int32_t chunks = (width + kSweepChunk - 1) / kSweepChunk;
  InnerRow rows[R];
  for (int m = 0; m < R; ++m) {
    const RowStencil st = SPSTNC(j + m, level.ny);
    rows[m] = {pass.g + (j + m) * s,
               pass.a[0] + (j + m) * s,
               pass.a[1] + (j + m) * s,
               pass.a[2] + (j + m) * s,
               pass.b + (j + m) * s,
               buffers + 2 * m * s,
               buffers + (2 * m + 1) * s,
               st.inner_pair,
               st.inner_centre};
  }
  const float lambda = pass.lambda, omega = pass.omega, clamp = pass.tol.clamp;
  const double eps = pass.tol.eps;
  std::int64_t large = 0;
  for (std::int32_t step = 0; step < chunks + (R - 1) * kGroupLag; ++step) {
    if (before) wait_for(*before, std::min((step + 1) * kSweepChunk + 2, width));
    std::int32_t c0[R];
    bool inner = true;
    for (int m = 0; m < R; ++m) {
      const std::int32_t k = step - m * kGroupLag;
      c0[m] = k >= 0 && k < chunks ? k * kSweepChunk : -1;
      if (c0[m] < 2 || c0[m] + kSweepChunk > nx) inner = false;
    }
    // The coupling entries and right-hand side of each row's next chunk are fetched ahead: they are read
    // once per sweep, from as many streams as the rows of a group have planes.
    for (int m = 0; m < R; ++m) {
      if (c0[m] < 0 || c0[m] + 2 * kSweepChunk > width) continue;
      const std::ptrdiff_t ahead = (j + m) * s + c0[m] + kSweepChunk;
      for (std::int32_t e = 0; e < 9; ++e)
        for (std::int32_t line = 0; line < kSweepChunk; line += 16) __builtin_prefetch(pass.a[e] + ahead + line);
      for (std::int32_t line = 0; line < kSweepChunk; line += 16) __builtin_prefetch(pass.b + ahead + line);
    }
    if (inner) {
      for (int m = 0; m < R; ++m) {
        float* ok = buffers + 2 * m * s;
        other_rows_smoothness(pass.g, level, j + m, c0[m], c0[m] + kSweepChunk, ok);
        other_rows_data(pass.g, pass.a, level, j + m, c0[m], c0[m] + kSweepChunk, ok + s);
      }
      for (std::int32_t t = 0; t < kSweepChunk; ++t)
        for (int m = 0; m < R; ++m) relax_inner(rows[m], c0[m] + t, lambda, omega, clamp, eps, large);
    } else {
      for (int m = 0; m < R; ++m) {
        if (c0[m] < 0) continue;
        float* ok = buffers + 2 * m * s;
        large += relax_span(pass, j + m, c0[m], std::min(c0[m] + kSweepChunk, width), ok, ok + s);
      }
    }
    if (mine) {
      const std::int32_t k = step - (R - 1) * kGroupLag;
      if (k >= 0) mine->store(std::min((k + 1) * kSweepChunk, width), std::memory_order_release);
    }
  }
  return large;
}

std::int64_t relax_rows(const SweepPass& pass, std::int32_t j, std::int32_t count, float* buffers,
                        const std::atomic<std::int32_t>* before, std::atomic<std::int32_t>* mine) {
  static_assert(kGroupRows == 3);
  switch (count) {
    case 1: return relax_group<1>(pass, j, buffers, before, mine);
    case 2: return relax_group<2>(pass, j, buffers, before, mine);
    default: return relax_group<3>(pass, j, buffers, before, mine);
  }
}

}  // namespace

std::int64_t SPSWP(float lambda, Workspace& ws, const Level& level, float omega, const SweepTolerances& tol,
                   parallel::Pool* pool, std::int32_t lanes_wanted) {
  const std::int32_t nx = level.nx, ny = level.ny;
  const std::ptrdiff_t s = level.stride();
  const SweepPass pass{lambda, omega, tol, level, ws.coef.data(), planes_of(ws), ws.rhs.data()};
  const std::int32_t rows = ny + 2;
  const std::int32_t groups = (rows + kGroupRows - 1) / kGroupRows;
  auto group_rows = [&](std::int32_t k) { return std::min(kGroupRows, rows - k * kGroupRows); };
  const std::int32_t threads = pool ? (lanes_wanted > 0 ? std::min(lanes_wanted, pool->threads()) : pool->threads()) : 1;
  const std::int32_t lanes = std::min(threads, groups / 4);
  std::vector<float> buffers(static_cast<std::size_t>(std::max(lanes, 1)) * 2 * kGroupRows * static_cast<std::size_t>(s));
  if (!pool || lanes < 2 || nx + 2 < 16 * kSweepChunk) {
    std::int64_t large = 0;
    for (std::int32_t k = 0; k < groups; ++k)
      large += relax_rows(pass, k * kGroupRows, group_rows(k), buffers.data(), nullptr, nullptr);
    return large;
  }
  // Groups relaxed at once on several threads, each group's steps waiting for the group before, as
  // within a group. Groups are taken in order from a shared counter, so a group only waits for groups
  // being worked on.
  std::vector<RowProgress> progress(static_cast<std::size_t>(groups));
  std::atomic<std::int32_t> next{0};
  std::atomic<std::int64_t> large{0};
  pool->for_each_index(lanes, [&](std::int64_t lane) {
    float* mine_buffers = buffers.data() + lane * 2 * kGroupRows * s;
    std::int64_t mine = 0;
    for (std::int32_t k = next.fetch_add(1); k < groups; k = next.fetch_add(1)) {
      const std::atomic<std::int32_t>* before = k > 0 ? &progress[static_cast<std::size_t>(k) - 1].done : nullptr;
      mine += relax_rows(pass, k * kGroupRows, group_rows(k), mine_buffers, before, &progress[static_cast<std::size_t>(k)].done);
    }
    large.fetch_add(mine, std::memory_order_relaxed);
  });
  return large.load();
}

namespace {

// The terms of node (i, j) in the misfit: Σ over its couplings of the quadratic form, and B·G.
struct MisfitTerms {
  double quadratic, linear;
};

MisfitTerms misfit_terms(const float* g, const Planes& a, const float* b, const Level& level, std::int32_t i,
                         std::int32_t j) {
  const std::int32_t nx = level.nx, ny = level.ny;
  const std::ptrdiff_t p = level.at(i, j);
  const double gp = g[p];
  const double linear = static_cast<double>(b[p]) * gp;
  double acc = static_cast<double>(a[0][p]) * gp * gp;
  for (std::int32_t da = 0; da <= 2; ++da) {
    for (std::int32_t db = 0; db <= 2; ++db) {
      if (da == 0 && db == 0) continue;
      if (i + db > nx + 1 || j + da > ny + 1) continue;
      const double coupling = a[3 * da + db][p];
      acc += 2.0 * coupling * gp * g[level.at(i + db, j + da)];
      // The other diagonal of the same block: (i, j+da) with (i+db, j).
      if (da > 0 && db > 0) acc += 2.0 * coupling * static_cast<double>(g[level.at(i, j + da)]) * g[level.at(i + db, j)];
    }
  }
  return {acc, linear};
}

// misfit_terms of the nodes of row j, those whose couplings all lie inside the lattice (i ≤ nx-1,
// j ≤ ny-1) formed without the bounds checks, in the same order.
void misfit_row(const float* g, const Planes& a, const float* b, const Level& level, std::int32_t j, MisfitTerms* out) {
  const std::int32_t nx = level.nx, ny = level.ny;
  std::int32_t i = 0;
  if (j <= ny - 1) {
    const std::ptrdiff_t s = level.stride();
    const std::ptrdiff_t row = level.at(0, j);
    for (; i <= nx - 1; ++i) {
      const std::ptrdiff_t p = row + i;
      const double gp = g[p];
      const double g01 = g[p + 1], g02 = g[p + 2], g10 = g[p + s], g20 = g[p + 2 * s];
      const double linear = static_cast<double>(b[p]) * gp;
      double acc = static_cast<double>(a[0][p]) * gp * gp;
      acc += 2.0 * static_cast<double>(a[1][p]) * gp * g01;
      acc += 2.0 * static_cast<double>(a[2][p]) * gp * g02;
      acc += 2.0 * static_cast<double>(a[3][p]) * gp * g10;
      acc += 2.0 * static_cast<double>(a[4][p]) * gp * static_cast<double>(g[p + s + 1]);
      acc += 2.0 * static_cast<double>(a[4][p]) * g10 * g01;
      acc += 2.0 * static_cast<double>(a[5][p]) * gp * static_cast<double>(g[p + s + 2]);
      acc += 2.0 * static_cast<double>(a[5][p]) * g10 * g02;
      acc += 2.0 * static_cast<double>(a[6][p]) * gp * g20;
      acc += 2.0 * static_cast<double>(a[7][p]) * gp * static_cast<double>(g[p + 2 * s + 1]);
      acc += 2.0 * static_cast<double>(a[7][p]) * g20 * g01;
      acc += 2.0 * static_cast<double>(a[8][p]) * gp * static_cast<double>(g[p + 2 * s + 2]);
      acc += 2.0 * static_cast<double>(a[8][p]) * g20 * g02;
      out[i] = {acc, linear};
    }
  }
  for (; i <= nx + 1; ++i) out[i] = misfit_terms(g, a, b, level, i, j);
}

// Rows of the misfit formed on the threads at a time before they are summed in node order, and the
// rows of one item of the threads.
constexpr std::int32_t kMisfitBlockRows = 256;
constexpr std::int32_t kMisfitItemRows = 8;

}  // namespace

double SPMISF(const Workspace& ws, const Level& level, double sum_v2, parallel::Pool* pool) {
  const std::int32_t nx = level.nx, ny = level.ny;
  const float* g = ws.coef.data();
  const Planes a = planes_of(ws);
  const float* b = ws.rhs.data();
  double quadratic = 0.0, linear = 0.0;
  const std::size_t width = static_cast<std::size_t>(nx) + 2;
  if (!pool || pool->threads() < 2 || level.nodes() < kThreadedNodes) {
    std::vector<MisfitTerms> row(width);
    for (std::int32_t j = 0; j <= ny + 1; ++j) {
      misfit_row(g, a, b, level, j, row.data());
      for (const MisfitTerms& t : row) {
        linear += t.linear;
        quadratic += t.quadratic;
      }
    }
    return sum_v2 + quadratic - 2.0 * linear;
  }
  // Each node's terms formed on the threads a block of rows at a time, then summed in node order.
  std::vector<MisfitTerms> terms(width * static_cast<std::size_t>(std::min(kMisfitBlockRows, ny + 2)));
  for (std::int32_t j0 = 0; j0 <= ny + 1; j0 += kMisfitBlockRows) {
    const std::int32_t count = std::min(kMisfitBlockRows, ny + 2 - j0);
    pool->for_each_index((count + kMisfitItemRows - 1) / kMisfitItemRows, [&](std::int64_t item) {
      const auto r0 = static_cast<std::int32_t>(item) * kMisfitItemRows;
      for (std::int32_t r = r0; r < std::min(r0 + kMisfitItemRows, count); ++r) {
        misfit_row(g, a, b, level, j0 + r, terms.data() + static_cast<std::size_t>(r) * width);
      }
    });
    const std::size_t n = static_cast<std::size_t>(count) * width;
    for (std::size_t k = 0; k < n; ++k) {
      linear += terms[k].linear;
      quadratic += terms[k].quadratic;
    }
  }
  return sum_v2 + quadratic - 2.0 * linear;
}

float adapt_weight(float w, double chi, double target) {
  if (!(chi > 0.0) || chi == target) return w;
  const double wd = w;
  double next = wd - (chi - target) * (wd + 1.0) * wd / chi;
  next = std::min(std::max(next, wd / 2.0), 2.0 * wd);
  next = std::min(next, 1000.0);
  if (next < 0.001) next = 0.001;
  return static_cast<float>(next);
}

namespace {

// Lanes of the sweep's wavefront. The lanes wait for each other at every chunk, so a lane whose thread
// loses its processor on a busy machine stalls all the others, and fewer lanes can be faster. The
// count is chosen from the measured time per node of earlier sweeps: 1, 2, 4, ... and all the pool's
// threads, each tried once (most first), then the fastest, with a neighbour tried again every fourth
// sweep as the load changes. Every count gives the same bytes.
class LaneChoice {
 public:
  explicit LaneChoice(std::int32_t threads) {
    for (std::int32_t n = 1; n < threads; n *= 2) options_.push_back(n);
    options_.push_back(std::max(threads, 1));
    rate_.assign(options_.size(), 0.0);
  }
  std::size_t pick() {
    ++picks_;
    for (std::size_t k = options_.size(); k-- > 0;)
      if (rate_[k] == 0.0) return k;
    const auto best = static_cast<std::size_t>(std::min_element(rate_.begin(), rate_.end()) - rate_.begin());
    if (picks_ % 4 != 0) return best;
    const bool up = (picks_ / 4) % 2 == 0;
    if (up && best + 1 < options_.size()) return best + 1;
    if (best > 0) return best - 1;
    return best + 1 < options_.size() ? best + 1 : best;
  }
  std::int32_t lanes(std::size_t k) const { return options_[k]; }
  void record(std::size_t k, double seconds_per_node) { rate_[k] = std::max(seconds_per_node, 1e-15); }

 private:
  std::vector<std::int32_t> options_;
  std::vector<double> rate_;
  std::uint64_t picks_ = 0;
};

// Levels of at least this many nodes have their sweep lanes chosen; smaller ones sweep on one thread.
constexpr std::size_t kWavefrontNodes = 1 << 16;

}  // namespace

SolveResult solve_levels(PointStore& store, std::int32_t nx, std::int32_t ny, const PlaneSums& sums,
                         float zmin, float zmax, const SolverSettings& settings, Workspace& ws) {
  using clock = std::chrono::steady_clock;
  SolveResult result;
  const auto spacings = SPLEVS(nx, ny);
  const SweepTolerances tol = solver_tolerances(zmin, zmax);
  Level previous;
  LaneChoice choice(settings.pool ? settings.pool->threads() : 1);
  for (std::size_t k = 0; k < spacings.size(); ++k) {
    settings.progress(static_cast<double>(k) / static_cast<double>(spacings.size()));
    const auto started = clock::now();
    const Level level = level_of(nx, ny, spacings[k]);
    if (k == 0) {
      SPPLAN(sums, level, ws.coef);
    } else {
      // The coarse coefficients are still needed while the fine values are formed: build them in the
      // right-hand side array (cleared by the assembly) and copy them over.
      SPPROL(ws.coef, previous, ws.rhs, level);
      std::copy_n(ws.rhs.begin(), level.nodes(), ws.coef.begin());
    }
    SPCOEF(ws.coef, level);
    const Assembly assembly = SPASMB(store, level, k == 0, ws, settings.pool);
    if (!assembly.store_ok) {
      result.store_ok = false;
      return result;
    }
    LevelReport report;
    report.h = level.h;
    report.nx = level.nx;
    report.ny = level.ny;
    report.used = assembly.used;
    float w = assembly.used > 0 ? std::max(1.0f / static_cast<float>(assembly.used), 0.01f) : 1.0f;
    const double target = static_cast<double>(assembly.used) * settings.sigma * settings.sigma;
    std::int64_t large = 1;
    for (std::int32_t it = 1; it <= settings.niter && large > 0; ++it) {
      if (settings.pool && settings.pool->threads() > 1 && level.nodes() >= kWavefrontNodes) {
        const std::size_t option = choice.pick();
        const auto t0 = clock::now();
        large = SPSWP(w * settings.weight, ws, level, settings.omega, tol, settings.pool, choice.lanes(option));
        choice.record(option, std::chrono::duration<double>(clock::now() - t0).count() / static_cast<double>(level.nodes()));
      } else {
        large = SPSWP(w * settings.weight, ws, level, settings.omega, tol);
      }
      ++report.sweeps;
      if (it != settings.niter && (it - 1) % 3 == 0) {
        report.misfit = SPMISF(ws, level, assembly.sum_v2, settings.pool);
        w = adapt_weight(w, report.misfit, target);
      }
    }
    report.weight = w;
    report.seconds = std::chrono::duration<double>(clock::now() - started).count();
    result.levels.push_back(report);
    previous = level;
    result.finest = level;
  }
  return result;
}

std::int32_t allocate_workspace(Workspace& ws, std::int32_t nx, std::int32_t ny) {
  const std::uint64_t nodes = (static_cast<std::uint64_t>(nx) + 2) * (static_cast<std::uint64_t>(ny) + 2);
  const std::uint64_t rows = 2 * (static_cast<std::uint64_t>(nx) + 2);
  // Arrays beyond their capacity are refused up front, so that nothing is touched for a hopeless job.
  const struct {
    std::uint64_t bytes;
    std::int32_t status;
  } plan[] = {{nodes * 2, -1001}, {nodes * 36, -1002}, {nodes * 4, -1003}, {nodes * 4, -1004}, {rows * 4, -1005}};
  for (const auto& array : plan)
    if (nodes > kMaxArrayBytes || array.bytes > kMaxArrayBytes) return array.status;
  if (!allocate(ws.marks, nodes)) return -1001;
  if (!allocate(ws.coupling, nodes * 9)) return -1002;
  if (!allocate(ws.rhs, nodes)) return -1003;
  if (!allocate(ws.coef, nodes)) return -1004;
  if (!allocate(ws.work, rows)) return -1005;
  return 0;
}

}  // namespace devarev::spline
