// TRS on synthetic potential fields whose filtered answer is known in closed form.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"

namespace devarev::transform {
namespace {

using testing::TopDownGrid;

// Vertical gravity of a point mass (sphere) at depth h below (x0, y0), unit G·M.
double sphere_gz(double x, double y, double x0, double y0, double h) {
  const double r2 = (x - x0) * (x - x0) + (y - y0) * (y - y0);
  return h / std::pow(r2 + h * h, 1.5);
}
// Its derivative with respect to depth (downward), the sign of a vertical gradient.
double sphere_dgz_dz(double x, double y, double x0, double y0, double h) {
  const double r2 = (x - x0) * (x - x0) + (y - y0) * (y - y0);
  return (2 * h * h - r2) / std::pow(r2 + h * h, 2.5);
}

// Total-field anomaly of a dipole at depth h, magnetised along the field of inclination `inc`
// and declination 0 (x east, y north, z down); unit moment.
double dipole_total_field(double x, double y, double x0, double y0, double h, double inc_deg) {
  const double i = inc_deg * M_PI / 180;
  const double fx = 0, fy = std::cos(i), fz = std::sin(i);
  const double rx = x - x0, ry = y - y0, rz = -h;  // from source to observer
  const double r2 = rx * rx + ry * ry + rz * rz, r = std::sqrt(r2);
  const double fr = (fx * rx + fy * ry + fz * rz) / r;
  return (3 * fr * fr - 1) / (r2 * r);
}

struct FieldCase {
  const char* name;
  int ifft;
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class FieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldTest, UpwardContinuationOfASphere) {
  test::ScopedWorkDir wd;
  const double h = 6, lift = 4;
  const TopDownGrid in = testing::sample(128, 128, 1.0f, [&](double x, double y) { return sphere_gz(x, y, 64, 64, h); });
  testing::write_grid_file("in.grd", in);
  TrsRequest q = testing::request(in, 101, GetParam().ifft);
  q.itrend = 1;
  q.par[6] = static_cast<float>(lift);
  const TrsResult r = TRS(testing::state(), q, {});
  ASSERT_EQ(r.status, 0);
  const TopDownGrid want = testing::sample(128, 128, 1.0f, [&](double x, double y) { return sphere_gz(x, y, 64, 64, h + lift); });
  // The edges see the extension of a field that decays only as 1/r²: interior within 3%.
  EXPECT_LT(testing::interior_relative_rms(testing::read_output("out.grd"), want, 32), 0.03);
}

TEST_P(FieldTest, VerticalDerivativeOfASphere) {
  test::ScopedWorkDir wd;
  // 8 grid intervals deep: little of the field's power lies above 0.125 cycles per interval, where
  // the derivative's taper damps the response (a source 4 intervals deep comes out 17% low).
  const double h = 16;
  const TopDownGrid in = testing::sample(128, 128, 2.0f, [&](double x, double y) { return sphere_gz(x, y, 128, 128, h); });
  testing::write_grid_file("in.grd", in);
  TrsRequest q = testing::request(in, 102, GetParam().ifft);
  q.par[5] = 1.0f;  // order
  const TrsResult r = TRS(testing::state(), q, {});
  ASSERT_EQ(r.status, 0);
  const TopDownGrid want =
      testing::sample(128, 128, 2.0f, [&](double x, double y) { return sphere_dgz_dz(x, y, 128, 128, h); });
  // Spectral derivative of a sampled field with extended edges: interior within 5%.
  EXPECT_LT(testing::interior_relative_rms(testing::read_output("out.grd"), want, 32), 0.05);
}

TEST_P(FieldTest, TotalGradientOfASphere) {
  test::ScopedWorkDir wd;
  const double h = 16, x0 = 128, y0 = 128;
  const TopDownGrid in = testing::sample(128, 128, 2.0f, [&](double x, double y) { return sphere_gz(x, y, x0, y0, h); });
  testing::write_grid_file("in.grd", in);
  TrsRequest q = testing::request(in, 106, GetParam().ifft);
  const TrsResult r = TRS(testing::state(), q, {});
  ASSERT_EQ(r.status, 0);
  const TopDownGrid want = testing::sample(128, 128, 2.0f, [&](double x, double y) {
    const double dx = x - x0, dy = y - y0, s = dx * dx + dy * dy + h * h;
    const double gx = -3 * h * dx / std::pow(s, 2.5), gy = -3 * h * dy / std::pow(s, 2.5);
    const double gz = sphere_dgz_dz(x, y, x0, y0, h);
    return std::sqrt(gx * gx + gy * gy + gz * gz);
  });
  // Spectral or 3x3-difference horizontal derivatives of a sampled field, edges excluded: within 5%.
  EXPECT_LT(testing::interior_relative_rms(testing::read_output("out.grd"), want, 32), 0.05);
}

TEST_P(FieldTest, ReductionToThePoleOfADipole) {
  test::ScopedWorkDir wd;
  const double h = 6;
  const TopDownGrid in =
      testing::sample(128, 128, 1.0f, [&](double x, double y) { return dipole_total_field(x, y, 64, 64, h, 45); });
  testing::write_grid_file("in.grd", in);
  TrsRequest q = testing::request(in, 201, GetParam().ifft);
  q.itrend = 1;
  q.par[0] = 0.0f;   // field declination
  q.par[1] = 45.0f;  // field inclination
  q.par[3] = 0.0f;   // magnetisation declination
  q.par[4] = 45.0f;  // magnetisation inclination
  q.par[2] = 0.0f;   // grid azimuth
  const TrsResult r = TRS(testing::state(), q, {});
  ASSERT_EQ(r.status, 0);
  const TopDownGrid want =
      testing::sample(128, 128, 1.0f, [&](double x, double y) { return dipole_total_field(x, y, 64, 64, h, 90); });
  // The dipole field decays as 1/r³, so little of it reaches the margins: interior within 3%.
  EXPECT_LT(testing::interior_relative_rms(testing::read_output("out.grd"), want, 32), 0.03);
}

TEST_P(FieldTest, PassThroughIndexReturnsTheInput) {
  test::ScopedWorkDir wd;
  // 250 + 2·3 = 256: the out-of-core road needs at least 65536 values.
  const TopDownGrid in = testing::sample(250, 250, 1.0f, [](double x, double y) {
    return 100 + 0.3 * x - 0.2 * y + 20 * std::sin(x / 9) * std::cos(y / 13);
  });
  testing::write_grid_file("in.grd", in);
  TrsRequest q = testing::request(in, 113, GetParam().ifft, 3);
  q.itrend = 1;
  ASSERT_EQ(TRS(testing::state(), q, {}).status, 0);
  const TopDownGrid out = testing::read_output("out.grd");
  double worst = 0;
  for (std::size_t k = 0; k < in.values.size(); ++k) worst = std::max(worst, std::fabs(double(out.values[k]) - in.values[k]));
  EXPECT_LT(worst, 1e-3);  // float32 round trip through a 65536-point transform of values ~100
  const auto power = test::read_bytes("power.fft");
  ASSERT_EQ(power.size(), 255u * 39u);
  EXPECT_EQ(std::string(power.begin(), power.begin() + 8), "  0.0000");
  EXPECT_EQ(std::string(power.begin() + 254 * 39, power.begin() + 254 * 39 + 8), "  0.4961");
  EXPECT_EQ(power[37], '\r');
  EXPECT_EQ(power[38], '\n');
}

TEST_P(FieldTest, ConstantGridStaysConstant) {
  test::ScopedWorkDir wd;
  const TopDownGrid in = testing::sample(250, 250, 1.0f, [](double, double) { return 42.0; });
  testing::write_grid_file("in.grd", in);
  for (std::int32_t index : {101, 102, 201}) {
    SCOPED_TRACE(index);
    TrsRequest q = testing::request(in, index, GetParam().ifft, 3);
    q.itrend = 1;
    q.par[6] = 3.0f;
    q.par[5] = 1.0f;
    q.par[1] = q.par[4] = 60.0f;
    ASSERT_EQ(TRS(testing::state(), q, {}).status, 0);
    const TopDownGrid out = testing::read_output("out.grd");
    // The plane takes the constant, the filtered remainder is zero, and the plane is added back.
    for (float v : out.values) ASSERT_NEAR(v, 42.0, 1e-4);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FieldTest, ::testing::Values(FieldCase{"InMemory", 1}, FieldCase{"OnFiles", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace devarev::transform
