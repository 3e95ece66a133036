// Space-domain operator design and row-streaming convolution.
#include "parallel/parallel.h"
#include "transform/convolution.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace devarev::transform {
namespace {

// 1-based accessor over a column-fastest table.
template <typename T>
struct Table2 {
  T* data;
  std::int64_t columns;
  T& operator()(std::int64_t i, std::int64_t j) const { return data[(j - 1) * columns + (i - 1)]; }
};

std::int32_t filter_index(const FilterVector& fpar) { return static_cast<std::int32_t>(std::lround(fpar(6))); }

// A work grid on a file is written back and then reached through its file: slices of rows may then
// move at once (positioned transfers), which its cache would not allow.
GridFile direct(const GridFile& g) {
  if (g.grid == nullptr || g.grid->in_memory()) return g;
  return GridFile{g.grid->uncached_file(), g.nxe, g.nye, nullptr};
}

// Output rows [first, last] of a convolution with a half height of `reach` rows, computed a band at a
// time and pipelined: while the pool forms the output rows of band t by row(r, input_rows, out), a few
// of its items write the output of band t-1 and gather the input of band t+1 (its rows of band t's
// input copied from there, the rest read from the file, each item a slice in one transfer; rows
// beyond the file are zeros). Output and input may be the same grid: band t+1 reads from the file
// only rows below band t's input, which no band has written yet, and the rows written (band t-1)
// lie above them. Returns false when an output band could not be written.
class BandedRows {
 public:
  BandedRows(const GridFile& input, const GridFile& output, std::int64_t reach, std::int32_t threads,
             std::int64_t band_rows)
      : input_(direct(input)), output_(direct(output)), reach_(reach), kept_(threads), pool_(kept_.pool()) {
    // A few rows per thread and band (load balance, and I/O overlapped with many bands), at most
    // about 4 MiB of rows per band.
    const std::int64_t most = std::max<std::int64_t>(16, (std::int64_t{1} << 20) / std::max<std::int64_t>(input.nxe, 1));
    band_ = band_rows > 0 ? band_rows : std::clamp<std::int64_t>(16 * pool_.threads(), 16, most);
    slices_ = std::clamp<std::int64_t>(pool_.threads() / 4, 1, 4);
  }

  template <typename Row>
  bool run(std::int64_t first, std::int64_t last, float null_value, Row&& row) {
    if (first > last) return true;
    const std::int64_t nxe = input_.nxe;
    std::array<std::vector<float>, 2> in, out;
    std::array<std::int64_t, 2> in_lo{};
    std::atomic<bool> ok = true;
    const std::int64_t bands = (last - first + band_) / band_;
    auto band_first = [&](std::int64_t t) { return first + t * band_; };
    auto band_last = [&](std::int64_t t) { return std::min(last, first + (t + 1) * band_ - 1); };
    // Slice k of `slices_` of the rows from .. to.
    auto slice = [this](std::int64_t from, std::int64_t to, std::int64_t k) {
      const std::int64_t n = to - from + 1;
      return std::pair{from + n * k / slices_, from + n * (k + 1) / slices_ - 1};
    };
    // Input rows lo .. hi of band t into in[t % 2]: the rows up to band t-1's last input row copied
    // from there, zeros outside the file; returns the rows still to be read from the file.
    auto prepare = [&](std::int64_t t) {
      const std::int64_t lo = band_first(t) - reach_, hi = band_last(t) + reach_;
      std::vector<float>& rows = in[static_cast<std::size_t>(t % 2)];
      rows.resize(static_cast<std::size_t>((hi - lo + 1) * nxe));
      in_lo[static_cast<std::size_t>(t % 2)] = lo;
      std::int64_t next = lo;
      if (t > 0) {
        const std::vector<float>& before = in[static_cast<std::size_t>((t - 1) % 2)];
        const std::int64_t before_lo = in_lo[static_cast<std::size_t>((t - 1) % 2)];
        const std::int64_t before_hi = band_last(t - 1) + reach_;
        if (lo <= before_hi) {
          std::copy(before.begin() + static_cast<std::ptrdiff_t>((lo - before_lo) * nxe),
                    before.begin() + static_cast<std::ptrdiff_t>((before_hi - before_lo + 1) * nxe), rows.begin());
          next = before_hi + 1;
        }
      }
      for (std::int64_t r = next; r <= hi; ++r)
        if (r < 1 || r > input_.nye)
          std::fill_n(rows.begin() + static_cast<std::ptrdiff_t>((r - lo) * nxe), nxe, 0.0f);
      return std::pair{std::max<std::int64_t>(next, 1), std::min(hi, input_.nye)};
    };
    std::pair<std::int64_t, std::int64_t> to_read{1, 0};
    // Slice k of the transfers around band t: its part of band t-1's output and of band t+1's input.
    auto transfer = [&](std::int64_t t, std::int64_t k) {
      if (t > 0) {
        const auto [a, b] = slice(band_first(t - 1), band_last(t - 1), k);
        const float* rows = out[static_cast<std::size_t>((t - 1) % 2)].data();
        if (a <= b && !output_.write_rows(a, b - a + 1, rows + (a - band_first(t - 1)) * nxe)) ok = false;
      }
      if (t + 1 < bands && to_read.first <= to_read.second) {
        const auto [a, b] = slice(to_read.first, to_read.second, k);
        float* rows = in[static_cast<std::size_t>((t + 1) % 2)].data();
        if (a <= b) input_.read_rows(a, b - a + 1, rows + (a - in_lo[static_cast<std::size_t>((t + 1) % 2)]) * nxe);
      }
    };
    to_read = prepare(0);
    for (std::int64_t k = 0; k < slices_; ++k) {
      const auto [a, b] = slice(to_read.first, to_read.second, k);
      if (a <= b) input_.read_rows(a, b - a + 1, in[0].data() + (a - in_lo[0]) * nxe);
    }
    for (std::int64_t t = 0; t < bands; ++t) {
      const std::int64_t b0 = band_first(t), count = band_last(t) - b0 + 1;
      const float* rows = in[static_cast<std::size_t>(t % 2)].data();
      const std::int64_t lo = in_lo[static_cast<std::size_t>(t % 2)];
      std::vector<float>& result = out[static_cast<std::size_t>(t % 2)];
      result.resize(static_cast<std::size_t>(band_ * nxe));
      const RowSpan input_rows{rows, lo, nxe};
      to_read = t + 1 < bands ? prepare(t + 1) : std::pair<std::int64_t, std::int64_t>{1, 0};
      // The transfers first, so that they overlap the rows.
      pool_.for_each_index(slices_ + count, [&](std::int64_t k) {
        if (k < slices_) {
          transfer(t, k);
          return;
        }
        float* o = &result[static_cast<std::size_t>((k - slices_) * nxe)];
        std::fill_n(o, nxe, null_value);
        row(b0 + k - slices_, input_rows, o);
      });
    }
    for (std::int64_t k = 0; k < slices_; ++k) {
      const auto [a, b] = slice(band_first(bands - 1), band_last(bands - 1), k);
      if (a <= b && !output_.write_rows(a, b - a + 1, out[static_cast<std::size_t>((bands - 1) % 2)].data() +
                                                          (a - band_first(bands - 1)) * nxe))
        ok = false;
    }
    return ok;
  }

