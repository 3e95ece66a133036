// Progress of the long TRS jobs: one report per product, level, out-of-core pass or row of Euler
// windows, rising to 1, and outputs byte for byte those of the same request without a sink.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"

namespace devarev::transform {
namespace {

using testing::TopDownGrid;

struct Recorder {
  std::vector<double> seen;
  ProgressSink sink() {
    return {[](void* self, double f) { static_cast<Recorder*>(self)->seen.push_back(f); }, this};
  }
};

double bump(double x, double y, double x0, double y0, double h) {
  const double r2 = (x - x0) * (x - x0) + (y - y0) * (y - y0);
  return 1.0e4 * h / std::pow(r2 + h * h, 1.5);
}

TEST(TrsProgress, OneReportPerStepAndTheSameOutput) {
  struct Case {
    const char* what;
    int nx, ny, index, ifft, nwin;
    std::function<void(TrsRequest&)> set;
    std::size_t reports;  // expected number of reports (0: the count is checked below instead)
  };
  auto levels = [](TrsRequest& q) {  // levels 0, 4, 8 below 10
    q.par[5] = 0;
    q.par[6] = 10;
    q.par[2] = 4;
  };
  auto products = [](TrsRequest& q) { q.par[5] = 1; };
  auto euler = [](TrsRequest& q) {  // step 2, threshold 20 %, SI 2
    q.par[5] = 2;
    q.par[4] = 20;
    q.par[7] = 2;
  };
  // Out of core, each of the two transforms makes log2(NXE·NYE) passes (sizes of the request).
  const Case cases[] = {
      {"205 in memory", 60, 50, 205, 1, 5, products, 15},
      {"205 in space", 40, 30, 205, 0, 7, products, 15},
      {"114 in memory", 60, 50, 114, 1, 5, levels, 3},
      {"114 in space", 40, 30, 114, 0, 7, levels, 3},
      {"101 out of core", 256, 256, 101, -1, 5, [](TrsRequest& q) { q.par[5] = 2; }, 0},
      {"107 Euler rows", 64, 64, 107, 0, 11, euler, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedWorkDir wd;
    const TopDownGrid in = testing::sample(c.nx, c.ny, 1.0f, [&](double x, double y) {
      return bump(x, y, c.nx / 2.0, c.ny / 2.0, 4);
    });
    testing::write_grid_file("in.grd", in);
    TrsRequest quiet = testing::request(in, c.index, c.ifft, c.nwin);
    c.set(quiet);
    const TrsResult r0 = TRS(testing::state(), quiet, {});
    ASSERT_GE(r0.status, 0);
    const auto without = test::read_bytes("out.grd");

    Recorder rec;
    TrsRequest heard = testing::request(in, c.index, c.ifft, c.nwin);
    c.set(heard);
    heard.progress = rec.sink();
    const TrsResult r1 = TRS(testing::state(), heard, {});
    EXPECT_EQ(r1.status, r0.status);
    EXPECT_EQ(test::read_bytes("out.grd"), without);

    std::size_t want = c.reports;
    if (c.index == 101) {
      const ProcessingSizes s = processing_sizes(101, c.nwin, -1, c.nx, c.ny);
      want = 2 * static_cast<std::size_t>(std::lround(std::log2(static_cast<double>(s.nxe * s.nye))));
    }
    if (c.index == 107) want = static_cast<std::size_t>((c.ny - (3 * 5 + 1)) / 2 + 1);  // rows 16..64 of step 2
    ASSERT_EQ(rec.seen.size(), want);
    for (std::size_t k = 1; k < rec.seen.size(); ++k) EXPECT_GT(rec.seen[k], rec.seen[k - 1]) << k;
    EXPECT_GT(rec.seen.front(), 0.0);
    EXPECT_DOUBLE_EQ(rec.seen.back(), 1.0);
    EXPECT_TRUE(wd.scratch_files().empty());
  }
}

TEST(TrsProgress, LevelFractionCountsTheLevels) {
  // Levels 0, 4, 8 below 10; a level step that stops growing in float32 still ends at 1 at most.
  EXPECT_DOUBLE_EQ(level_fraction(0, 0, 10, 4), 1.0 / 3);
  EXPECT_DOUBLE_EQ(level_fraction(8, 0, 10, 4), 1.0);
  EXPECT_DOUBLE_EQ(level_fraction(2.5f, 0.5f, 3.5f, 1), 1.0);  // levels 0.5, 1.5, 2.5
  EXPECT_DOUBLE_EQ(level_fraction(1e9f, 0, 10, 4), 1.0);
  EXPECT_DOUBLE_EQ(level_fraction(0, 0, 10, 0), 1.0);
}

}  // namespace
}  // namespace devarev::transform
