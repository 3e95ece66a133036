// Wavenumber responses of the filter catalogue and the context they read.
#include <cmath>
#include <limits>

#include "transform/internal.h"

namespace devarev::transform {

namespace {

constexpr float kNearZero = 1.0e-4f;  // float32 9.99999975e-05
bool near_zero(float v) { return std::fabs(v) < kNearZero; }

// Keeps a vertical direction cosine away from zero, where the pole and equator operators blow up.
float away_from_zero(float v) {
  // The sign is kept, and zero counts as positive: -0.004 becomes -0.01 and 0 becomes 0.01.
  if (std::fabs(v) < 0.01f) return v >= 0.0f ? 0.01f : -0.01f;
  return v;
}

// Length of the wavenumber in cycles; the responses multiply it by 2 pi where they need radians.
float radial(float fx, float fy) { return std::sqrt(fx * fx + fy * fy); }

}  // namespace

// Must run before any response is evaluated. Only the fields of the index's own family are set
// beyond rp1 to nrp3; the rest keep what they held. The meaning of rp1 to rp3 depends on the
// response: rp3 is a length in GSMTH, an order in GDERI and a half-width in degrees in GSTR.
void set_response_context(ResponseContext& c, std::int32_t index, const FilterVector& fpar, ResponseRoad road) {
  c.rp1 = fpar(1);
  c.rp2 = fpar(2);
  c.rp3 = fpar(3);
  c.nrp3 = static_cast<std::int32_t>(std::lround(fpar(3)));
  c.smooth_derivative = index == 102 || index == 106 || index == 107 || index == 109;
  if (c.smooth_derivative) {
    // Here rang is not an angle but the exponent of the smoothing factor in GDERI.
    c.rang = fpar(4);
  } else if (index >= 201 && index <= 203) {
    c.rang = fpar(5) * kDegToRad;
    c.cang = std::cos(c.rang);
    c.sang = std::sin(c.rang);
    const float r = fpar(5) * kDegToRad;
    const float a = fpar(1) * kDegToRad, b = fpar(2) * kDegToRad;
    // Components of a unit vector along x, y and the vertical, with a - r counted from the y axis
    // and b from the horizontal: a - r = 90 and b = 0 degrees give about (1, 0, 0), after which
    // the vertical part is raised to 0.01.
    c.bl = std::sin(a - r) * std::cos(b);
    c.bm = std::cos(a - r) * std::cos(b);
    c.bn = away_from_zero(std::sin(b));
    const float ma = fpar(3) * kDegToRad, mb = fpar(4) * kDegToRad;
    c.ml = std::sin(ma - r) * std::cos(mb);
    c.mm = std::cos(ma - r) * std::cos(mb);
    c.mn = away_from_zero(std::sin(mb));
    c.bn2 = c.bn * c.bn;
    c.mn2 = c.mn * c.mn;
    c.bnmn = c.bn * c.mn;
  } else if (index >= 204) {
    const float angle = (fpar(1) - fpar(5)) * kDegToRad;
    // The angle changes sign between the roads, so a context set for one road must not be used on
    // the other.
    c.rang = road == ResponseRoad::wavenumber ? angle : -angle;
    c.cang = std::cos(c.rang);
    c.sang = std::sin(c.rang);
  }
}

// Squared product of two sinc functions, or 1 minus it when rp2 is 1. With rp3 = 4, fx = 0.125 and
// fy = 0, sx is 0.637, so the result is 0.405 or 0.595. Near zero wavenumber both forms return 1.
float GSMTH(const ResponseContext& c, float fx, float fy) {
  const float f = radial(fx, fy);
  if (f < kNearZero) return 1.0f;
  // Along an axis the sinc has its first zero at 1/rp3; beyond that radius its side lobes are cut
  // off.
  if (f > 1.0f / c.rp3) return c.rp2 == 1.0f ? 1.0f : 0.0f;
  const float sx = near_zero(fx) ? 1.0f : std::sin(kPi * c.rp3 * fx) / (kPi * c.rp3 * fx);
  const float sy = near_zero(fy) ? 1.0f : std::sin(kPi * c.rp3 * fy) / (kPi * c.rp3 * fy);
  float h = (sx * sy) * (sx * sy);
  if (c.rp2 == 1.0f) h = 1.0f - h;
  return h;
}

// Positive rp1 damps short wavelengths, negative rp1 amplifies them: rp1 = 1 at f = 0.1 gives
// 0.53, while rp1 = -5 gives 23.1, which is held to 10.
float GPROL(const ResponseContext& c, float fx, float fy) {
  float h = std::exp(-c.rp1 * kTwoPi * radial(fx, fy));
  if (c.rp1 < 0.0f && h > 10.0f) h = 10.0f;  // downward continuation: bound the gain
  return h;
}

float GVERT(const ResponseContext& c, float fx, float fy) {
  // The power below would divide by zero here; returning 0 removes the grid's mean.
  if (near_zero(fx) && near_zero(fy)) return 0.0f;
  return 1.0f / std::pow(kTwoPi * radial(fx, fy), c.rp3);
}

float GDERI(const ResponseContext& c, float fx, float fy) {
  float h = std::pow(kTwoPi * radial(fx, fy), c.rp3);
  if (c.smooth_derivative && c.rang > 0.0f) {
    const float sx = near_zero(fx) ? 1.0f : std::sin(kTwoPi * fx) / (kTwoPi * fx);
    const float sy = near_zero(fy) ? 1.0f : std::sin(kTwoPi * fy) / (kTwoPi * fy);
    // Damps the high wavenumbers that the power of k amplifies: at fx = 0.25 and fy = 0 the sinc
    // is 0.637, so rang = 2 multiplies h by 0.405.
    h *= std::pow(sx * sy, c.rang);
  }
  return h;
}

// What is left of exp(u) after its Taylor terms up to order nrp3. For u = -1 and nrp3 = 2 the
// series is 1 - 1 + 0.5 = 0.5, and the result is 0.368 - 0.5 = -0.132. Each term comes from the
// one before, so no factorial is formed.
float RESTE(const ResponseContext& c, float fx, float fy) {
  const float u = -kTwoPi * radial(fx, fy) * c.rp1;
  float series = 1.0f, term = 1.0f;
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  for (std::int32_t i = 1; i <= c.nrp3; ++i) {
    term = term * u / static_cast<float>(i);
    series += term;
    // The rest of a long series cannot change the sum once the terms have underflowed to zero, the
    // sum is NaN, or (all terms positive) terms and sum are both +infinity: stopping there gives the same value.
    if (term == 0.0f || std::isnan(series) || (u > 0.0f && term == kInfinity && series == kInfinity)) break;
  }
  return std::exp(u) - series;
}

float GSTR(const ResponseContext& c, float fx, float fy) {
  const float k = kTwoPi * radial(fx, fy);
  if (k <= kNearZero) return 1.0f;
  const float theta = std::atan2(fy, fx) / kDegToRad;
  // Angular distance between the wavenumber's direction and the strike, modulo 180 degrees.
  float signed_distance = std::fmod(theta - c.rp1 + 90.0f, 180.0f);
  // fmod keeps the sign of its argument, so negative remainders are moved into 0..180. The
  // distance d then lies in 0..90 and ignores orientation: theta = 170 and rp1 = 10 give 70, hence
  // d = 20.
  if (signed_distance < 0.0f) signed_distance += 180.0f;
  const float d = std::fabs(signed_distance - 90.0f);
  if (d < c.rp2 - c.rp3) return 0.0f;
  if (d >= c.rp2 + c.rp3) return 1.0f;
  // Half-sine ramp from 0 to 1: with rp2 = 30 and rp3 = 10 it is 0 at d = 20, 0.5 at 30 and
  // reaches 1 at 40. When rp3 is 0 the two tests above catch every d, so there is no division by
  // zero.
  return std::fabs(std::sin((d - c.rp2) / c.rp3 * 90.0f * kDegToRad) + 1.0f) / 2.0f;
}

float GINV(const ResponseContext& c, float fx, float fy) {
  const float k = kTwoPi * radial(fx, fy);
  // In double because for small k the exponential is close to 1 and the difference would lose most
  // of its digits in float.
  const double bracket = 1.0 - std::exp(-static_cast<double>(k) * static_cast<double>(c.rp2));
  return static_cast<float>(static_cast<double>(k * std::exp(-k * c.rp1)) * bracket);
}

float AMINV(const ResponseContext& c, float fx, float fy) {
  const float k = kTwoPi * radial(fx, fy);
  return std::exp(-k * c.rp1) * (1.0f - std::exp(-k * c.rp2));
}

// Derivative of order rp3 along the direction (sang, cang): order 1 gives i k and order 2 gives -k
// * k, k being the component along it. Opposite wavenumbers give conjugate values, as a real
// output grid requires.
std::complex<float> HDERV(const ResponseContext& c, float fx, float fy) {
  if (near_zero(fx) && near_zero(fy)) return {0.0f, 0.0f};
  const std::complex<float> z(0.0f, kTwoPi * (c.sang * fx + c.cang * fy));
  if (z.imag() == 0.0f) return {0.0f, 0.0f};  // 0 raised to a real power
  return std::pow(z, c.rp3);
}

namespace {

// A and B of the pole and equator operators, in double.
struct PoleTerms {
  double a, b;
};
// Real and imaginary parts of (bn + i u1)(mn + i u2). It divides by f, so callers must first
// return for wavenumbers near zero.
PoleTerms pole_terms(const ResponseContext& c, float fx, float fy) {
  const float f = radial(fx, fy);
  const float u1 = (c.bl * fx + c.bm * fy) / f;
  const float u2 = (c.ml * fx + c.mm * fy) / f;
  const double a = static_cast<double>(c.bn) * c.mn - static_cast<double>(u1) * u2;
  const double b = static_cast<double>(u2) * c.bn + static_cast<double>(u1) * c.mn;
  return {a, b};
}

}  // namespace

std::complex<float> RPOLE(const ResponseContext& c, float fx, float fy) {
  if (near_zero(fx) && near_zero(fy)) return {1.0f, 0.0f};
  const PoleTerms t = pole_terms(c, fx, fy);
  // Equals (bn * bn + u1 * u1)(mn * mn + u2 * u2). As bn and mn are at least 0.01 in size, d stays
  // at or above about 1e-8 and the gain at or below about 1e4.
  const double d = t.a * t.a + t.b * t.b;
  return {static_cast<float>(t.a / d), static_cast<float>(-t.b / d)};
}

std::complex<float> REQUA(const ResponseContext& c, float fx, float fy) {
  if (near_zero(fx) && near_zero(fy)) return {1.0f, 0.0f};
  // The pole operator is multiplied by -(fy / f) squared, which runs from 0 for fy = 0 to -1 for
  // fx = 0.
  const float q = -(fy * fy) / (fx * fx + fy * fy);
  const PoleTerms t = pole_terms(c, fx, fy);
  const double d = t.a * t.a + t.b * t.b;
  return {static_cast<float>(q * t.a / d), static_cast<float>(-q * t.b / d)};
}

std::complex<float> INTGR(const ResponseContext& c, float fx, float fy) {
  if (near_zero(fx) && near_zero(fy)) return {1.0f / kTwoPi, 0.0f};
  const float a = c.bl * fx + c.bm * fy;
  const float b = c.ml * fx + c.mm * fy;
  const float q = fx * fx + fy * fy;
  // Here a and b are not divided by f as in pole_terms, so d is f to the fourth power times the d
  // of RPOLE, and the factors of q make up for it.
  const float d = (q * c.bn2 + a * a) * (q * c.mn2 + b * b);
  const float e = q * c.bnmn - a * b;
  return {std::sqrt(q) * e / (kTwoPi * d), q * (a * c.mn + b * c.bn) / (kTwoPi * d)};
}

// Continuous at 0.125, then falling: 0.18 at f = 0.25 and 0.07 at f = 0.5.
float derivative_taper(float f) { return f < 0.125f ? 1.0f : 1.0f / ((f - 0.125f) * 36.0f + 1.0f); }

std::complex<float> filter_response(ResponseContext& c, std::int32_t index, float fx, float fy, std::int32_t kx,
                                    std::int32_t ky) {
  auto taper_value = [fx, fy] { return derivative_taper(radial(fx, fy)); };
  switch (index) {
    case 100: return GSMTH(c, fx, fy);
    case 101:
    case 114: return GPROL(c, fx, fy);
    // Drops the zero wavenumber and its four direct neighbours, where the integral's gain is
    // largest.
    case 111: return (std::abs(kx) + std::abs(ky) <= 1) ? 0.0f : GVERT(c, fx, fy);
    case 102:
    case 106: return GDERI(c, fx, fy) * taper_value();
    case 103: return AMINV(c, fx, fy);
    case 104: return GINV(c, fx, fy);
    case 105: return RESTE(c, fx, fy);
    case 115: return GSTR(c, fx, fy);
    case 201: return RPOLE(c, fx, fy);
    case 202: return REQUA(c, fx, fy);
    case 203: return INTGR(c, fx, fy);
    case 204: return HDERV(c, fx, fy) * taper_value();
    case 206:
    case 207: {
      const float taper = taper_value();
      // Two derivatives are combined, so the taper is applied once for each.
      return HDERV(c, fx, fy) * (GDERI(c, fx, fy) * taper * taper);
    }
    case 209:
    case 210: return HDERV(c, fx, fy) * (GVERT(c, fx, fy) * taper_value());
    case 208: {
      // The x derivative is taken first, then the y derivative. This overwrites the direction held
      // in c, so threads working at the same time need a context each.
      c.cang = 0.0f;
      c.sang = 1.0f;
      const std::complex<float> first = HDERV(c, fx, fy);
      c.cang = 1.0f;
      c.sang = 0.0f;
      const float taper = taper_value();
      return first * HDERV(c, fx, fy) * (taper * taper);
    }
    // An index without a response here leaves the spectrum unchanged.
    default: return 1.0f;
  }
}

// Same values as filter_response for a run of wavenumbers, with the switch outside the loop for
// some indices. A change to one of those responses there must be repeated here. The arrays of run
// need at least out.size() entries.
void filter_response_run(ResponseContext& c, std::int32_t index, const WavenumberRun& run,
                         std::span<std::complex<float>> out) {
  auto fill = [&](auto&& response) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = response(run.fx[i], run.fy[i]);
  };
  switch (index) {
    case 100: fill([&c](float fx, float fy) { return std::complex<float>(GSMTH(c, fx, fy)); }); break;
    case 101:
    case 114: fill([&c](float fx, float fy) { return std::complex<float>(GPROL(c, fx, fy)); }); break;
    case 102:
    case 106:
      fill([&c](float fx, float fy) { return std::complex<float>(GDERI(c, fx, fy) * derivative_taper(radial(fx, fy))); });
      break;
    case 201: fill([&c](float fx, float fy) { return RPOLE(c, fx, fy); }); break;
    default:
      for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = filter_response(c, index, run.fx[i], run.fy[i], run.kx[i], run.ky[i]);
  }
}

}  // namespace devarev::transform