 private:
  GridFile input_, output_;
  std::int64_t reach_;
  std::int64_t band_ = 16;
  std::int64_t slices_ = 1;
  parallel::KeptPool kept_;
  parallel::Pool& pool_;
};

bool write_row(const GridFile& out, std::int64_t r, const std::vector<float>& row) { return out.write_rows(r, 1, row.data()); }

bool in_memory(const GridFile& g) { return g.grid != nullptr && g.grid->in_memory(); }

// Output rows [first, last] of a convolution with a half height of `reach` rows over grids in memory,
// formed by row(r, input_rows, out) in chunks of rows on the pool, straight from the input's memory,
// in one loop. Into the output's rows directly when it is another grid; in place, each chunk goes to
// a buffer of its own and is copied into the grid by the item that finds every chunk reading its rows
// (those within `reach` rows) done, so no row is replaced while a chunk still reads it.
template <typename Row>
void rows_in_memory(const GridFile& input, const GridFile& output, std::int64_t reach, std::int32_t threads,
                    std::int64_t chunk_rows, std::int64_t first, std::int64_t last, float null_value, Row&& row) {
  if (first > last) return;
  const std::int64_t nxe = input.nxe;
  const RowSpan input_rows{input.grid->memory_row(1), 1, nxe};
  const bool in_place = output.grid->memory_row(1) == input.grid->memory_row(1);
  parallel::KeptPool kept(threads);
  parallel::Pool& pool = kept.pool();
  // Chunks of a few rows: many per thread for the balance, enough rows for the window's reuse.
  const std::int64_t count = last - first + 1;
  const std::int64_t chunk =
      chunk_rows > 0 ? chunk_rows : std::clamp<std::int64_t>(count / (16 * std::int64_t{pool.threads()}), 1, 8);
  const std::int64_t chunks = (count + chunk - 1) / chunk;
  const std::int64_t near = (reach + chunk - 1) / chunk;  // chunks within reach of a chunk's rows
  auto chunk_first = [&](std::int64_t c) { return first + c * chunk; };
  auto chunk_count = [&](std::int64_t c) { return std::min(chunk, last - chunk_first(c) + 1); };
  std::vector<std::vector<float>> held(in_place ? static_cast<std::size_t>(chunks) : 0);
  std::unique_ptr<std::atomic<bool>[]> done, written;
  if (in_place) {
    done = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(chunks));
    written = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(chunks));
    for (std::int64_t c = 0; c < chunks; ++c) {
      done[c] = false;
      written[c] = false;
    }
  }
  auto readers_done = [&](std::int64_t c) {
    for (std::int64_t n = std::max<std::int64_t>(0, c - near); n <= std::min(chunks - 1, c + near); ++n)
      if (!done[n]) return false;
    return true;
  };
  pool.for_each_index(chunks, [&](std::int64_t c) {
    const std::int64_t r0 = chunk_first(c), n = chunk_count(c);
    float* out = nullptr;
    if (in_place) {
      held[static_cast<std::size_t>(c)].resize(static_cast<std::size_t>(n * nxe));
      out = held[static_cast<std::size_t>(c)].data();
    } else {
      out = output.grid->memory_row(r0);
    }
    for (std::int64_t k = 0; k < n; ++k) {
      float* o = out + k * nxe;
      std::fill_n(o, nxe, null_value);
      row(r0 + k, input_rows, o);
    }
    if (!in_place) return;
    done[c] = true;
    // The last of a chunk's readers to finish moves it into place.
    for (std::int64_t m = std::max<std::int64_t>(0, c - near); m <= std::min(chunks - 1, c + near); ++m) {
      if (!readers_done(m) || written[m].exchange(true)) continue;
      std::vector<float>& rows = held[static_cast<std::size_t>(m)];
      std::copy(rows.begin(), rows.end(), output.grid->memory_row(chunk_first(m)));
      std::vector<float>().swap(rows);
    }
  });
}

}  // namespace

bool GridFile::read_rows(std::int64_t first, std::int64_t count, float* to) const {
  if (grid) return grid->read_rows(first, count, to);
  const std::size_t bytes = static_cast<std::size_t>(count * nxe) * 4;
  return file->read_at((first - 1) * nxe * 4, to, bytes) == bytes;
}

bool GridFile::write_rows(std::int64_t first, std::int64_t count, const float* from) const {
  if (grid) return grid->write_rows(first, count, from);
  return file->write_at((first - 1) * nxe * 4, from, static_cast<std::size_t>(count * nxe) * 4);
}

std::int32_t CLCFLT(TransformState& state, float dx, float dy, std::int32_t p, std::int32_t q,
                    std::vector<float>& fcoef, const FilterVector& fpar, io::LogFile* log) {
  if (p < 1 || q < 1 || p > kMaxOperatorSide || q > kMaxOperatorSide) return kOperatorTooLarge;
  SpaceDesign& design = state.design;
  design.m1 = (p + 1) / 2;
  design.m2 = (q + 1) / 2;
  const std::int64_t m1 = design.m1, m2 = design.m2;
  if (fpar(6) >= 200.0f) {
    fcoef.assign(static_cast<std::size_t>(p) * q, 0.0f);
    return FLTASY(state.response, fcoef, p, q, fpar, log);
  }
  fcoef.assign(static_cast<std::size_t>(m1 * m2), 0.0f);
  std::vector<float> response(static_cast<std::size_t>(m1 * m2));
  return FLTSYM(state.response, fcoef, design.m1, design.m2, dx, dy, fpar, response);
}

