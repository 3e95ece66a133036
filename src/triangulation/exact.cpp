// Exact signs of the geometric determinants of the triangulation, for the cases that the floating-point
// tests cannot decide.
//
// Every finite float32 value is an integer multiple of a power of two, ±m·2^e with m < 2^24. Scaled by
// 2^-emin, where emin is the smallest such exponent among the coordinates of one test, all coordinates
// become integers below 2^277, and a determinant of degree d in them becomes an integer polynomial that
// is evaluated here in multi-word integer arithmetic with no rounding at all. The scale is a positive
// factor, so the sign is the sign of the determinant of the original coordinates.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "triangulation/mesh_internal.h"

namespace devarev::triangulation::exact {

namespace {

// A signed integer held as a magnitude in 32-bit words, least significant first. The capacity covers
// the largest value formed here: a degree-4 polynomial in differences of integers below 2^277 with at
// most two terms per sum, below 2^1117, i.e. 35 words (multiplication needs one word more before
// trimming, addition one more again).
class Wide {
 public:
  static constexpr int kWords = 40;

  Wide() = default;
  // Copies only the words in use.
  Wide(const Wide& other) : size_(other.size_), negative_(other.negative_) {
    std::copy_n(other.word_.begin(), size_, word_.begin());
  }
  Wide& operator=(const Wide& other) {
    size_ = other.size_;
    negative_ = other.negative_;
    std::copy_n(other.word_.begin(), size_, word_.begin());
    return *this;
  }

  // ±m·2^shift, 0 ≤ shift < 2^9.
  static Wide scaled(std::uint32_t m, int shift, bool negative) {
    Wide w;
    if (m == 0) return w;
    const int q = shift / 32, r = shift % 32;
    if (q + 2 > kWords) throw std::length_error("exact predicate: value out of range");
    for (int i = 0; i < q; ++i) w.word_[static_cast<std::size_t>(i)] = 0;
    const std::uint64_t v = static_cast<std::uint64_t>(m) << r;
    w.word_[static_cast<std::size_t>(q)] = static_cast<std::uint32_t>(v);
    w.word_[static_cast<std::size_t>(q) + 1] = static_cast<std::uint32_t>(v >> 32);
    w.size_ = q + 2;
    w.trim();
    w.negative_ = negative;
    return w;
  }

  int sign() const { return size_ == 0 ? 0 : (negative_ ? -1 : 1); }

  friend Wide operator-(const Wide& a) {
    Wide r = a;
    if (r.size_ != 0) r.negative_ = !r.negative_;
    return r;
  }

  friend Wide operator+(const Wide& a, const Wide& b) {
    if (a.negative_ == b.negative_) {
      Wide r = add_magnitudes(a, b);
      r.negative_ = a.negative_ && r.size_ != 0;
      return r;
    }
    const int c = compare_magnitudes(a, b);
    if (c == 0) return Wide();
    Wide r = c > 0 ? subtract_magnitudes(a, b) : subtract_magnitudes(b, a);
    r.negative_ = (c > 0 ? a.negative_ : b.negative_) && r.size_ != 0;
    return r;
  }

  friend Wide operator-(const Wide& a, const Wide& b) { return a + (-b); }

  friend Wide operator*(const Wide& a, const Wide& b) {
    Wide r;
    if (a.size_ == 0 || b.size_ == 0) return r;
    r.size_ = a.size_ + b.size_;
    if (r.size_ > kWords) throw std::length_error("exact predicate: value out of range");
    for (int i = 0; i < r.size_; ++i) r.word_[static_cast<std::size_t>(i)] = 0;
    for (int i = 0; i < a.size_; ++i) {
      const std::uint64_t ai = a.word_[static_cast<std::size_t>(i)];
      std::uint64_t carry = 0;
      for (int j = 0; j < b.size_; ++j) {
        // ai·bj + r + carry < 2^64: (2^32-1)^2 + 2·(2^32-1) = 2^64 - 1.
        const std::size_t k = static_cast<std::size_t>(i + j);
        const std::uint64_t t = ai * b.word_[static_cast<std::size_t>(j)] + r.word_[k] + carry;
        r.word_[k] = static_cast<std::uint32_t>(t);
        carry = t >> 32;
      }
      r.word_[static_cast<std::size_t>(i + b.size_)] = static_cast<std::uint32_t>(carry);
    }
    r.trim();
    r.negative_ = a.negative_ != b.negative_;
    return r;
  }

 private:
  void trim() {
    while (size_ > 0 && word_[static_cast<std::size_t>(size_) - 1] == 0) --size_;
    if (size_ == 0) negative_ = false;
  }

