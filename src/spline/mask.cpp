// Data-coverage mask of the spline gridding and resampling of the surface onto the output lattice.
#include <cmath>

#include "spline/spline_internal.h"

namespace devarev::spline {

namespace {

// Arguments stay within the lattice (segment offsets and point positions), far below 2^31.
std::int32_t nearest(float t) { return nearest_index(t); }

// Width of the search wedge in a row d rows away: ANINT(rx·d/ry), capped at the lattice width.
std::int32_t wedge(std::int32_t rx, std::int32_t ry, std::int32_t d, std::int32_t nx) {
  const float w = std::round(static_cast<float>(rx) * static_cast<float>(d) / static_cast<float>(ry));
  return w > static_cast<float>(nx + 2) ? nx + 2 : static_cast<std::int32_t>(w);
}

// Fills runs of unmarked nodes between two marked ones at most `gap` apart, along one line of n + 2
// nodes reached through `cell(k)`.
template <typename Cell>
void fill_gaps(std::int32_t n, std::int32_t gap, Cell&& cell) {
  std::int32_t previous = -1;
  for (std::int32_t k = 0; k <= n + 1; ++k) {
    if (cell(k) != 1) continue;
    if (previous >= 0 && k - previous <= gap)
      for (std::int32_t m = previous + 1; m < k; ++m) cell(m) = 1;
    previous = k;
  }
}

// Widening of one line of n + 2 nodes by r nodes: first every marked node at 1..n+1 marks the r nodes
// before it, then every marked node at 0..n marks the r nodes after it. Neither pass feeds on its own
// marks, so each is a dilation of the line as it stood before that pass.
template <typename Cell>
void widen(std::int32_t n, std::int32_t r, Cell&& cell) {
  if (r < 1) return;
  std::int64_t source = std::int64_t{n} + 2 + r;  // nearest marked node above, none yet
  for (std::int32_t k = n + 1; k >= 0; --k) {
    const bool marked = cell(k) == 1;
    if (source - k <= r) cell(k) = 1;
    if (marked && k >= 1) source = k;
  }
  source = -std::int64_t{r} - 1;  // nearest marked node below
  for (std::int32_t k = 0; k <= n + 1; ++k) {
    const bool marked = cell(k) == 1;
    if (k - source <= r) cell(k) = 1;
    if (marked && k <= n) source = k;
  }
}

}  // namespace

namespace {

// SPDRAW for the nodes of rows [r0, r1) only.
void draw_rows(MaskView mask, std::int32_t i1, std::int32_t j1, std::int32_t i2, std::int32_t j2, std::int32_t r0,
               std::int32_t r1) {
  const std::int32_t dx = i2 - i1, dy = j2 - j1;
  const std::int64_t jlo = std::max(r0, 0), jhi = std::min(r1 - 1, mask.ny + 1);
  auto mark = [&](std::int64_t i, std::int64_t j) {
    if (i >= 0 && i <= mask.nx + 1 && j >= jlo && j <= jhi)
      mask.at(static_cast<std::int32_t>(i), static_cast<std::int32_t>(j)) = 1;
  };
  if (std::abs(dx) < std::abs(dy)) {
    const std::int32_t s = dy >= 0 ? 1 : -1;
    const float slope = static_cast<float>(dx) / static_cast<float>(dy);
    for (std::int32_t t = -s; t != dy + 2 * s; t += s) mark(i1 + nearest(static_cast<float>(t) * slope), j1 + t);
  } else if (dx != 0) {
    const std::int32_t s = dx >= 0 ? 1 : -1;
    const float slope = static_cast<float>(dy) / static_cast<float>(dx);
    for (std::int32_t t = -s; t != dx + 2 * s; t += s) mark(i1 + t, j1 + nearest(static_cast<float>(t) * slope));
  }
}

}  // namespace

void SPDRAW(MaskView mask, std::int32_t i1, std::int32_t j1, std::int32_t i2, std::int32_t j2) {
  draw_rows(mask, i1, j1, i2, j2, 0, mask.ny + 2);
}

bool cover_segments(MaskView mask, std::int32_t rx, std::int32_t ry, const Coverage& c, const std::string& folder,
                    parallel::Pool* pool) {
  const std::int32_t nx = mask.nx;
  auto has_data = [&](std::int32_t j) { return c.xlo[static_cast<std::size_t>(j)] <= c.xhi[static_cast<std::size_t>(j)]; };
  SegmentStore segments(io::in_folder(folder, kSegmentStoreName));
  if (!segments.ok()) return false;
  // The searches of row j, in store order.
  auto search_row = [&](std::int32_t j, std::vector<Segment>& out) {
    if (!has_data(j)) return;
    for (std::int32_t i = c.xlo[static_cast<std::size_t>(j)]; i <= c.xhi[static_cast<std::size_t>(j)]; ++i) {
      if (mask.at(i, j) != 1) continue;
      for (const std::int32_t dir : {1, -1}) {
        const std::int32_t last = static_cast<std::int32_t>(dir > 0 ? std::min<std::int64_t>(std::int64_t{j} + ry, c.jmax)
                                                                    : std::max<std::int64_t>(std::int64_t{j} - ry, c.jmin));
        for (const bool from_left : {true, false}) {
          bool found = false;
          for (std::int32_t r = j + dir; !found && (dir > 0 ? r <= last : r >= last); r += dir) {
            if (!has_data(r)) continue;
            const std::int32_t w = wedge(rx, ry, std::abs(r - j), nx);
            if (from_left) {
              for (std::int32_t k = std::max(i - w, c.imin); k <= i && !found; ++k)
                if (mask.at(k, r) == 1) {
                  out.push_back({i, j, k, r});
                  found = true;
                }
            } else {
              for (std::int32_t k = std::min(i + w, c.imax); k >= i && !found; --k)
                if (mask.at(k, r) == 1) {
                  out.push_back({i, j, k, r});
                  found = true;
                }
            }
          }
        }
      }
    }
  };
  // The searches only read the mask, so rows are searched on the threads a block at a time and their
  // segments stored in row order.
  const std::int32_t threads = pool ? pool->threads() : 1;
  const std::int32_t block = threads > 1 ? 8 * threads : 1;
  std::vector<std::vector<Segment>> found(static_cast<std::size_t>(block));
  for (std::int32_t j0 = c.jmin; j0 <= c.jmax; j0 += block) {
    const std::int32_t count = std::min(block, c.jmax - j0 + 1);
    auto row = [&](std::int64_t r) { search_row(j0 + static_cast<std::int32_t>(r), found[static_cast<std::size_t>(r)]); };
    if (threads > 1) {
      pool->for_each_index(count, row);
    } else {
      row(0);
    }
    for (std::int32_t r = 0; r < count; ++r) {
      for (const Segment& seg : found[static_cast<std::size_t>(r)]) segments.append(seg);
      found[static_cast<std::size_t>(r)].clear();
    }
  }
  // Drawing only sets nodes to 1, so its order does not matter: blocks of segments are drawn on the
  // threads, each thread into its own band of rows.
  std::vector<Segment> batch;
  constexpr std::size_t kBatch = std::size_t{1} << 18;
  auto draw = [&] {
    if (threads > 1) {
      const std::int32_t rows = mask.ny + 2;
      pool->for_each_index(threads, [&](std::int64_t k) {
        const auto r0 = static_cast<std::int32_t>(rows * k / threads), r1 = static_cast<std::int32_t>(rows * (k + 1) / threads);
        for (const Segment& s : batch)
          if (std::max(s.j1, s.j2) + 1 >= r0 && std::min(s.j1, s.j2) - 1 < r1) draw_rows(mask, s.i1, s.j1, s.i2, s.j2, r0, r1);
      });
    } else {
      for (const Segment& s : batch) SPDRAW(mask, s.i1, s.j1, s.i2, s.j2);
    }
    batch.clear();
  };
  const bool read = segments.for_each([&](const Segment& s) {
    batch.push_back(s);
    if (batch.size() == kBatch) draw();
  });
  draw();
  return read;
}

void fill_column_gaps(MaskView mask, std::int32_t ry) {
  for (std::int32_t i = 0; i <= mask.nx + 1; ++i)
    fill_gaps(mask.ny, ry, [&](std::int32_t j) -> std::int16_t& { return mask.at(i, j); });
}

void fill_row_gaps(MaskView mask, std::int32_t rx) {
  for (std::int32_t j = 0; j <= mask.ny + 1; ++j)
    fill_gaps(mask.nx, rx, [&](std::int32_t i) -> std::int16_t& { return mask.at(i, j); });
}

void remove_thin_parts(MaskView mask, const Coverage& c) {
  for (std::int32_t j = c.jmin; j <= c.jmax; ++j) {
    for (std::int32_t i = c.imin; i <= c.imax; ++i) {
      if (mask.at(i, j) != 1) continue;
      int cell[3][3] = {};  // [row offset + 1][column offset + 1], within the bounding box
      int total = 0;
      for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b) {
          const std::int32_t ii = i + b, jj = j + a;
          if (ii < c.imin || ii > c.imax || jj < c.jmin || jj > c.jmax) continue;
          cell[a + 1][b + 1] = mask.at(ii, jj) == 1 ? 1 : 0;
          total += cell[a + 1][b + 1];
        }
      const int below = cell[0][0] + cell[0][1] + cell[0][2], above = cell[2][0] + cell[2][1] + cell[2][2];
      const int left = cell[0][0] + cell[1][0] + cell[2][0], right = cell[0][2] + cell[1][2] + cell[2][2];
      if (total < 4 && below < 2 && above < 2 && left < 2 && right < 2) mask.at(i, j) = 0;
    }
  }
}