std::int32_t FLTSYM(ResponseContext& context, std::span<float> quadrant, std::int32_t m1, std::int32_t m2, float dx, float dy,
                    const FilterVector& fpar, std::span<float> response) {
  const Table2<float> k{quadrant.data(), m1};
  if (filter_index(fpar) != 100) {
    const std::int32_t status = SYMRSP(context, m1, m2, dx, dy, fpar, response);
    if (status < 0) return status;
    CFTRSP(quadrant, m1, m2, response);
    return status;
  }
  // Smoothing: a cone falling to zero at the operator's edge, normalised to a total weight of 1.
  for (std::int64_t j = 1; j <= m2; ++j)
    for (std::int64_t i = 1; i <= m1; ++i) {
      const float a = static_cast<float>(j - 1) / static_cast<float>(m2);
      const float b = static_cast<float>(i - 1) / static_cast<float>(m1);
      k(i, j) = std::max(0.0f, 1.0f - std::sqrt(a * a + b * b));
    }
  float axis_x = 0, axis_y = 0, inner = 0;
  for (std::int64_t i = 2; i <= m1; ++i) axis_x += k(i, 1);
  for (std::int64_t j = 2; j <= m2; ++j) axis_y += k(1, j);
  for (std::int64_t j = 2; j <= m2; ++j)
    for (std::int64_t i = 2; i <= m1; ++i) inner += k(i, j);
  const float weight = k(1, 1) + 2.0f * axis_x + 2.0f * axis_y + 4.0f * inner;
  for (float& v : quadrant.first(static_cast<std::size_t>(m1) * m2)) v /= weight;
  if (fpar(2) == 1.0f) {  // high-pass: the identity minus the low-pass
    for (float& v : quadrant.first(static_cast<std::size_t>(m1) * m2)) v = -v;
    k(1, 1) += 1.0f;
  }
  return 0;
}

std::int32_t SYMRSP(ResponseContext& context, std::int32_t m1, std::int32_t m2, float /*dx*/, float /*dy*/, const FilterVector& fpar,
                    std::span<float> response) {
  const Table2<float> r{response.data(), m1};
  const std::int64_t big_m1 = 2 * m1 - 1, big_m2 = 2 * m2 - 1;
  for (std::int64_t j = 1; j <= m2; ++j)
    for (std::int64_t i = 1; i <= m1; ++i) r(i, j) = 1.0f;
  const std::int32_t index = filter_index(fpar);
  set_response_context(context, index, fpar, ResponseRoad::space);
  if (index < 100 || index > 199) return kSymmetricOutOfRange;
  float (*response_of)(const ResponseContext&, float, float) = nullptr;
  switch (index) {
    case 101:
    case 114: response_of = GPROL; break;
    case 102:
    case 106:
    case 107:
    case 109:
    case 110: response_of = GDERI; break;
    case 103: response_of = AMINV; break;
    case 104: response_of = GINV; break;
    case 105: response_of = RESTE; break;
    case 111: response_of = GVERT; break;
    default: return kNoSpaceResponse;
  }
  for (std::int64_t j = 1; j <= m2; ++j)
    for (std::int64_t i = 1; i <= m1; ++i) {
      const float fx = static_cast<float>(i - 1) / static_cast<float>(big_m1);
      const float fy = static_cast<float>(j - 1) / static_cast<float>(big_m2);
      r(i, j) *= response_of(context, fx, fy);
    }
  return 0;
}

void CFTRSP(std::span<float> quadrant, std::int32_t m1, std::int32_t m2, std::span<const float> response) {
  const Table2<float> k{quadrant.data(), m1};
  const Table2<const float> r{response.data(), m1};
  const std::int64_t big_m1 = 2 * m1 - 1, big_m2 = 2 * m2 - 1;
  std::vector<float> cx(static_cast<std::size_t>(big_m1)), cy(static_cast<std::size_t>(big_m2));
  for (std::int64_t t = 1; t <= big_m1; ++t)
    cx[t - 1] = std::cos(kTwoPi * static_cast<float>(t - 1) / static_cast<float>(big_m1));
  for (std::int64_t t = 1; t <= big_m2; ++t)
    cy[t - 1] = std::cos(kTwoPi * static_cast<float>(t - 1) / static_cast<float>(big_m2));
  // The cosine of lattice point k at coefficient i: table entry ((k-1)(i-1) mod M) + 1.
  auto cosx = [&](std::int64_t kk, std::int64_t i) { return cx[((kk - 1) * (i - 1)) % big_m1]; };
  auto cosy = [&](std::int64_t ll, std::int64_t j) { return cy[((ll - 1) * (j - 1)) % big_m2]; };
  const float scale = static_cast<float>(big_m1 * big_m2);
  for (std::int64_t j = 1; j <= m2; ++j)
    for (std::int64_t i = 1; i <= m1; ++i) {
      float s1 = 0, s2 = 0;
      for (std::int64_t kk = 2; kk <= m1; ++kk) s1 += cosx(kk, i) * r(kk, 1);
      for (std::int64_t ll = 2; ll <= m2; ++ll) s1 += cosy(ll, j) * r(1, ll);
      for (std::int64_t ll = 2; ll <= m2; ++ll)
        for (std::int64_t kk = 2; kk <= m1; ++kk) s2 += cosy(ll, j) * cosx(kk, i) * r(kk, ll);
      k(i, j) = (r(1, 1) + 2.0f * s1 + 4.0f * s2) / scale;
    }
}

