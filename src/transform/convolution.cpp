// Space-domain operator design and row-streaming convolution.
#include "transform/convolution.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>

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

// Ring of file rows of a headerless grid: row r lives in slot (r-1) mod count.
class RowWindow {
 public:
  RowWindow(const GridFile& grid, std::int64_t count)
      : grid_(grid), count_(count), rows_(static_cast<std::size_t>(count * grid.nxe)) {}
  // Reads file row r into its slot; a row beyond the file reads as zeros.
  void load(std::int64_t r) {
    float* row = slot(r);
    std::fill(row, row + grid_.nxe, 0.0f);
    grid_.file->read_at((r - 1) * grid_.nxe * 4, row, static_cast<std::size_t>(grid_.nxe) * 4);
  }
  const float* row(std::int64_t r) const { return &rows_[static_cast<std::size_t>(((r - 1) % count_) * grid_.nxe)]; }

 private:
  float* slot(std::int64_t r) { return &rows_[static_cast<std::size_t>(((r - 1) % count_) * grid_.nxe)]; }
  GridFile grid_;
  std::int64_t count_;
  std::vector<float> rows_;
};

bool write_row(const GridFile& out, std::int64_t r, const std::vector<float>& row) {
  return out.file->write_at((r - 1) * out.nxe * 4, row.data(), static_cast<std::size_t>(out.nxe) * 4);
}

}  // namespace

std::int32_t CLCFLT(float dx, float dy, std::int32_t p, std::int32_t q, std::vector<float>& fcoef,
                    const FilterVector& fpar, io::LogFile* log) {
  if (p < 1 || q < 1 || p > kMaxOperatorSide || q > kMaxOperatorSide) return kOperatorTooLarge;
  SpaceDesign& design = transform_state().design;
  design.m1 = (p + 1) / 2;
  design.m2 = (q + 1) / 2;
  const std::int64_t m1 = design.m1, m2 = design.m2;
  if (fpar(6) >= 200.0f) {
    fcoef.assign(static_cast<std::size_t>(p) * q, 0.0f);
    std::vector<float> real(static_cast<std::size_t>(p) * q), imaginary(static_cast<std::size_t>(p) * q);
    return FLTASY(fcoef, p, q, design.m1, design.m2, dx, dy, fpar, real, imaginary, log);
  }
  fcoef.assign(static_cast<std::size_t>(m1 * m2), 0.0f);
  std::vector<float> response(static_cast<std::size_t>(m1 * m2));
  return FLTSYM(fcoef, design.m1, design.m2, dx, dy, fpar, response);
}

