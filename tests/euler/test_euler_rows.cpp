// The solutions of both Euler routines heard one by one, with or without their table file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "euler/euler.h"
#include "euler_fields.h"
#include "support/test_support.h"

namespace devarev::euler {
namespace {

// Five layers of a sphere with a noisy patch, so that some windows are rejected and the accepted
// solutions differ from one another.
std::vector<float> layers(int nx, int ny, float d) {
  std::vector<float> v(static_cast<std::size_t>(5 * nx * ny));
  auto at = [&](int k, int i, int j) -> float& { return v[static_cast<std::size_t>(((k - 1) * ny + j) * nx + i)]; };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const test::FieldSample s = test::sphere_field(i * d, j * d, 120.0, 95.0, 30.0, 1.0e6);
      const float noise = (i > 20 && j > 20) ? 0.3f * static_cast<float>(((i * 7 + j * 13) % 11) - 5) : 0.0f;
      at(1, i, j) = static_cast<float>(s.tx) + noise;
      at(2, i, j) = static_cast<float>(s.ty);
      at(3, i, j) = static_cast<float>(s.tz);
      at(4, i, j) = static_cast<float>(s.t);
      at(5, i, j) = 0.0f;
    }
  return v;
}

TEST(EulerRows, LayeredSolutionsHeardWithAndWithoutTheTable) {
  test::ScopedWorkDir wd;
  const LayeredGrid grid{0, 0, 10, 10, 30, 28};
  const std::vector<float> v = layers(grid.nx, grid.ny, grid.dx);
  EulerSettings s;
  s.structural_index = 2;
  s.threshold = 5;
  std::vector<EulerSolution> with_table, without;
  s.solutions = [&](const EulerSolution& e) { with_table.push_back(e); };
  const EulerResult a = EULER_DECON("euler.txt", 3, grid, v, s);
  ASSERT_EQ(a.status, 0);
  ASSERT_GT(a.rejected, 0);
  ASSERT_GT(a.solutions, 20);
  ASSERT_EQ(with_table.size(), static_cast<std::size_t>(a.solutions));
  const auto lines = test::crlf_lines(test::read_bytes("euler.txt"));
  ASSERT_EQ(lines.size(), with_table.size() + 5);
  for (std::size_t k = 0; k < with_table.size(); ++k) {
    EXPECT_EQ(lines[k + 5].substr(0, 9), io::real_field(with_table[k].x, 9, 1)) << k;
    EXPECT_EQ(lines[k + 5].substr(19, 14), io::real_field(with_table[k].z, 14, 4)) << k;
  }

  std::filesystem::remove("euler.txt");
  s.write_table = false;
  s.solutions = [&](const EulerSolution& e) { without.push_back(e); };
  const EulerResult b = EULER_DECON("euler.txt", 3, grid, v, s);
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.solutions, a.solutions);
  ASSERT_EQ(without.size(), with_table.size());
  for (std::size_t k = 0; k < without.size(); ++k) {
    EXPECT_EQ(without[k].x, with_table[k].x);
    EXPECT_EQ(without[k].y, with_table[k].y);
    EXPECT_EQ(without[k].z, with_table[k].z);
    EXPECT_EQ(without[k].fit, with_table[k].fit);
  }
  EXPECT_TRUE(std::filesystem::is_empty(wd.path()));

  // A setting refused without a table: the same status, still no file.
  s.threshold = 0;
  EXPECT_EQ(EULER_DECON("euler.txt", 3, grid, v, s).status, kBadThreshold);
  EXPECT_TRUE(std::filesystem::is_empty(wd.path()));
}

}  // namespace
}  // namespace devarev::euler