namespace {

// How much finer than the operator the response is sampled: at least five times and on at least
// 255 points (the aliasing of the lattice transform falls as the square of the lattice side), three
// times above 101 nodes (the design costs about p·(L·p)² operations). Odd, so that L·p stays odd.
std::int32_t fine_factor(std::int32_t side) {
  if (side > 101) return 3;
  std::int32_t factor = std::max<std::int32_t>(kFineLattice, (255 + side - 1) / side);
  return factor % 2 == 0 ? factor + 1 : factor;
}

// True when the response of the asymmetric index is a polynomial in (fx, fy): a horizontal
// derivative (204) or the cross derivative d2/dxdy (208) of a positive whole order.
bool polynomial_response(std::int32_t index, const FilterVector& fpar) {
  if (index != 204 && index != 208) return false;
  const float order = fpar(3);
  return order >= 1.0f && order <= 64.0f && order == std::round(order);
}

// Moments of an operator up to the second order: M0 = Σ K, M1 = Σ (a, b)·K, M2 = Σ (a², a·b, b²)·K
// (x offset a, y offset b). On f(x, y) the operator gives M0·f + M1·∇f + (M2xx·fxx + 2·M2xy·fxy +
// M2yy·fyy)/2 + ..., so these are its values on the polynomials of degree two.
struct Moments {
  double m0 = 0, mx = 0, my = 0, mxx = 0, mxy = 0, myy = 0;
};

Moments moments_of(const Table2<float>& k, std::int64_t p, std::int64_t q) {
  Moments m;
  const std::int64_t hx = (p - 1) / 2, hy = (q - 1) / 2;
  for (std::int64_t j = 1; j <= q; ++j)
    for (std::int64_t i = 1; i <= p; ++i) {
      const double a = static_cast<double>(i - 1 - hx), b = static_cast<double>(j - 1 - hy), v = k(i, j);
      m.m0 += v;
      m.mx += a * v;
      m.my += b * v;
      m.mxx += a * a * v;
      m.mxy += a * b * v;
      m.myy += b * b * v;
    }
  return m;
}

// The moments of a polynomial response: for 204 the derivative of order p along (SANG, CANG) of
// the plane or quadric, for 208 the cross derivative of order p.
Moments polynomial_moments(std::int32_t index, std::int32_t order, const ResponseContext& c) {
  Moments m;
  const double s = c.sang, co = c.cang;
  if (index == 204 && order == 1) {
    m.mx = s;
    m.my = co;
  } else if (index == 204 && order == 2) {
    m.mxx = 2 * s * s;
    m.mxy = 2 * s * co;
    m.myy = 2 * co * co;
  } else if (index == 208 && order == 1) {
    m.mxy = 1;
  }
  return m;
}

// Adds compact stencils at the centre of the operator (side ≥ 3) that bring its moments to `want`:
// the centre for M0, central differences for M1, second differences for M2xx, M2yy and a 2 × 2
// cross for M2xy; each stencil moves one moment and leaves the others as they are.
void match_moments(const Table2<float>& k, std::int64_t p, std::int64_t q, const Moments& want) {
  const Moments have = moments_of(k, p, q);
  const std::int64_t ci = (p + 1) / 2, cj = (q + 1) / 2;
  auto add = [&](std::int64_t di, std::int64_t dj, double v) { k(ci + di, cj + dj) = static_cast<float>(k(ci + di, cj + dj) + v); };
  const double d0 = want.m0 - have.m0, dx = want.mx - have.mx, dy = want.my - have.my;
  const double dxx = want.mxx - have.mxx, dxy = want.mxy - have.mxy, dyy = want.myy - have.myy;
  add(0, 0, d0 - dxx - dyy);
  add(1, 0, dx / 2 + dxx / 2);
  add(-1, 0, -dx / 2 + dxx / 2);
  add(0, 1, dy / 2 + dyy / 2);
  add(0, -1, -dy / 2 + dyy / 2);
  add(1, 1, dxy / 4);
  add(-1, -1, dxy / 4);
  add(1, -1, -dxy / 4);
  add(-1, 1, -dxy / 4);
}

// Raised-cosine roll-off of the response from 0.3 cycles per interval to zero at 0.5 (radially).
double edge_rolloff(double fx, double fy) {
  constexpr double kPass = 0.3, kStop = 0.5, kPiDouble = 3.141592653589793;
  const double f = std::sqrt(fx * fx + fy * fy);
  if (f <= kPass) return 1.0;
  if (f >= kStop) return 0.0;
  return 0.5 * (1.0 + std::cos(kPiDouble * (f - kPass) / (kStop - kPass)));
}

// Taper weight of offset a of an operator of half-width h: Hann over the half-width, or a cosine
// over its outer fifth only (Tukey).
double taper_weight(std::int64_t a, std::int64_t h, bool hann) {
  constexpr double kPiDouble = 3.141592653589793, kTail = 0.2;
  const double r = std::fabs(static_cast<double>(a)) / static_cast<double>(h + 1);
  if (hann) return 0.5 * (1.0 + std::cos(kPiDouble * r));
  if (r <= 1.0 - kTail) return 1.0;
  return 0.5 * (1.0 + std::cos(kPiDouble * (r - (1.0 - kTail)) / kTail));
}


// True for the responses that depend on the direction of the wavenumber alone, or fall as 1/|k|
// (201-203, 209, 210): their kernels fall as 1/r² or 1/r, so a window cuts off part of them.
bool direction_response(std::int32_t index) { return (index >= 201 && index <= 203) || index == 209 || index == 210; }

// Largest operator (p·q coefficients) designed by the weighted fit: the normal equations cost
// about (p·q)³/6 operations (0.5 s at 41 × 41); wider operators keep the truncated design.
constexpr std::int64_t kLargestFittedOperator = 41 * 41;

// Weight of the fit over the lx × ly lattice: the power spectrum of the field of sources at depth
// h = (min(p, q) − 1)/10 grid intervals (the depth for which the window spans ten depths),
// (k·h)²·e^{2−2k·h} with k = 2π·|f| (1 at its peak k = 1/h), plus a floor of 1 % that keeps the
// fit bounded at the wavenumbers the sources do not reach.
std::vector<double> signal_weight(std::int32_t lx, std::int32_t ly, std::int32_t p, std::int32_t q) {
  constexpr double kTwoPiDouble = 6.283185307179586, kFloor = 0.01;
  const double h = static_cast<double>(std::min(p, q) - 1) / 10.0;
  std::vector<double> w(static_cast<std::size_t>(lx) * ly);
  for (std::int64_t j = 1; j <= ly; ++j)
    for (std::int64_t i = 1; i <= lx; ++i) {
      const double fx = static_cast<double>(i - (lx + 1) / 2) / lx, fy = static_cast<double>(j - (ly + 1) / 2) / ly;
      const double kh = kTwoPiDouble * std::sqrt(fx * fx + fy * fy) * h;
      w[static_cast<std::size_t>((j - 1) * lx + (i - 1))] = kh * kh * std::exp(2.0 - 2.0 * kh) + kFloor;
    }
  return w;
}

// Weighted least-squares fit of a p × q operator to the response R on the lx × ly lattice:
// minimises Σ_u W(u)·|Σ_a K(a)·e^{+iθ(u,a)} − R(u)|², θ(u,a) = 2π(u·a/lx + v·b/ly), over the real
// coefficients K. Normal equations Σ_a' C(a − a')·K(a') = Re Σ_u W·R·e^{−iθ(u,a)}, with C the
// transform of W at the lags; solved by Cholesky in double.
bool fit_operator(std::span<float> kernel, std::int32_t p, std::int32_t q, std::int32_t lx, std::int32_t ly,
                  std::span<const float> real, std::span<const float> imaginary, std::span<const double> weight) {
  constexpr double kTwoPiDouble = 6.283185307179586;
  const std::int64_t hx = (p - 1) / 2, hy = (q - 1) / 2, ux = (lx - 1) / 2, uy = (ly - 1) / 2;
  const std::int64_t lagx = p - 1, lagy = q - 1, wx = 2 * lagx + 1, wy = 2 * lagy + 1;
  auto angle = [](std::int64_t u, std::int64_t a, std::int64_t l) { return kTwoPiDouble * static_cast<double>(((u * a) % l + l) % l) / l; };
  // Lag table C(dx, dy) = Σ W·cos(θ) (W is even in u and in v), separably: first along x.
  std::vector<double> ax(static_cast<std::size_t>(wx) * ly, 0.0);
  for (std::int64_t l = 0; l < ly; ++l)
    for (std::int64_t d = -lagx; d <= lagx; ++d) {
      double s = 0;
      for (std::int64_t kk = 0; kk < lx; ++kk) s += weight[static_cast<std::size_t>(l * lx + kk)] * std::cos(angle(kk - ux, d, lx));
      ax[static_cast<std::size_t>(l * wx + (d + lagx))] = s;
    }
  std::vector<double> lag(static_cast<std::size_t>(wx) * wy, 0.0);
  for (std::int64_t e = -lagy; e <= lagy; ++e)
    for (std::int64_t d = -lagx; d <= lagx; ++d) {
      double s = 0;
      for (std::int64_t l = 0; l < ly; ++l) s += ax[static_cast<std::size_t>(l * wx + (d + lagx))] * std::cos(angle(l - uy, e, ly));
      lag[static_cast<std::size_t>((e + lagy) * wx + (d + lagx))] = s;
    }
  // Right-hand side: Re Σ W·R·e^{−iθ(u,a)} at the operator's offsets.
  const std::int64_t n = static_cast<std::int64_t>(p) * q;
  std::vector<double> br(static_cast<std::size_t>(p) * ly), bi(static_cast<std::size_t>(p) * ly), rhs(static_cast<std::size_t>(n));
  for (std::int64_t l = 0; l < ly; ++l)
    for (std::int64_t i = 0; i < p; ++i) {
      double sr = 0, si = 0;
      for (std::int64_t kk = 0; kk < lx; ++kk) {
        const std::size_t at = static_cast<std::size_t>(l * lx + kk);
        const double t = angle(kk - ux, i - hx, lx), w = weight[at], c = std::cos(t), s = std::sin(t);
        sr += w * (real[at] * c + imaginary[at] * s);
        si += w * (imaginary[at] * c - real[at] * s);
      }
      br[static_cast<std::size_t>(l * p + i)] = sr;
      bi[static_cast<std::size_t>(l * p + i)] = si;
    }
  for (std::int64_t j = 0; j < q; ++j)
    for (std::int64_t i = 0; i < p; ++i) {
      double s = 0;
      for (std::int64_t l = 0; l < ly; ++l) {
        const double t = angle(l - uy, j - hy, ly);
        s += br[static_cast<std::size_t>(l * p + i)] * std::cos(t) + bi[static_cast<std::size_t>(l * p + i)] * std::sin(t);
      }
      rhs[static_cast<std::size_t>(j * p + i)] = s;
    }
  // The normal matrix (lower triangle used), factorised in place: A = L·Lᵀ.
  std::vector<double> a(static_cast<std::size_t>(n * n));
  for (std::int64_t r = 0; r < n; ++r)
    for (std::int64_t c = 0; c <= r; ++c) {
      const std::int64_t d = (r % p) - (c % p), e = (r / p) - (c / p);
      a[static_cast<std::size_t>(r * n + c)] = lag[static_cast<std::size_t>((e + lagy) * wx + (d + lagx))];
    }
  for (std::int64_t c = 0; c < n; ++c) {
    double* rc = &a[static_cast<std::size_t>(c * n)];
    double diag = rc[c];
    for (std::int64_t k = 0; k < c; ++k) diag -= rc[k] * rc[k];
    if (!(diag > 0)) return false;
    const double root = std::sqrt(diag);
    rc[c] = root;
    for (std::int64_t r = c + 1; r < n; ++r) {
      double* rr = &a[static_cast<std::size_t>(r * n)];
      double s = rr[c];
      for (std::int64_t k = 0; k < c; ++k) s -= rr[k] * rc[k];
      rr[c] = s / root;
    }
  }
  for (std::int64_t r = 0; r < n; ++r) {  // L·y = b
    double s = rhs[static_cast<std::size_t>(r)];
    for (std::int64_t k = 0; k < r; ++k) s -= a[static_cast<std::size_t>(r * n + k)] * rhs[static_cast<std::size_t>(k)];
    rhs[static_cast<std::size_t>(r)] = s / a[static_cast<std::size_t>(r * n + r)];
  }
  for (std::int64_t r = n - 1; r >= 0; --r) {  // Lᵀ·x = y
    double s = rhs[static_cast<std::size_t>(r)];
    for (std::int64_t k = r + 1; k < n; ++k) s -= a[static_cast<std::size_t>(k * n + r)] * rhs[static_cast<std::size_t>(k)];
    rhs[static_cast<std::size_t>(r)] = s / a[static_cast<std::size_t>(r * n + r)];
  }
  for (std::int64_t k = 0; k < n; ++k) kernel[static_cast<std::size_t>(k)] = static_cast<float>(rhs[static_cast<std::size_t>(k)]);
  return true;
}

}  // namespace

