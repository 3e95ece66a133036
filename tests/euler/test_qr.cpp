// DQRDC / DQRSL against least squares solved independently by normal equations in long double.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "euler/euler.h"

namespace {

using devarev::euler::DQRDC;
using devarev::euler::DQRSL;
constexpr int kLdx = 500;

struct System {
  std::vector<double> a;  // column-major, leading dimension kLdx, 3 columns
  std::vector<double> y;
  int n = 0;
  double& at(int i, int j) { return a[static_cast<std::size_t>(j) * kLdx + i]; }
};

// A well-conditioned random system: columns of comparable size, mostly independent.
System random_system(int n, unsigned seed) {
  System s{std::vector<double>(3 * kLdx, 0.0), std::vector<double>(kLdx, 0.0), n};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int i = 0; i < n; ++i) {
    s.at(i, 0) = 2.0 + u(rng);
    s.at(i, 1) = u(rng) * 3.0;
    s.at(i, 2) = u(rng) - 0.5 * s.at(i, 1);
    s.y[i] = 1.5 * s.at(i, 0) - 2.0 * s.at(i, 1) + 0.25 * s.at(i, 2) + u(rng);
  }
  return s;
}

// Normal equations AᵀA b = Aᵀy in long double, solved by Cramer's rule.
std::array<long double, 3> normal_solution(System& s) {
  long double g[3][3] = {}, r[3] = {};
  for (int i = 0; i < s.n; ++i)
    for (int p = 0; p < 3; ++p) {
      r[p] += static_cast<long double>(s.at(i, p)) * s.y[i];
      for (int q = 0; q < 3; ++q) g[p][q] += static_cast<long double>(s.at(i, p)) * s.at(i, q);
    }
  auto det = [](long double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  const long double d = det(g);
  std::array<long double, 3> b{};
  for (int k = 0; k < 3; ++k) {
    long double m[3][3];
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q < 3; ++q) m[p][q] = q == k ? r[p] : g[p][q];
    b[k] = det(m) / d;
  }
  return b;
}

TEST(QrSolver, MatchesNormalEquationsWithResidualsInEquationOrder) {
  for (int n : {4, 9, 49, 200, 500}) {
    SCOPED_TRACE(n);
    System s = random_system(n, 17u + static_cast<unsigned>(n));
    System original = s;
    const auto expected = normal_solution(original);
    std::array<double, 3> qraux{}, b{};
    double dummy = 0;
    DQRDC(s.a.data(), kLdx, n, 3, qraux.data(), nullptr, nullptr, 0);
    // The way the Euler windows call it: one vector serves as Y, QTY and RSD.
    const int info = DQRSL(s.a.data(), kLdx, n, 3, qraux.data(), s.y.data(), &dummy, s.y.data(), b.data(),
                           s.y.data(), &dummy, 110);
    ASSERT_EQ(info, 0);
    // The systems have condition numbers near 10; normal equations in long double and QR in double
    // then agree to about 1e-14 relative, so 1e-11 leaves room without hiding a real fault.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[k], static_cast<double>(expected[k]), 1e-11 * (1 + std::fabs(b[k])));
    for (int i = 0; i < n; ++i) {
      long double fit = 0;
      for (int k = 0; k < 3; ++k) fit += static_cast<long double>(original.at(i, k)) * expected[k];
      const double residual = static_cast<double>(original.y[i] - fit);
      EXPECT_NEAR(s.y[i], residual, 1e-11) << "equation " << i;
    }
  }
}

TEST(QrSolver, ExactSystemAndSeparateOutputs) {
  // y = A·(3, -1, 2) exactly: the solution is exact and the residual vanishes; Q·Qᵀ·y gives y back.
  const int n = 5;
  System s{std::vector<double>(3 * kLdx, 0.0), std::vector<double>(kLdx, 0.0), n};
  const double rows[5][3] = {{1, 0, 2}, {1, 1, 0}, {1, 2, 1}, {1, 3, -1}, {1, 4, 5}};
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) s.at(i, k) = rows[i][k];
    s.y[i] = 3 * rows[i][0] - rows[i][1] + 2 * rows[i][2];
  }
  std::array<double, 3> qraux{}, b{};
  std::vector<double> qty(n), qy(n), rsd(n), xb(n);
  DQRDC(s.a.data(), kLdx, n, 3, qraux.data(), nullptr, nullptr, 0);
  EXPECT_EQ(DQRSL(s.a.data(), kLdx, n, 3, qraux.data(), s.y.data(), nullptr, qty.data(), b.data(), rsd.data(),
                  xb.data(), 111),
            0);
  // Rounding of a 5×3 factorisation of small integers stays within a few ulps of the answers.
  EXPECT_NEAR(b[0], 3.0, 1e-13);
  EXPECT_NEAR(b[1], -1.0, 1e-13);
  EXPECT_NEAR(b[2], 2.0, 1e-13);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(rsd[i], 0.0, 1e-12);
    EXPECT_NEAR(xb[i], s.y[i], 1e-12);
  }
  EXPECT_EQ(DQRSL(s.a.data(), kLdx, n, 3, qraux.data(), qty.data(), qy.data(), nullptr, nullptr, nullptr, nullptr,
                  10000),
            0);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(qy[i], s.y[i], 1e-12);
}

TEST(QrSolver, ZeroDiagonalIsReported) {
  // Column 2 is zero: R(2,2) = 0 and the back substitution stops there.
  System s = random_system(6, 5);
  for (int i = 0; i < 6; ++i) s.at(i, 1) = 0.0;
  std::array<double, 3> qraux{}, b{};
  double dummy = 0;
  DQRDC(s.a.data(), kLdx, 6, 3, qraux.data(), nullptr, nullptr, 0);
  EXPECT_EQ(DQRSL(s.a.data(), kLdx, 6, 3, qraux.data(), s.y.data(), &dummy, s.y.data(), b.data(), s.y.data(),
                  &dummy, 110),
            2);
}

TEST(QrSolver, PivotingMovesTheLargestColumnFirstAndKeepsTheSolution) {
  System s = random_system(30, 11);
  for (int i = 0; i < 30; ++i) s.at(i, 2) *= 1000.0;  // column 3 now dominates
  System plain = s;
  std::array<double, 3> qraux{}, work{}, b{}, bp{};
  std::array<int, 3> jpvt{};
  double dummy = 0;
  DQRDC(plain.a.data(), kLdx, 30, 3, qraux.data(), nullptr, nullptr, 0);
  DQRSL(plain.a.data(), kLdx, 30, 3, qraux.data(), plain.y.data(), &dummy, plain.y.data(), b.data(), plain.y.data(),
        &dummy, 100);
  DQRDC(s.a.data(), kLdx, 30, 3, qraux.data(), jpvt.data(), work.data(), 1);
  EXPECT_EQ(jpvt[0], 3);
  DQRSL(s.a.data(), kLdx, 30, 3, qraux.data(), s.y.data(), &dummy, s.y.data(), bp.data(), s.y.data(), &dummy, 100);
  // Same least-squares problem in another column order: agreement to rounding (condition ~1e4).
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(bp[k], b[jpvt[k] - 1], 1e-9 * (1 + std::fabs(b[jpvt[k] - 1])));
}

}  // namespace
