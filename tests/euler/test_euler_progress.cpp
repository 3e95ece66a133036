// Progress of the Euler windows: one report per row of windows, and the same table with or without.
#include <gtest/gtest.h>

#include <vector>

#include "euler/euler.h"
#include "euler_fields.h"
#include "support/test_support.h"

namespace devarev::euler {
namespace {

struct Recorder {
  std::vector<double> seen;
  ProgressSink sink() {
    return {[](void* self, double f) { static_cast<Recorder*>(self)->seen.push_back(f); }, this};
  }
};

TEST(EulerProgress, OneReportPerRowOfWindows) {
  // 41 x 41 nodes, half-width 3: window centres on rows 4..38; with step 1 that is 35 rows, with
  // step 5 rows 4, 9, .., 34 (7 rows, the last short of the end).
  struct Case {
    int step;
    std::size_t rows;
    double last;
  };
  for (const Case c : {Case{1, 35, 1.0}, Case{5, 7, 31.0 / 35.0}}) {
    SCOPED_TRACE(c.step);
    test::ScopedWorkDir wd;
    const int n = 41;
    const LayeredGrid grid{0, 0, 10, 10, n, n};
    std::vector<float> layers(5 * n * n, 0.0f);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const test::FieldSample s = test::sphere_field(i * 10.0, j * 10.0, 203, 187, 40, 1.0e6);
        const std::size_t at = static_cast<std::size_t>(j) * n + i, layer = static_cast<std::size_t>(n) * n;
        layers[at] = static_cast<float>(s.tx);
        layers[layer + at] = static_cast<float>(s.ty);
        layers[2 * layer + at] = static_cast<float>(s.tz);
        layers[3 * layer + at] = static_cast<float>(s.t);
      }
    EulerSettings s;
    s.structural_index = 2;
    s.step = c.step;
    const EulerResult quiet = EULER_DECON("quiet.txt", 3, grid, layers, s);
    ASSERT_EQ(quiet.status, 0);
    ASSERT_GT(quiet.solutions, 0);
    Recorder rec;
    s.progress = rec.sink();
    const EulerResult heard = EULER_DECON("heard.txt", 3, grid, layers, s);
    EXPECT_EQ(heard.solutions, quiet.solutions);
    EXPECT_EQ(test::read_bytes("heard.txt"), test::read_bytes("quiet.txt"));
    ASSERT_EQ(rec.seen.size(), c.rows);
    for (std::size_t k = 1; k < rec.seen.size(); ++k) EXPECT_GT(rec.seen[k], rec.seen[k - 1]);
    EXPECT_DOUBLE_EQ(rec.seen.back(), c.last);
  }
}

}  // namespace
}  // namespace devarev::euler
