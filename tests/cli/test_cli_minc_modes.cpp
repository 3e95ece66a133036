// devarev grid minc: the converged mode by default, the entry point's block solver with --literal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cli_run.h"
#include "minc/minc.h"

namespace devarev::test {
namespace {

// About one point per node of a 60 × 60 grid (spacing 1 from (0, 0)) of a smooth surface, none
// within 12 nodes of the centre; x, y, z float32 records.
void write_hole_points(const std::string& path) {
  std::uint32_t state = 31;
  auto uniform = [&] {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / 16777216.0 * 59.0;
  };
  std::vector<float> buf;
  while (buf.size() < 3u * 60 * 60) {
    const double x = uniform(), y = uniform();
    if (std::hypot(x - 29.5, y - 29.5) < 12.0) continue;
    buf.insert(buf.end(), {static_cast<float>(x), static_cast<float>(y),
                           static_cast<float>(20.0 * std::sin(x / 12.0) * std::cos(y / 20.0) + 0.3 * x)});
  }
  write_bytes(path, buf.data(), buf.size() * 4);
}

TEST(CliMinc, DefaultIsTheConvergedModeAndLiteralIsTheEntryPoint) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_hole_points("pts.bin");
  const std::string common = "grid minc pts.bin --spacing 1 --region 0,59,0,59 ";
  RunResult r = run_cli(common + "-o default.grd");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // the output grid reached the tolerance: no warning
  r = run_cli(common + "--literal -o literal.grd");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(run_cli(common + "--literal --tolerance 1e-5 -o x.grd").code, 2);  // the tolerance is the converged mode's

  // The same job through the core: the command grids coordinates relative to the region's first
  // node, here (0, 0), so the points reach the core unchanged.
  minc::MincRequest rq;
  rq.input_name = "pts.bin";
  rq.nx = rq.ny = 60;
  rq.znull = kNull;
  rq.maxit = 512;
  rq.output_name = "core_converged.grd";
  ASSERT_EQ(minc::minc_converged(rq).status, minc::kOk);
  rq.output_name = "core_literal.grd";
  minc::OverRelaxationState fresh;  // as in a fresh process
  ASSERT_EQ(minc::MINC(rq, fresh).status, minc::kOk);

  auto values = [](const std::string& path) {
    auto g = io::read_grid(path);
    EXPECT_TRUE(g) << path;
    return g ? g->values : std::vector<float>{};
  };
  const std::vector<float> d = values("default.grd"), l = values("literal.grd");
  ASSERT_EQ(d.size(), 3600u);
  EXPECT_EQ(d, values("core_converged.grd"));
  EXPECT_EQ(l, values("core_literal.grd"));
  // The two modes give different grids, most of all inside the hole.
  float largest = 0.0f;
  for (std::size_t k = 0; k < d.size(); ++k) largest = std::max(largest, std::fabs(d[k] - l[k]));
  EXPECT_GT(largest, 0.5f);

  // A cap below what the tolerance needs (here one that float32 cannot reach) is said on stderr,
  // and the grid is still written.
  r = run_cli(common + "--iterations 32 --tolerance 1e-9 -o capped.grd");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("raise --iterations"), std::string::npos) << r.err;
  EXPECT_EQ(values("capped.grd").size(), 3600u);
}

}  // namespace
}  // namespace devarev::test
