// Wavenumber responses at their edge values and against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "transform/internal.h"

namespace devarev::transform {
namespace {

constexpr double kTwoPiD = 2.0 * 3.14159265358979;

ResponseContext context_for(std::int32_t index, std::array<float, 7> fpar) {
  FilterVector v;
  v.values = fpar;
  ResponseContext c;
  set_response_context(c, index, v, ResponseRoad::wavenumber);
  return c;
}

TEST(Responses, ContinuationBoundsDownwardGain) {
  ResponseContext c;
  c.rp1 = -2.0f;
  EXPECT_EQ(GPROL(c, 0.3f, 0.0f), 10.0f);  // unbounded: exp(2·2π·0.3) ≈ 43
  c.rp1 = 1.5f;
  EXPECT_NEAR(GPROL(c, 0.06f, 0.08f), std::exp(-1.5 * kTwoPiD * 0.1), 1e-6);
  EXPECT_EQ(GPROL(c, 0.0f, 0.0f), 1.0f);
}

TEST(Responses, VerticalIntegralAndDerivative) {
  ResponseContext c;
  c.rp3 = 1.0f;
  EXPECT_EQ(GVERT(c, 0.0f, 0.0f), 0.0f);
  // 1e-4 itself is not "near zero" (the test is strict).
  EXPECT_NEAR(GVERT(c, 1.0e-4f, 0.0f), 1.0 / (kTwoPiD * 1e-4), 1e-6 / (kTwoPiD * 1e-4));
  c.rp3 = 2.0f;
  EXPECT_NEAR(GVERT(c, 0.3f, 0.4f), 1.0 / std::pow(kTwoPiD * 0.5, 2), 1e-6);
  EXPECT_NEAR(GDERI(c, 0.3f, 0.4f), std::pow(kTwoPiD * 0.5, 2), 1e-4);

  // Sinc smoothing only for the indices whose RANG is an exponent.
  ResponseContext smooth = context_for(102, {1, 1, 1, 1, 2, 0, 102});
  const double sx = std::sin(kTwoPiD * 0.1) / (kTwoPiD * 0.1);
  EXPECT_NEAR(GDERI(smooth, 0.1f, 0.0f), kTwoPiD * 0.1 * sx * sx, 1e-5);
  ResponseContext angle = context_for(206, {1, 1, 1, 1, 30, 0, 206});
  EXPECT_NEAR(GDERI(angle, 0.1f, 0.0f), kTwoPiD * 0.1, 1e-5);
}

TEST(Responses, SmoothingFilter) {
  ResponseContext c;
  c.rp3 = 4.0f;
  c.rp2 = 0.0f;
  EXPECT_EQ(GSMTH(c, 0.3f, 0.0f), 0.0f);  // beyond 1/RP3
  EXPECT_EQ(GSMTH(c, 0.0f, 0.0f), 1.0f);
  const double s = std::sin(M_PI * 4 * 0.1) / (M_PI * 4 * 0.1);
  EXPECT_NEAR(GSMTH(c, 0.1f, 0.0f), s * s, 1e-6);
  c.rp2 = 1.0f;  // high-pass
  EXPECT_EQ(GSMTH(c, 0.3f, 0.0f), 1.0f);
  EXPECT_NEAR(GSMTH(c, 0.1f, 0.0f), 1.0 - s * s, 1e-6);
}

TEST(Responses, StrikeFilterWedge) {
  struct Case {
    float strike, fx, fy, expected;
  };
  // Hard wedge (RP3 = 0) of half-width 10 degrees around the strike; angles of atan2(fy, fx).
  const Case cases[] = {
      {20, std::cos(25 * float(M_PI) / 180), std::sin(25 * float(M_PI) / 180), 0},     // 5 deg away
      {20, std::cos(45 * float(M_PI) / 180), std::sin(45 * float(M_PI) / 180), 1},     // 25 deg away
      {20, -std::cos(25 * float(M_PI) / 180), -std::sin(25 * float(M_PI) / 180), 0},   // opposite direction
      {200, std::cos(25 * float(M_PI) / 180), std::sin(25 * float(M_PI) / 180), 0},    // strike 200 = 20
      {300, std::cos(125 * float(M_PI) / 180), std::sin(125 * float(M_PI) / 180), 0},  // strike 300 = 120
      {300, std::cos(90 * float(M_PI) / 180), std::sin(90 * float(M_PI) / 180), 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.strike);
    ResponseContext c;
    c.rp1 = k.strike;
    c.rp2 = 10.0f;
    c.rp3 = 0.0f;
    EXPECT_EQ(GSTR(c, 0.2f * k.fx, 0.2f * k.fy), k.expected);
  }
  ResponseContext c;
  c.rp1 = 0.0f;
  c.rp2 = 10.0f;
  c.rp3 = 4.0f;
  EXPECT_EQ(GSTR(c, 0.0f, 0.0f), 1.0f);
  // Middle of the transition (d = RP2) gives one half.
  EXPECT_NEAR(GSTR(c, 0.2f * std::cos(10 * float(M_PI) / 180), 0.2f * std::sin(10 * float(M_PI) / 180)), 0.5, 1e-4);
}

TEST(Responses, ResidualAndLayers) {
  ResponseContext c;
  c.rp1 = 2.0f;
  c.nrp3 = 0;
  const double u = -kTwoPiD * 0.1 * 2.0;
  EXPECT_NEAR(RESTE(c, 0.1f, 0.0f), std::exp(u) - 1.0, 1e-6);
  c.nrp3 = 2;
  EXPECT_NEAR(RESTE(c, 0.1f, 0.0f), std::exp(u) - (1 + u + u * u / 2), 1e-5);
  // A series far longer than its terms last (they underflow, or the sum turns NaN or +infinity) has
  // the value of the plain loop over every term, at once: 2^30 terms against the terms that count.
  for (float level : {2.0f, -3.0f, 400.0f, -400.0f, -4.0e6f, 4.0e6f}) {
    SCOPED_TRACE(level);
    ResponseContext a;
    a.rp1 = level;
    a.nrp3 = 1 << 30;
    float series = 1.0f, term = 1.0f;
    const float w = -kTwoPi * 0.25f * level;
    for (std::int32_t i = 1; i <= 4000; ++i) {
      term = term * w / static_cast<float>(i);
      series += term;
    }
    const float plain = std::exp(w) - series;
    const float fast = RESTE(a, 0.25f, 0.0f);
    EXPECT_TRUE(std::memcmp(&plain, &fast, sizeof plain) == 0) << plain << " " << fast;
  }

  c.rp1 = 1.0f;
  c.rp2 = 2.0f;
  const double k = kTwoPiD * 0.1;
  EXPECT_NEAR(AMINV(c, 0.0f, 0.1f), std::exp(-k) * (1 - std::exp(-2 * k)), 1e-6);
  EXPECT_NEAR(GINV(c, 0.0f, 0.1f), k * std::exp(-k) * (1 - std::exp(-2 * k)), 1e-6);
}

TEST(Responses, HorizontalDerivative) {
  ResponseContext c = context_for(204, {1, 90, 0, 1, 0, 0, 204});  // RANG = 90 deg: x direction
  const auto h = HDERV(c, 0.1f, 0.2f);
  EXPECT_NEAR(h.real(), 0.0, 1e-6);
  EXPECT_NEAR(h.imag(), kTwoPiD * 0.1, 1e-5);
  EXPECT_EQ(HDERV(c, 0.0f, 0.0f), std::complex<float>(0, 0));
  c.rp3 = 2.0f;  // second derivative: (i·2π·fx)² = -(2π fx)²
  const auto h2 = HDERV(c, 0.1f, 0.2f);
  EXPECT_NEAR(h2.real(), -std::pow(kTwoPiD * 0.1, 2), 1e-4);
  EXPECT_NEAR(h2.imag(), 0.0, 1e-5);
}

TEST(Responses, PoleEquatorAndPseudoGravity) {
  // Field and magnetisation vertical: the pole operator is the identity.
  ResponseContext vertical = context_for(201, {1, 0, 90, 0, 90, 0, 201});
  EXPECT_NEAR(vertical.bn, 1.0f, 1e-6);
  for (auto [fx, fy] : {std::pair{0.1f, 0.0f}, std::pair{0.05f, -0.2f}, std::pair{0.0f, 0.0f}}) {
    const auto h = RPOLE(vertical, fx, fy);
    EXPECT_NEAR(h.real(), 1.0, 1e-6);
    EXPECT_NEAR(h.imag(), 0.0, 1e-6);
  }
  // Horizontal field: the vertical cosine is moved to 0.01.
  ResponseContext flat = context_for(201, {1, 0, 0, 0, 0, 0, 201});
  EXPECT_EQ(flat.bn, 0.01f);
  EXPECT_EQ(flat.mn, 0.01f);

  // Inclined field: closed form of the pole operator, equator = Q·pole, pseudo-gravity = conj(pole)/(2π f).
  ResponseContext c = context_for(201, {1, 10, 45, 10, 45, 0, 201});
  const float fx = 0.1f, fy = 0.05f;
  const double f = std::hypot(0.1, 0.05);
  const double bl = std::sin(10 * M_PI / 180) * std::cos(M_PI / 4), bm = std::cos(10 * M_PI / 180) * std::cos(M_PI / 4);
  const double bn = std::sin(M_PI / 4);
  const double u = (bl * 0.1 + bm * 0.05) / f;
  const double a = bn * bn - u * u, b = 2 * u * bn;
  const auto pole = RPOLE(c, fx, fy);
  EXPECT_NEAR(pole.real(), a / (a * a + b * b), 1e-5);
  EXPECT_NEAR(pole.imag(), -b / (a * a + b * b), 1e-5);
  const auto equator = REQUA(c, fx, fy);
  const double q = -(0.05 * 0.05) / (f * f);
  EXPECT_NEAR(equator.real(), q * pole.real(), 1e-5);
  EXPECT_NEAR(equator.imag(), q * pole.imag(), 1e-5);
  const auto pseudo = INTGR(c, fx, fy);
  EXPECT_NEAR(pseudo.real(), pole.real() / (kTwoPiD * f), 1e-4);
  EXPECT_NEAR(pseudo.imag(), -pole.imag() / (kTwoPiD * f), 1e-4);
  EXPECT_NEAR(INTGR(c, 0, 0).real(), 1.0 / kTwoPiD, 1e-7);
}

TEST(Responses, CombinationsAndTaper) {
  EXPECT_EQ(derivative_taper(0.1f), 1.0f);
  EXPECT_NEAR(derivative_taper(0.25f), 1.0 / (0.125 * 36 + 1), 1e-7);

  // 111 zeroes the constant term and the four nearest wavenumbers.
  ResponseContext c;
  c.rp3 = 1.0f;
  for (auto [kx, ky] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, -1}})
    EXPECT_EQ(filter_response(c, 111, kx / 64.0f, ky / 64.0f, kx, ky), std::complex<float>(0, 0));
  EXPECT_NEAR(filter_response(c, 111, 1 / 64.0f, 1 / 64.0f, 1, 1).real(), 1 / (kTwoPiD * std::sqrt(2.0) / 64), 1e-3);