std::int32_t FLTASY(ResponseContext& context, std::span<float> kernel, std::int32_t p, std::int32_t q, const FilterVector& fpar,
                    io::LogFile* log) {
  const std::int32_t lx = fine_factor(p) * p, ly = fine_factor(q) * q;
  std::vector<float> real(static_cast<std::size_t>(lx) * ly), imaginary(static_cast<std::size_t>(lx) * ly);
  const std::int32_t status = ASYRSP(context, lx, ly, fpar, real, imaginary);
  const std::int32_t index = filter_index(fpar);
  const bool hann = status == 0 && polynomial_response(index, fpar);
  // Responses of the direction only are fitted to their samples as they are, up to the lattice edge.
  const bool fit = status == 0 && direction_response(index) && static_cast<std::int64_t>(p) * q <= kLargestFittedOperator;
  if (status == 0 && !hann && !direction_response(index)) {
    for (std::int64_t j = 1; j <= ly; ++j)
      for (std::int64_t i = 1; i <= lx; ++i) {
        const double w = edge_rolloff(static_cast<double>(i - (lx + 1) / 2) / lx, static_cast<double>(j - (ly + 1) / 2) / ly);
        const std::size_t at = static_cast<std::size_t>((j - 1) * lx + (i - 1));
        real[at] = static_cast<float>(real[at] * w);
        imaginary[at] = static_cast<float>(imaginary[at] * w);
      }
  }
  const bool fitted = fit && fit_operator(kernel, p, q, lx, ly, real, imaginary, signal_weight(lx, ly, p, q));
  if (!fitted) DFTRSP(kernel, p, q, lx, ly, real, imaginary);
  const Table2<float> k{kernel.data(), p};
  if (status == 0 && !fitted) {  // without a response the operator stays the identity
    const std::int64_t hx = (p - 1) / 2, hy = (q - 1) / 2;
    for (std::int64_t j = 1; j <= q; ++j)
      for (std::int64_t i = 1; i <= p; ++i)
        k(i, j) = static_cast<float>(k(i, j) * taper_weight(i - 1 - hx, hx, hann) * taper_weight(j - 1 - hy, hy, hann));
  }
  if (hann && p >= 3 && q >= 3)
    match_moments(k, p, q, polynomial_moments(index, static_cast<std::int32_t>(fpar(3)), context));
  if (log != nullptr) {
    log->write(io::LogLine(22).put(1, "Filter coefficients:").bytes());
    for (std::int64_t j = q; j >= 1; --j) {
      io::LogLine line(static_cast<std::size_t>(10 * p + 2));
      for (std::int64_t i = 1; i <= p; ++i)
        line.put(static_cast<std::size_t>(10 * (i - 1) + 1), io::real_field(k(i, j), 10, 4));
      log->write(line);
    }
    log->write(std::string("\r\n"));
  }
  return status;
}

