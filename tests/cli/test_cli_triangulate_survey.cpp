// devarev grid triangulate on the demo's example survey, as the demo runs it but over the points' own
// extent: the job gets the points relative to their first node in single precision, where the
// triangulation used to fail ("fewer than three valid points ... [-1]").
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cli_run.h"
#include "triangulation/survey_points.h"

namespace devarev::test {
namespace {

TEST(CliTriangulate, ExampleSurveyOverItsExtent) {
  REQUIRE_CLI();
#ifndef DEVAREV_EXAMPLE_SURVEY_PATH
  GTEST_SKIP() << "no example survey generator in this build";
#else
  ScopedWorkDir wd;
  const MapPoints survey = example_survey("survey.csv");
  ASSERT_GT(survey.x.size(), 24000u);
  RunResult r = run_cli("-q grid triangulate survey.csv --z tmi --spacing 50 --crs EPSG:32633 -o tmi.grd");
  ASSERT_EQ(r.code, 0) << r.err;
  auto g = io::read_grid("tmi.grd");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->header.x0, *std::min_element(survey.x.begin(), survey.x.end()));
  EXPECT_EQ(g->header.y0, *std::min_element(survey.y.begin(), survey.y.end()));
  const auto [zmin, zmax] = std::minmax_element(survey.z.begin(), survey.z.end());
  std::size_t valid = 0, total = 0;
  for (int j = 1; j <= g->header.ny; ++j)
    for (int i = 1; i <= g->header.nx; ++i) {
      ++total;
      const float v = g->at(i, j);
      if (v <= -1.0e30f) continue;
      ++valid;
      // Linear interpolation: a convex combination of three samples (a float32 ulp of slack).
      EXPECT_GE(v, *zmin - 1e-4f * std::abs(*zmin)) << i << "," << j;
      EXPECT_LE(v, *zmax + 1e-4f * std::abs(*zmax)) << i << "," << j;
    }
  // The lines cover the extent but for the drift of the outermost ones.
  EXPECT_GT(valid, total * 95 / 100);
#endif
}

}  // namespace
}  // namespace devarev::test