void widen_mask(MaskView mask, std::int32_t rx, std::int32_t ry) {
  for (std::int32_t i = 0; i <= mask.nx + 1; ++i)
    widen(mask.ny, ry / 4, [&](std::int32_t j) -> std::int16_t& { return mask.at(i, j); });
  for (std::int32_t j = 0; j <= mask.ny + 1; ++j)
    widen(mask.nx, rx / 4, [&](std::int32_t i) -> std::int16_t& { return mask.at(i, j); });
}

bool SPCOVR(MaskView mask, std::int32_t rx, std::int32_t ry, const Coverage& c, const std::string& folder,
            parallel::Pool* pool) {
  if (!cover_segments(mask, rx, ry, c, folder, pool)) return false;
  fill_column_gaps(mask, ry);
  fill_row_gaps(mask, rx);
  remove_thin_parts(mask, c);
  widen_mask(mask, rx, ry);
  return true;
}

bool SPMASK(PointStore& store, MaskView mask, std::int32_t rx, std::int32_t ry, const std::string& folder,
            parallel::Pool* pool) {
  const std::int32_t nx = mask.nx, ny = mask.ny;
  if (rx < 1 || ry < 1) {
    std::fill(mask.cells.begin(), mask.cells.end(), std::int16_t{1});
    return true;
  }
  std::fill(mask.cells.begin(), mask.cells.end(), std::int16_t{0});
  Coverage c;
  c.xlo.assign(static_cast<std::size_t>(ny) + 2, nx + 1);
  c.xhi.assign(static_cast<std::size_t>(ny) + 2, 0);
  c.imin = nx + 1;
  c.imax = 0;
  c.jmin = ny + 1;
  c.jmax = 0;
  const bool read = store.for_each([&](const StoredPoint& p) {
    const std::int32_t i = nearest(p.gx) + 1, j = nearest(p.gy) + 1;
    if (!(i >= 1 && i <= nx && j >= 1 && j <= ny)) return;  // cannot happen for stored points
    c.imin = std::min(c.imin, i);
    c.imax = std::max(c.imax, i);
    c.jmin = std::min(c.jmin, j);
    c.jmax = std::max(c.jmax, j);
    auto& lo = c.xlo[static_cast<std::size_t>(j)];
    auto& hi = c.xhi[static_cast<std::size_t>(j)];
    lo = std::min(lo, i);
    hi = std::max(hi, i);
    mask.at(i, j) = 1;
  });
  if (!read) return false;
  return SPCOVR(mask, rx, ry, c, folder, pool);
}