std::int32_t ASYRSP(ResponseContext& c, std::int32_t lx, std::int32_t ly, const FilterVector& fpar, std::span<float> real,
                    std::span<float> imaginary) {
  const Table2<float> re{real.data(), lx}, im{imaginary.data(), lx};
  for (std::int64_t j = 1; j <= ly; ++j)
    for (std::int64_t i = 1; i <= lx; ++i) {
      re(i, j) = 1.0f;
      im(i, j) = 0.0f;
    }
  const std::int32_t index = filter_index(fpar);
  set_response_context(c, index, fpar, ResponseRoad::space);
  const bool known = (index >= 201 && index <= 204) || (index >= 206 && index <= 210);
  if (!known) return kNoAsymmetricResponse;
  const std::int64_t cx = (lx + 1) / 2, cy = (ly + 1) / 2;
  for (std::int64_t j = 1; j <= ly; ++j)
    for (std::int64_t i = 1; i <= lx; ++i) {
      const float fx = static_cast<float>(i - cx) / static_cast<float>(lx);
      const float fy = static_cast<float>(j - cy) / static_cast<float>(ly);
      std::complex<float> h;
      switch (index) {
        case 201: h = RPOLE(c, fx, fy); break;
        case 202: h = REQUA(c, fx, fy); break;
        case 203: h = INTGR(c, fx, fy); break;
        case 204: h = HDERV(c, fx, fy); break;
        case 206:
        case 207: h = HDERV(c, fx, fy) * GDERI(c, fx, fy); break;
        case 209:
        case 210: h = HDERV(c, fx, fy) * GVERT(c, fx, fy); break;
        default: {  // 208: d/dx times d/dy; the context keeps (CANG, SANG) = (1, 0)
          c.cang = 0.0f;
          c.sang = 1.0f;
          const std::complex<float> first = HDERV(c, fx, fy);
          c.cang = 1.0f;
          c.sang = 0.0f;
          h = first * HDERV(c, fx, fy);
        }
      }
      re(i, j) = h.real();
      im(i, j) = h.imag();
    }
  return 0;
}

void DFTRSP(std::span<float> kernel, std::int32_t p, std::int32_t q, std::int32_t lx, std::int32_t ly,
            std::span<const float> real, std::span<const float> imaginary) {
  const Table2<const float> re{real.data(), lx}, im{imaginary.data(), lx};
  const Table2<float> k{kernel.data(), p};
  constexpr double kTwoPiDouble = 6.283185307179586;
  std::vector<double> sx(static_cast<std::size_t>(lx)), cx(static_cast<std::size_t>(lx));
  std::vector<double> sy(static_cast<std::size_t>(ly)), cy(static_cast<std::size_t>(ly));
  for (std::int64_t t = 0; t < lx; ++t) {
    sx[t] = std::sin(kTwoPiDouble * static_cast<double>(t) / lx);
    cx[t] = std::cos(kTwoPiDouble * static_cast<double>(t) / lx);
  }
  for (std::int64_t t = 0; t < ly; ++t) {
    sy[t] = std::sin(kTwoPiDouble * static_cast<double>(t) / ly);
    cy[t] = std::cos(kTwoPiDouble * static_cast<double>(t) / ly);
  }
  const std::int64_t hx = (p - 1) / 2, hy = (q - 1) / 2, ux = (lx - 1) / 2, uy = (ly - 1) / 2;
  // Table entry of the angle 2π·u·a/L for a wavenumber index u and an offset a of either sign.
  auto entry = [](std::int64_t u, std::int64_t a, std::int64_t l) { return static_cast<std::size_t>(((u * a) % l + l) % l); };
  // The double sum separates: first along x for every lattice row, A(a, v) = Σ_u R(u, v)·e^{-2πi·u·a/lx}.
  std::vector<double> ar(static_cast<std::size_t>(p) * ly), ai(static_cast<std::size_t>(p) * ly);
  for (std::int64_t l = 1; l <= ly; ++l)
    for (std::int64_t i = 1; i <= p; ++i) {
      const std::int64_t a = i - 1 - hx;
      double sr = 0, si = 0;
      for (std::int64_t kk = 1; kk <= lx; ++kk) {
        const std::size_t t = entry(kk - 1 - ux, a, lx);
        sr += re(kk, l) * cx[t] + im(kk, l) * sx[t];
        si += im(kk, l) * cx[t] - re(kk, l) * sx[t];
      }
      ar[static_cast<std::size_t>((l - 1) * p + (i - 1))] = sr;
      ai[static_cast<std::size_t>((l - 1) * p + (i - 1))] = si;
    }
  const double scale = 1.0 / (static_cast<double>(lx) * ly);
  for (std::int64_t j = 1; j <= q; ++j) {
    const std::int64_t b = j - 1 - hy;
    for (std::int64_t i = 1; i <= p; ++i) {
      double s = 0;
      for (std::int64_t l = 1; l <= ly; ++l) {
        const std::size_t t = entry(l - 1 - uy, b, ly);
        const std::size_t at = static_cast<std::size_t>((l - 1) * p + (i - 1));
        s += ar[at] * cy[t] + ai[at] * sy[t];
      }
      k(i, j) = static_cast<float>(scale * s);
    }
  }
}