  // 208: d/dx·d/dy = (i 2π fx)(i 2π fy) = -(2π)² fx fy, and the context keeps (1, 0).
  ResponseContext d = context_for(208, {1, 0, 0, 1, 0, 0, 208});
  const auto h = filter_response(d, 208, 0.1f, 0.05f, 0, 0);
  EXPECT_NEAR(h.real(), -kTwoPiD * kTwoPiD * 0.1 * 0.05, 1e-4);
  EXPECT_EQ(d.cang, 1.0f);
  EXPECT_EQ(d.sang, 0.0f);

  // Indices without a response pass the coefficient.
  EXPECT_EQ(filter_response(c, 113, 0.2f, 0.1f, 3, 2), std::complex<float>(1, 0));
}

// The run form picks the same formula as the single response for every index of the catalogue.
TEST(Responses, RunEqualsSingleResponses) {
  std::vector<float> fx, fy;
  std::vector<std::int32_t> kx, ky;
  for (int i = -8; i < 8; ++i)
    for (int j = -8; j < 8; j += 3) {
      kx.push_back(i);
      ky.push_back(j);
      fx.push_back(i / 16.0f);
      fy.push_back(j / 16.0f);
    }
  FilterVector fpar;
  fpar.values = {1, 2.5f, 30, 1, 45, 20, 0};
  for (std::int32_t index = 100; index <= 210; ++index) {
    SCOPED_TRACE(index);
    ResponseContext a, b;
    set_response_context(a, index, fpar, ResponseRoad::wavenumber);
    b = a;
    std::vector<std::complex<float>> run(fx.size());
    filter_response_run(a, index, {fx, fy, kx, ky}, run);
    for (std::size_t k = 0; k < fx.size(); ++k) ASSERT_EQ(run[k], filter_response(b, index, fx[k], fy[k], kx[k], ky[k]));
  }
}