void resample(std::span<const float> coef, const Level& lattice, MaskView mask, const OutputGrid& out,
              std::span<float> grid) {
  std::fill(grid.begin(), grid.end(), kNull);  // a node the loops do not reach stays null
  const std::int32_t nx = lattice.nx, ny = lattice.ny;
  auto G = [&](std::int32_t i, std::int32_t j) { return coef[static_cast<std::size_t>(lattice.at(i, j))]; };
  for (std::int32_t j = 1; j <= ny; ++j) {
    const std::int32_t rows = j == ny ? 1 : out.ky;
    for (std::int32_t r = 1; r <= rows; ++r) {
      const std::int64_t q = std::int64_t{j - 1} * out.ky + r;
      if (q > out.nyo) continue;
      float ty = static_cast<float>(r - 1) / static_cast<float>(out.ky) + 0.5f;
      std::int32_t jj = j;
      if (ty > 1.0f) {
        ty -= 1.0f;
        jj = j + 1;
      }
      const Weights wy = spline_weights(ty);
      const float wya[3] = {wy.w1, wy.w2, wy.w3};
      float* row = grid.data() + (q - 1) * out.nxo;
      std::int64_t p = 0;
      for (std::int32_t i = 1; i <= nx; ++i) {
        const std::int32_t cols = i == nx ? 1 : out.kx;
        const bool covered = mask.at(i, j) == 1;
        for (std::int32_t k = 1; k <= cols; ++k) {
          ++p;
          if (p > out.nxo || !covered) continue;
          float tx = static_cast<float>(k - 1) / static_cast<float>(out.kx) + 0.5f;
          std::int32_t ii = i;
          if (tx > 1.0f) {
            tx -= 1.0f;
            ii = i + 1;
          }
          const Weights wx = spline_weights(tx);
          float value = 0.0f;
          for (int a = 0; a < 3; ++a) {
            const std::int32_t jr = jj - 1 + a;
            value += wya[a] * (wx.w1 * G(ii - 1, jr) + wx.w2 * G(ii, jr) + wx.w3 * G(ii + 1, jr));
          }
          row[p - 1] = value;
        }
      }
    }
  }
}

}  // namespace devarev::spline