void symm_row(std::int32_t index, std::span<const float> quadrant, std::int32_t m1_, std::int32_t m2_, float dx, float dy,
              const RowSpan& window_row, std::int64_t r, float* s) {
  const std::int64_t m1 = m1_, m2 = m2_, nxe = window_row.nxe;
  const Table2<const float> k{quadrant.data(), m1};
  const float root_area = std::sqrt(dx * dy);
  const std::int64_t first = m1, last = nxe - m1 + 1;  // output columns
  // The sums run term by term across the row: each node adds its terms in the order
  //   K(1,1)·w(x, m2), the K(i,1) pairs, the K(1,j) pairs, then the K(i,j) quadruples (j outer).
  // s[x] lives in s[x-1]; c, up, down are the rows r, r+j-1, r-j+1.
  const float* c = window_row(r);
  for (std::int64_t x = first; x <= last; ++x) s[x - 1] = k(1, 1) * c[x - 1];
  for (std::int64_t i = 2; i <= m1; ++i) {
    const float kk = k(i, 1);
    for (std::int64_t x = first; x <= last; ++x) s[x - 1] += kk * (c[x + i - 2] + c[x - i]);
  }
  for (std::int64_t j = 2; j <= m2; ++j) {
    const float kk = k(1, j);
    const float* up = window_row(r + j - 1);
    const float* down = window_row(r - j + 1);
    for (std::int64_t x = first; x <= last; ++x) s[x - 1] += kk * (up[x - 1] + down[x - 1]);
  }
  for (std::int64_t j = 2; j <= m2; ++j) {
    const float* up = window_row(r + j - 1);
    const float* down = window_row(r - j + 1);
    for (std::int64_t i = 2; i <= m1; ++i) {
      const float kk = k(i, j);
      for (std::int64_t x = first; x <= last; ++x)
        s[x - 1] += kk * (up[x + i - 2] + up[x - i] + down[x - i] + down[x + i - 2]);
    }
  }
  if (index == 102) {
    for (std::int64_t x = first; x <= last; ++x) s[x - 1] = s[x - 1] / root_area;
  } else if (index == 106 || index == 109 || index == 110) {
    const float* below = window_row(r - 1);
    const float* above = window_row(r + 1);
    for (std::int64_t x = first; x <= last; ++x) {
      // Rows r-1, r, r+1 of the file.
      float gx = 0, gy = 0;
      gx += below[x] - below[x - 2];
      gx += c[x] - c[x - 2];
      gx += above[x] - above[x - 2];
      for (std::int64_t a = x - 1; a <= x + 1; ++a) gy += above[a - 1] - below[a - 1];
      gx = gx / dx / 6.0f;
      gy = gy / dy / 6.0f;
      const float vertical = s[x - 1] / root_area;
      const float total = std::sqrt(vertical * vertical + gx * gx + gy * gy);
      const float horizontal = std::sqrt(gx * gx + gy * gy);
      float value = total;
      if (index == 110) value = horizontal;
      if (index == 109) value = total <= 0.0f ? 0.0f : std::asin(std::min(horizontal / total, 0.99999f)) * 57.2957687f;
      s[x - 1] = value;
    }
  }
}

void asymm_row(std::span<const float> kernel, std::int32_t p, std::int32_t q, const RowSpan& window_row, std::int64_t r,
               float* out, double* sum) {
  const std::int64_t hx = (p - 1) / 2, hy = (q - 1) / 2, nxe = window_row.nxe;
  const Table2<const float> k{kernel.data(), p};
  const std::int64_t first = hx + 1, last = nxe - hx;
  double* values = sum + nxe;  // the input row in double precision
  std::fill_n(sum, nxe, 0.0);
  // Term by term for every node (b outer, a inner): the coefficient's x offset is applied with its
  // sign, its y offset with the opposite sign. Eight nodes at a time keep their sums in registers
  // through a coefficient row.
  constexpr std::int64_t kBlock = 8;
  for (std::int64_t b = -hy; b <= hy; ++b) {
    const float* row = window_row(r - b);
    for (std::int64_t x = 0; x < nxe; ++x) values[x] = static_cast<double>(row[x]);
    const float* kb = &k(1, hy + 1 + b);  // K(hx+1+a, hy+1+b) at kb[hx + a]
    std::int64_t x = first;
    for (; x + kBlock - 1 <= last; x += kBlock) {
      double s[kBlock];
      for (std::int64_t t = 0; t < kBlock; ++t) s[t] = sum[x - 1 + t];
      for (std::int64_t a = -hx; a <= hx; ++a) {
        const double kk = kb[hx + a];
        const double* v = values + (x + a - 1);
        for (std::int64_t t = 0; t < kBlock; ++t) s[t] += kk * v[t];
      }
      for (std::int64_t t = 0; t < kBlock; ++t) sum[x - 1 + t] = s[t];
    }
    for (; x <= last; ++x) {
      double s = sum[x - 1];
      for (std::int64_t a = -hx; a <= hx; ++a) s += static_cast<double>(kb[hx + a]) * values[x + a - 1];
      sum[x - 1] = s;
    }
  }
  for (std::int64_t x = first; x <= last; ++x) out[x - 1] = static_cast<float>(sum[x - 1]);
}

namespace {

// Grids on files of at most this many values are read whole before their rows are formed.
constexpr std::int64_t kWholeFloats = std::int64_t{1} << 24;  // 64 MiB

// The array a whole input is read into: the caller's kept array when it gives one, else one of the
// call's own.
class InputArray {
 public:
  InputArray(std::size_t floats, KeptArray* kept) {
    if (kept) {
      data_ = kept->at_least(floats).data();
    } else {
      own_ = large_array(floats);
      data_ = own_.get();
    }
  }
  float* data() const { return data_; }

 private:
  LargeArray own_;
  float* data_ = nullptr;
};

// Slices of the input rows lo .. lo+n-1 read into `to` on demand, each by the first item that asks
// for it; the others that need it wait until it is in.
class SlicedInput {
 public:
  SlicedInput(const GridFile& input, std::int64_t lo, std::int64_t n, std::int64_t slice_rows, float* to)
      : input_(input), lo_(lo), hi_(lo + n - 1), rows_(slice_rows), to_(to),
        count_((n + slice_rows - 1) / slice_rows), state_(std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(count_))) {
    for (std::int64_t s = 0; s < count_; ++s) state_[s] = kNotRead;
  }
  std::int64_t count() const { return count_; }
  // True once slice s is in (read here when nobody has started it), false when it could not be read.
  bool fetch(std::int64_t s) {
    int expected = kNotRead;
    if (state_[s].compare_exchange_strong(expected, kReading)) {
      const std::int64_t a = lo_ + s * rows_, b = std::min(hi_, a + rows_ - 1);
      const bool ok = input_.read_rows(a, b - a + 1, to_ + (a - lo_) * input_.nxe);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        state_[s] = ok ? kIn : kFailed;
      }
      arrived_.notify_all();
      return ok;
    }
    if (expected == kReading) {
      std::unique_lock<std::mutex> lock(mutex_);
      arrived_.wait(lock, [&] { return state_[s].load() != kReading; });
    }
    return state_[s].load() == kIn;
  }
  // True once the rows a .. b are in.
  bool fetch_rows(std::int64_t a, std::int64_t b) {
    bool ok = true;
    for (std::int64_t s = (a - lo_) / rows_; s <= (b - lo_) / rows_; ++s) ok = fetch(s) && ok;
    return ok;
  }

 private:
  static constexpr int kNotRead = 0, kReading = 1, kIn = 2, kFailed = 3;
  GridFile input_;
  std::int64_t lo_, hi_, rows_;
  float* to_;
  std::int64_t count_;
  std::unique_ptr<std::atomic<int>[]> state_;
  std::mutex mutex_;
  std::condition_variable arrived_;
};

