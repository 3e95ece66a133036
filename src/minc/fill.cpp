// Hole filling of block grids and the cubic cell interpolation of the regional surface.
#include <algorithm>
#include <cstddef>

#include "minc/minc_internal.h"

namespace devarev::minc {

// Fills the nulls of one line in place: gaps are interpolated linearly between their two bounding
// values, and the ends repeat the nearest value. With null marked N, the line N 2 N N 8 N becomes
// 2 2 4 6 8 8. A stride of 1 walks a grid row, a stride of the row length walks a column. A line
// with no value stays unchanged.
void PLUGM(int n, float* line, std::ptrdiff_t stride, float znull) {
  auto at = [&](int k) -> float& { return line[static_cast<std::ptrdiff_t>(k) * stride]; };
  int first = 0;
  while (first < n && at(first) == znull) ++first;
  if (first == n) return;  // no value on the line
  for (int k = 0; k < first; ++k) at(k) = at(first);
  int a = first;
  for (int b = first + 1; b < n; ++b) {
    if (at(b) == znull) continue;
    if (b > a + 1) {
      const float va = at(a), vb = at(b);
      const float span = static_cast<float>(b - a);
      for (int k = a + 1; k < b; ++k) at(k) = va + (vb - va) * static_cast<float>(k - a) / span;
    }
    a = b;
  }
  for (int k = a + 1; k < n; ++k) at(k) = at(a);
}

namespace {

// One pass of window means over the nodes of rows and columns 5, 9, 13, ... whose window of half
// width h fits; a visited null node takes the mean of the values in its window. Returns the nodes set.
int window_pass(int nc, int nr, float* z, float znull, int h) {
  auto at = [&](int i, int j) -> float& { return z[static_cast<std::ptrdiff_t>(j - 1) * nc + (i - 1)]; };
  // Counts the visited rows with j + h <= nr: for h = 4, nr = 12 gives row 5 only and nr = 13
  // gives rows 5 and 9. The lower side needs no test while h <= 4, as row 5 is the first centre.
  const int nrows = (nr - h - 5 + 4) / 4;
  const int ncols = (nc - h - 5 + 4) / 4;
  int set = 0;
  for (int a = 0; a < nrows; ++a) {
    const int j = 5 + 4 * a;
    for (int b = 0; b < ncols; ++b) {
      const int i = 5 + 4 * b;
      if (at(i, j) != znull) continue;
      float sum = 0.0f;
      int count = 0;
      for (int jj = j - h; jj <= j + h; ++jj)
        for (int ii = i - h; ii <= i + h; ++ii)
          if (at(ii, jj) != znull) {
            sum += at(ii, jj);
            ++count;
          }
      if (count > 0) {
        // The mean is stored in place. Visited nodes lie 4 apart, so half widths 1 and 3 never
        // reach another one, but half width 4 does and later nodes of the same pass then use this
        // value.
        at(i, j) = sum / static_cast<float>(count);
        ++set;
      }
    }
  }
  return set;
}

}  // namespace

// Leaves no null in the block on success, working from local means to line interpolation to the
// overall mean. A block without any value returns kNothingToFill unchanged.
std::int32_t GRIDR(int nc, int nr, std::span<float> zs, float znull) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(nc) * nr;
  float* z = zs.data();
  if (std::find(z, z + n, znull) == z + n) return kOk;
  if (nc >= 9 && nr >= 9) {
    const int limit = std::max(nc, nr) / 8;
    for (int pass = 1; pass <= limit; ++pass) {
      const int width = pass == 1 ? 3 : pass == 2 ? 7 : 9;
      const int set = window_pass(nc, nr, z, znull, width / 2);
      // From pass 3 on the window stays 9 wide, so a pass that set nothing would only repeat
      // itself.
      if (pass >= 3 && set == 0) break;
    }
  }
  // Rows go first: one filled row gives every column a value, and the column sweep then leaves no
  // null.
  for (int k = 0; k < (nr - 5) / 4; ++k) PLUGM(nc, z + static_cast<std::ptrdiff_t>(4 + 4 * k) * nc, 1, znull);
  for (int i = 0; i < nc; ++i) PLUGM(nr, z + i, nc, znull);
  double sum = 0.0;  // over up to the whole block: in double, the mean rounded once
  std::ptrdiff_t count = 0, empty = 0;
  for (std::ptrdiff_t p = 0; p < n; ++p) {
    if (z[p] == znull) {
      ++empty;
    } else {
      sum += z[p];
      ++count;
    }
  }
  if (empty == 0) return kOk;
  if (count == 0) return kNothingToFill;
  const auto mean = static_cast<float>(sum / static_cast<double>(count));
  for (std::ptrdiff_t p = 0; p < n; ++p)
    if (z[p] == znull) z[p] = mean;
  return kOk;
}