std::int32_t FLTSYM(std::span<float> quadrant, std::int32_t m1, std::int32_t m2, float dx, float dy,
                    const FilterVector& fpar, std::span<float> response) {
  const Table2<float> k{quadrant.data(), m1};
  if (filter_index(fpar) != 100) {
    const std::int32_t status = SYMRSP(m1, m2, dx, dy, fpar, response);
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

std::int32_t SYMRSP(std::int32_t m1, std::int32_t m2, float /*dx*/, float /*dy*/, const FilterVector& fpar,
                    std::span<float> response) {
  const Table2<float> r{response.data(), m1};
  const std::int64_t big_m1 = 2 * m1 - 1, big_m2 = 2 * m2 - 1;
  for (std::int64_t j = 1; j <= m2; ++j)
    for (std::int64_t i = 1; i <= m1; ++i) r(i, j) = 1.0f;
  const std::int32_t index = filter_index(fpar);
  ResponseContext& context = transform_state().response;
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

std::int32_t FLTASY(std::span<float> kernel, std::int32_t p, std::int32_t q, std::int32_t m1, std::int32_t m2,
                    float /*dx*/, float /*dy*/, const FilterVector& fpar, std::span<float> real,
                    std::span<float> imaginary, io::LogFile* log) {
  const std::int32_t status = ASYRSP(p, q, m1, m2, fpar, real, imaginary);
  DFTRSP(kernel, p, q, m1, m2, real, imaginary);
  if (log != nullptr) {
    log->write(io::LogLine(22).put(1, "Filter coefficients:").bytes());
    const Table2<float> k{kernel.data(), p};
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

std::int32_t ASYRSP(std::int32_t p, std::int32_t q, std::int32_t m1, std::int32_t m2, const FilterVector& fpar,
                    std::span<float> real, std::span<float> imaginary) {
  const Table2<float> re{real.data(), p}, im{imaginary.data(), p};
  for (std::int64_t j = 1; j <= q; ++j)
    for (std::int64_t i = 1; i <= p; ++i) {
      re(i, j) = 1.0f;
      im(i, j) = 0.0f;
    }
  const std::int32_t index = filter_index(fpar);
  ResponseContext& c = transform_state().response;
  set_response_context(c, index, fpar, ResponseRoad::space);
  const bool known = (index >= 201 && index <= 204) || (index >= 206 && index <= 210);
  if (!known) return kNoAsymmetricResponse;
  for (std::int64_t j = 1; j <= q; ++j)
    for (std::int64_t i = 1; i <= p; ++i) {
      const float fx = static_cast<float>(i - m1) / static_cast<float>(p);
      const float fy = static_cast<float>(j - m2) / static_cast<float>(q);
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
      const std::complex<float> v = std::complex<float>(re(i, j), im(i, j)) * h;
      re(i, j) = v.real();
      im(i, j) = v.imag();
    }
  return 0;
}

void DFTRSP(std::span<float> kernel, std::int32_t p, std::int32_t q, std::int32_t m1, std::int32_t m2,
            std::span<const float> real, std::span<const float> imaginary) {
  const Table2<const float> re{real.data(), p}, im{imaginary.data(), p};
  const Table2<float> k{kernel.data(), p};
  constexpr double kTwoPiDouble = 6.283185307179586;
  std::vector<double> sx(static_cast<std::size_t>(p)), cx(static_cast<std::size_t>(p));
  std::vector<double> sy(static_cast<std::size_t>(q)), cy(static_cast<std::size_t>(q));
  for (std::int64_t t = 0; t < p; ++t) {
    sx[t] = std::sin(kTwoPiDouble * static_cast<double>(t) / p);
    cx[t] = std::cos(kTwoPiDouble * static_cast<double>(t) / p);
  }
  for (std::int64_t t = 0; t < q; ++t) {
    sy[t] = std::sin(kTwoPiDouble * static_cast<double>(t) / q);
    cy[t] = std::cos(kTwoPiDouble * static_cast<double>(t) / q);
  }
  // The double sum separates: Σ_l [cy·Σ_k (Re·cx + Im·sx) + sy·Σ_k (Im·cx − Re·sx)], with the table
  // entries ((m1+k-1)(m1+i-1) mod p) for x and ((m2+l-1)(m2+j-1) mod q) for y.
  std::vector<double> a(static_cast<std::size_t>(p) * q), b(static_cast<std::size_t>(p) * q);
  for (std::int64_t l = 1; l <= q; ++l)
    for (std::int64_t i = 1; i <= p; ++i) {
      double sa = 0, sb = 0;
      for (std::int64_t kk = 1; kk <= p; ++kk) {
        const std::int64_t t = ((m1 + kk - 1) * (m1 + i - 1)) % p;
        sa += re(kk, l) * cx[t] + im(kk, l) * sx[t];
        sb += im(kk, l) * cx[t] - re(kk, l) * sx[t];
      }
      a[(l - 1) * p + (i - 1)] = sa;
      b[(l - 1) * p + (i - 1)] = sb;
    }
  const double scale = 1.0 / (static_cast<double>(p) * q);
  for (std::int64_t j = 1; j <= q; ++j)
    for (std::int64_t i = 1; i <= p; ++i) {
      double s = 0;
      for (std::int64_t l = 1; l <= q; ++l) {
        const std::int64_t t = ((m2 + l - 1) * (m2 + j - 1)) % q;
        s += cy[t] * a[(l - 1) * p + (i - 1)] + sy[t] * b[(l - 1) * p + (i - 1)];
      }
      k(i, j) = static_cast<float>(scale * s);
    }
}

bool SYMM(std::int32_t index, std::span<const float> quadrant, std::int32_t m1_, std::int32_t m2_, float dx, float dy,
          float null_value, const GridFile& input, const GridFile& output) {
  const std::int64_t m1 = m1_, m2 = m2_, nxe = input.nxe, nye = input.nye, height = 2 * m2 - 1;
  const Table2<const float> k{quadrant.data(), m1};
  RowWindow window(input, height);
  std::vector<float> out(static_cast<std::size_t>(nxe), null_value);
  const float root_area = std::sqrt(dx * dy);
  const std::int64_t first = m1, last = nxe - m1 + 1;  // output columns
  bool ok = true;
  for (std::int64_t r = 1; r <= std::min(height - 1, nye); ++r) window.load(r);
  for (std::int64_t r = m2; r <= nye - m2 + 1; ++r) {
    window.load(r + m2 - 1);
    // The sums run term by term across the row: each node adds its terms in the order
    //   K(1,1)·w(x, m2), the K(i,1) pairs, the K(1,j) pairs, then the K(i,j) quadruples (j outer).
    // s[x] lives in out[x-1]; c, up, down are 0-based rows (window rows m2, m2+j-1, m2-j+1).
    float* s = out.data();
    const float* c = window.row(r);
    for (std::int64_t x = first; x <= last; ++x) s[x - 1] = k(1, 1) * c[x - 1];
    for (std::int64_t i = 2; i <= m1; ++i) {
      const float kk = k(i, 1);
      for (std::int64_t x = first; x <= last; ++x) s[x - 1] += kk * (c[x + i - 2] + c[x - i]);
    }
    for (std::int64_t j = 2; j <= m2; ++j) {
      const float kk = k(1, j);
      const float* up = window.row(r + j - 1);
      const float* down = window.row(r - j + 1);
      for (std::int64_t x = first; x <= last; ++x) s[x - 1] += kk * (up[x - 1] + down[x - 1]);
    }
    for (std::int64_t j = 2; j <= m2; ++j) {
      const float* up = window.row(r + j - 1);
      const float* down = window.row(r - j + 1);
      for (std::int64_t i = 2; i <= m1; ++i) {
        const float kk = k(i, j);
        for (std::int64_t x = first; x <= last; ++x)
          s[x - 1] += kk * (up[x + i - 2] + up[x - i] + down[x - i] + down[x + i - 2]);
      }
    }
    if (index == 102) {
      for (std::int64_t x = first; x <= last; ++x) s[x - 1] = s[x - 1] / root_area;
    } else if (index == 106 || index == 109 || index == 110) {
      const float* below = window.row(r - 1);
      const float* above = window.row(r + 1);
      for (std::int64_t x = first; x <= last; ++x) {
        // Window rows m2-1, m2, m2+1 are file rows r-1, r, r+1.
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
    ok = write_row(output, r, out) && ok;
  }
  std::fill(out.begin(), out.end(), null_value);
  for (std::int64_t r = 1; r <= std::min(m2 - 1, nye); ++r) ok = write_row(output, r, out) && ok;
  for (std::int64_t r = std::max<std::int64_t>(nye - m2 + 2, 1); r <= nye; ++r) ok = write_row(output, r, out) && ok;
  return ok;
}

bool ASYMM(std::span<const float> kernel, std::int32_t p, std::int32_t q, float null_value, const GridFile& input,
           const GridFile& output) {
  const std::int64_t hx = (p - 1) / 2, hy = (q - 1) / 2, nxe = input.nxe, nye = input.nye;
  const Table2<const float> k{kernel.data(), p};
  RowWindow window(input, q);
  std::vector<float> out(static_cast<std::size_t>(nxe), null_value);
  std::vector<double> sum(static_cast<std::size_t>(nxe), 0.0);
  const std::int64_t first = hx + 1, last = nxe - hx;
  bool ok = true;
  for (std::int64_t r = 1; r <= std::min<std::int64_t>(q - 1, nye); ++r) window.load(r);
  for (std::int64_t r = hy + 1; r <= nye - hy; ++r) {
    window.load(r + hy);
    for (std::int64_t x = first; x <= last; ++x) sum[x - 1] = 0.0;
    // Term by term across the row (b outer, a inner for every node): the coefficient's x offset is
    // applied with its sign, its y offset with the opposite sign.
    for (std::int64_t b = -hy; b <= hy; ++b) {
      const float* row = window.row(r - b);
      for (std::int64_t a = -hx; a <= hx; ++a) {
        const double kk = k(hx + 1 + a, hy + 1 + b);
        for (std::int64_t x = first; x <= last; ++x) sum[x - 1] += kk * static_cast<double>(row[x + a - 1]);
      }
    }
    for (std::int64_t x = first; x <= last; ++x) out[x - 1] = static_cast<float>(sum[x - 1]);
    ok = write_row(output, r, out) && ok;
  }
  std::fill(out.begin(), out.end(), null_value);
  for (std::int64_t r = 1; r <= std::min(hy, nye); ++r) ok = write_row(output, r, out) && ok;
  for (std::int64_t r = std::max<std::int64_t>(nye - hy + 1, 1); r <= nye; ++r) ok = write_row(output, r, out) && ok;
  return ok;
}

}  // namespace devarev::transform