// Output rows [first, last] of a convolution with a half height of `reach` rows whose input rows
// first-reach .. last+reach are all held in memory before any output row replaces one (the output may
// be the input's file): straight from the input's memory, or read from its file into a kept array in
// slices. Slices and chunks of output rows are items of one loop on the pool: the slices first (on one
// thread each chunk reads the slices it needs as it comes to them), each chunk waiting only for the
// slices of its rows and going to the output in one transfer as soon as it is formed; the chunks
// shrink towards the end so that the threads finish together. Nothing when the input file is too short
// for the rows (the banded road pads them), else whether every row was read and every chunk written.
template <typename Row>
std::optional<bool> rows_from_whole_input(const GridFile& input_grid, const GridFile& output_grid, std::int64_t reach,
                                          std::int32_t threads, std::int64_t first, std::int64_t last, float null_value,
                                          KeptArray* kept_input, Row&& row) {
  const GridFile input = direct(input_grid), output = direct(output_grid);
  const std::int64_t nxe = input.nxe, lo = first - reach, hi = last + reach, n = hi - lo + 1;
  const bool held = in_memory(input);
  if (!held && (input.file == nullptr || input.file->size() < hi * nxe * 4)) return std::nullopt;
  parallel::KeptPool kept(threads);
  parallel::Pool& pool = kept.pool();
  const std::int64_t workers = pool.threads();
  std::optional<InputArray> whole;
  std::optional<SlicedInput> slices;
  const float* rows = nullptr;
  if (held) {
    rows = input.grid->memory_row(lo);
  } else {
    whole.emplace(static_cast<std::size_t>(n * nxe), kept_input);
    rows = whole->data();
    slices.emplace(input, lo, n, std::clamp<std::int64_t>((n + 4 * workers - 1) / (4 * workers), 8, 64), whole->data());
  }
  const std::int64_t reads = slices && workers > 1 ? slices->count() : 0;
  // Chunks of up to 16 rows (the window of a chunk stays in a core's cache) and of at most a quarter
  // of each thread's share of the rows left, at least 2.
  std::vector<std::int64_t> starts;
  for (std::int64_t r = first; r <= last;) {
    starts.push_back(r);
    r += std::clamp<std::int64_t>((last - r + 1) / (4 * workers), 2, 16);
  }
  starts.push_back(last + 1);
  const RowSpan input_rows{rows, lo, nxe};
  std::atomic<bool> ok = true;
  pool.for_each_index(reads + static_cast<std::int64_t>(starts.size()) - 1, [&](std::int64_t item) {
    if (item < reads) {
      if (!slices->fetch(item)) ok = false;
      return;
    }
    const std::size_t c = static_cast<std::size_t>(item - reads);
    const std::int64_t r0 = starts[c], count = std::min(starts[c + 1], last + 1) - r0;
    if (slices && !slices->fetch_rows(r0 - reach, r0 + count - 1 + reach)) {
      ok = false;
      return;
    }
    thread_local std::vector<float> out;
    out.resize(static_cast<std::size_t>(count * nxe));
    for (std::int64_t k = 0; k < count; ++k) {
      float* o = out.data() + k * nxe;
      std::fill_n(o, nxe, null_value);
      row(r0 + k, input_rows, o);
    }
    if (!output.write_rows(r0, count, out.data())) ok = false;
  });
  return ok.load();
}

// The output rows [first, last] of a convolution: over grids in memory in one loop of chunks; from a
// grid file of at most kWholeFloats values read whole when no band size is asked for; else in bands
// through their files.
template <typename Row>
bool convolve_rows(const GridFile& input, const GridFile& output, std::int64_t reach, std::int32_t threads,
                   std::int64_t band_rows, std::int64_t first, std::int64_t last, float null_value,
                   KeptArray* kept_input, Row&& row) {
  if (first > last) return true;
  const bool inside = first - reach >= 1 && last + reach <= input.nye;
  if (in_memory(input) && in_memory(output) && inside) {
    rows_in_memory(input, output, reach, threads, band_rows, first, last, null_value, row);
    return true;
  }
  if (inside && band_rows <= 0 && input.nxe * (last - first + 1 + 2 * reach) <= kWholeFloats)
    if (const std::optional<bool> done = rows_from_whole_input(input, output, reach, threads, first, last, null_value, kept_input, row))
      return *done;
  BandedRows bands(input, output, reach, threads, band_rows);
  return bands.run(first, last, null_value, row);
}

}  // namespace

bool SYMM(std::int32_t index, std::span<const float> quadrant, std::int32_t m1, std::int32_t m2, float dx, float dy,
          float null_value, const GridFile& input, const GridFile& output, std::int32_t threads, std::int64_t band_rows,
          KeptArray* kept_input) {
  const std::int64_t nye = input.nye;
  bool ok = convolve_rows(input, output, m2 - 1, threads, band_rows, m2, nye - m2 + 1, null_value, kept_input,
                          [&](std::int64_t r, const RowSpan& rows, float* s) { symm_row(index, quadrant, m1, m2, dx, dy, rows, r, s); });
  std::vector<float> out(static_cast<std::size_t>(input.nxe), null_value);
  for (std::int64_t r = 1; r <= std::min<std::int64_t>(m2 - 1, nye); ++r) ok = write_row(output, r, out) && ok;
  for (std::int64_t r = std::max<std::int64_t>(nye - m2 + 2, 1); r <= nye; ++r) ok = write_row(output, r, out) && ok;
  return ok;
}

bool ASYMM(std::span<const float> kernel, std::int32_t p, std::int32_t q, float null_value, const GridFile& input,
           const GridFile& output, std::int32_t threads, std::int64_t band_rows, KeptArray* kept_input) {
  const std::int64_t hy = (q - 1) / 2, nxe = input.nxe, nye = input.nye;
  bool ok = convolve_rows(input, output, hy, threads, band_rows, hy + 1, nye - hy, null_value, kept_input,
                          [&](std::int64_t r, const RowSpan& rows, float* out) {
                            thread_local std::vector<double> scratch;
                            scratch.resize(static_cast<std::size_t>(2 * nxe));
                            asymm_row(kernel, p, q, rows, r, out, scratch.data());
                          });
  std::vector<float> out(static_cast<std::size_t>(nxe), null_value);
  for (std::int64_t r = 1; r <= std::min(hy, nye); ++r) ok = write_row(output, r, out) && ok;
  for (std::int64_t r = std::max<std::int64_t>(nye - hy + 1, 1); r <= nye; ++r) ok = write_row(output, r, out) && ok;
  return ok;
}

}  // namespace devarev::transform