namespace {

// Coefficients of the cubic p(s) = g0 + a1·s + a2·s² + a3·s³ through g0..g3 at s = 0, 1, 2, 3.
struct Cubic {
  float g0 = 0, a1 = 0, a2 = 0, a3 = 0;
  static Cubic through(const float g[4]) {
    const float d1 = g[1] - g[0], d2 = g[2] - g[0], d3 = g[3] - g[0];
    return {g[0], 3.0f * d1 - 1.5f * d2 + d3 / 3.0f, 2.0f * d2 - 2.5f * d1 - 0.5f * d3,
            0.5f * d1 - 0.5f * d2 + d3 * 0.1666667f};
  }
  float operator()(float s) const { return g0 + a1 * s + a2 * (s * s) + a3 * (s * s * s); }
};

}  // namespace

// Evaluates a bicubic patch of m by m nodes from the 4 by 4 coarse nodes around cell (ci, cj),
// counted from 1. The caller must keep columns ci - 1 to ci + 2 and rows cj - 1 to cj + 2 inside
// the coarse grid.
void CELL3(int m, int f, int ci, int cj, int cx, std::span<const float> coarse, std::span<float> patch) {
  auto at = [&](int i, int j) { return coarse[static_cast<std::size_t>(j - 1) * cx + (i - 1)]; };
  Cubic columns[4];
  for (int k = 0; k < 4; ++k) {
    const float g[4] = {at(ci - 1 + k, cj - 1), at(ci - 1 + k, cj), at(ci - 1 + k, cj + 1), at(ci - 1 + k, cj + 2)};
    columns[k] = Cubic::through(g);
  }
  const float step = static_cast<float>(f);
  for (int r = 1; r <= m; ++r) {
    // The cell spans s = 1 to 2 of the cubic: with f = 4, r = 1 gives 1 and r = 5 gives 2.
    const float s = 1.0f + static_cast<float>(r - 1) / step;
    const float h[4] = {columns[0](s), columns[1](s), columns[2](s), columns[3](s)};
    const Cubic along = Cubic::through(h);
    for (int c = 1; c <= m; ++c)
      patch[static_cast<std::size_t>(r - 1) * m + (c - 1)] = along(1.0f + static_cast<float>(c - 1) / step);
  }
}

// Copies the patch into t with its first node at (col, row), counted from 1. A patch that does not
// fit whole is refused before anything is written.
std::int32_t INSERT(int col, int row, std::span<const float> patch, int m, std::span<float> t, int fw, int fh) {
  int status = 0;
  if (fw < col + m - 1) status += 1;
  if (fh < row + m - 1) status += 10;
  if (status != 0 || col < 1 || row < 1) return kPatchMisfit;
  for (int r = 0; r < m; ++r)
    std::copy_n(patch.begin() + static_cast<std::ptrdiff_t>(r) * m, m,
                t.begin() + static_cast<std::ptrdiff_t>(row - 1 + r) * fw + (col - 1));
  return kOk;
}

}  // namespace devarev::minc