  static int compare_magnitudes(const Wide& a, const Wide& b) {
    if (a.size_ != b.size_) return a.size_ < b.size_ ? -1 : 1;
    for (int i = a.size_ - 1; i >= 0; --i) {
      const std::uint32_t x = a.word_[static_cast<std::size_t>(i)], y = b.word_[static_cast<std::size_t>(i)];
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  }

  static Wide add_magnitudes(const Wide& a, const Wide& b) {
    const Wide& big = a.size_ >= b.size_ ? a : b;
    const Wide& small = a.size_ >= b.size_ ? b : a;
    if (big.size_ + 1 > kWords) throw std::length_error("exact predicate: value out of range");
    Wide r;
    std::uint64_t carry = 0;
    for (int i = 0; i < big.size_; ++i) {
      const std::uint64_t t =
          static_cast<std::uint64_t>(big.word_[static_cast<std::size_t>(i)]) +
          (i < small.size_ ? small.word_[static_cast<std::size_t>(i)] : 0u) + carry;
      r.word_[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    r.word_[static_cast<std::size_t>(big.size_)] = static_cast<std::uint32_t>(carry);
    r.size_ = big.size_ + 1;
    r.trim();
    return r;
  }

  // |a| - |b| for |a| > |b|.
  static Wide subtract_magnitudes(const Wide& a, const Wide& b) {
    Wide r;
    std::int64_t borrow = 0;
    for (int i = 0; i < a.size_; ++i) {
      std::int64_t t = static_cast<std::int64_t>(a.word_[static_cast<std::size_t>(i)]) -
                       (i < b.size_ ? static_cast<std::int64_t>(b.word_[static_cast<std::size_t>(i)]) : 0) - borrow;
      borrow = t < 0 ? 1 : 0;
      if (t < 0) t += std::int64_t{1} << 32;
      r.word_[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(t);
    }
    r.size_ = a.size_;
    r.trim();
    return r;
  }

  // Only the first size_ words are meaningful; the rest are never read.
  std::array<std::uint32_t, kWords> word_;
  int size_ = 0;
  bool negative_ = false;
};

// A finite float as ±m·2^e with m odd (or zero).
struct Parts {
  std::uint32_t m = 0;
  int e = 0;
  bool negative = false;
};

Parts parts(float v) {
  const auto bits = std::bit_cast<std::uint32_t>(v);
  Parts p;
  p.negative = (bits >> 31) != 0;
  const auto biased = static_cast<int>((bits >> 23) & 0xFFu);
  const std::uint32_t fraction = bits & 0x7FFFFFu;
  p.m = biased == 0 ? fraction : (fraction | 0x800000u);
  p.e = biased == 0 ? -149 : biased - 150;
  if (p.m != 0) {
    const int t = std::countr_zero(p.m);
    p.m >>= t;
    p.e += t;
  }
  return p;
}

// The coordinates of one test as integers on their common scale; false if one is not finite.
template <std::size_t N>
bool to_integers(const std::array<float, N>& values, std::array<Wide, N>& out) {
  std::array<Parts, N> p;
  int emin = 1 << 20;
  for (std::size_t i = 0; i < N; ++i) {
    if (!std::isfinite(values[i])) return false;
    p[i] = parts(values[i]);
    if (p[i].m != 0) emin = std::min(emin, p[i].e);
  }
  for (std::size_t i = 0; i < N; ++i) out[i] = Wide::scaled(p[i].m, p[i].m == 0 ? 0 : p[i].e - emin, p[i].negative);
  return true;
}

}  // namespace

int orientation(float ax, float ay, float bx, float by, float cx, float cy) {
  std::array<Wide, 6> v;
  if (!to_integers(std::array<float, 6>{ax, ay, bx, by, cx, cy}, v)) return 0;
  const Wide ux = v[2] - v[0], uy = v[3] - v[1], wx = v[4] - v[0], wy = v[5] - v[1];
  return (ux * wy - wx * uy).sign();
}

int dot(float ax, float ay, float bx, float by, float cx, float cy) {
  std::array<Wide, 6> v;
  if (!to_integers(std::array<float, 6>{ax, ay, bx, by, cx, cy}, v)) return 0;
  const Wide ux = v[2] - v[0], uy = v[3] - v[1], wx = v[4] - v[0], wy = v[5] - v[1];
  return (ux * wx + uy * wy).sign();
}

bool lside(float x1, float y1, float x2, float y2, float x0, float y0) {
  const float dx1 = x2 - x1, dy1 = y2 - y1, dx2 = x0 - x1, dy2 = y0 - y1;
  const double p = static_cast<double>(dx1) * dy2, q = static_cast<double>(dx2) * dy1;
  // A difference of floats rounds to zero only when it is zero, so a zero product is exact and the
  // other one has the sign of its exact value: the single-precision test is then exact (lines along an
  // axis, common in lattices).
  if (p == 0.0 || q == 0.0) return p >= q;
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2) || !std::isfinite(x0) ||
      !std::isfinite(y0))
    return p >= q;
  return orientation(x1, y1, x2, y2, x0, y0) >= 0;
}

int swap_sine(const float x[4], const float y[4]) {
  std::array<Wide, 8> v;
  if (!to_integers(std::array<float, 8>{x[0], y[0], x[1], y[1], x[2], y[2], x[3], y[3]}, v)) return 0;
  // Nodes in1, in2, io1, io2 at v[0..1], v[2..3], v[4..5], v[6..7].
  const Wide dx11 = v[4] - v[0], dx12 = v[6] - v[0], dx22 = v[6] - v[2], dx21 = v[4] - v[2];
  const Wide dy11 = v[5] - v[1], dy12 = v[7] - v[1], dy22 = v[7] - v[3], dy21 = v[5] - v[3];
  const Wide cos1 = dx11 * dx12 + dy11 * dy12, cos2 = dx22 * dx21 + dy22 * dy21;
  const Wide sin1 = dx11 * dy12 - dx12 * dy11, sin2 = dx22 * dy21 - dx21 * dy22;
  return (sin1 * cos2 + cos1 * sin2).sign();
}

}  // namespace devarev::triangulation::exact