// The response step on several threads: the same spectrum, the same power sums (added in the order of
// the coefficients) and the same context left behind as on one, for a spectrum of two bands and a
// part (the bands hold 2^18 coefficients: 256 rows of 1024).
TEST(Responses, StepOnThreadsEqualsOneThread) {
  const std::int32_t nxe = 1024, nye = 600;
  std::vector<float> spectrum(static_cast<std::size_t>(2 * nxe * nye));
  for (std::size_t k = 0; k < spectrum.size(); ++k) spectrum[k] = std::sin(0.37f * static_cast<float>(k % 9973)) * 100.0f;
  FilterVector fpar;
  fpar.values = {1, 2.5f, 1, 1, 45, 20, 0};
  for (std::int32_t index : {101, 102, 201, 208, 111}) {
    SCOPED_TRACE(index);
    std::vector<float> one = spectrum, many = spectrum;
    ResponseContext a, b;
    const PowerSpectra p1 = FFTRSP(a, nxe, nye, index, fpar, one, {}, 1);
    const PowerSpectra p4 = FFTRSP(b, nxe, nye, index, fpar, many, {}, 4);
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * 4), 0);
    EXPECT_EQ(std::memcmp(p1.in.data(), p4.in.data(), sizeof p1.in), 0);
    EXPECT_EQ(std::memcmp(p1.out.data(), p4.out.data(), sizeof p1.out), 0);
    EXPECT_GT(p1.in[3], 0.0f);
    EXPECT_EQ(a.cang, b.cang);
    EXPECT_EQ(a.sang, b.sang);
    EXPECT_EQ(a.rang, b.rang);
  }
}

}  // namespace
}  // namespace devarev::transform
