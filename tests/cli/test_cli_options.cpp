// Option values that a job would replace by a default, switch off or clamp are refused with exit 2
// and one line that gives the accepted range; the first accepted value at each bound runs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "cli_run.h"

namespace devarev::test {
namespace {

struct OptionCase {
  const char* args;      // after "devarev", with "-o out.grd" appended
  int code;              // expected exit code
  const char* message;   // expected part of stderr (refusals only)
};

// Points every 50 m over 1 km², and a 64 × 64 field grid of 10 m cells.
void write_fixtures() {
  std::string text = "x,y,z\n";
  for (int j = 0; j <= 20; ++j)
    for (int i = 0; i <= 20; ++i)
      text += std::to_string(50 * i) + "," + std::to_string(50 * j) + "," + std::to_string(std::sin(i * 0.3) + 0.1 * j) + "\n";
  write_bytes("p.csv", text.data(), text.size());
  write_test_grid("f.grd", 64, 64, 0.0, 0.0, 10.0, 10.0, [](int i, int j) {
    const double x = i - 32.5, y = j - 30.5;
    return static_cast<float>(1000.0 / std::pow(x * x + y * y + 64.0, 1.5) * 100.0);
  });
}

TEST(CliOptions, ValuesTheJobsWouldReplaceAreRefusedWithTheirRange) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_fixtures();
  const OptionCase cases[] = {
      // MINC reads fewer than 32 sweeps as 512.
      {"grid minc p.csv --spacing 50 --iterations 31", 2, "32 to 100000"},
      {"grid minc p.csv --spacing 50 --iterations 32", 0, ""},
      // Its half window rounds R / DX: below half a cell it is 0 and the mask is off; a radius above
      // the grid's width or height switches the mask off too (21 × 21 nodes of 50 m: 1050 m).
      {"grid minc p.csv --spacing 50 --radius 24", 2, "--radius must be 0 or from 25 to 1050"},
      {"grid minc p.csv --spacing 50 --radius 25", 0, ""},
      {"grid minc p.csv --spacing 50 --radius 1051", 2, "--radius must be 0 or from 25 to 1050"},
      {"grid minc p.csv --spacing 50 --radius 0", 0, ""},
      // Angles that fold below 2 degrees are gridded unrotated.
      {"grid minc p.csv --spacing 50 --angle 1.5", 2, "--angle folds to 1.5"},
      {"grid minc p.csv --spacing 50 --angle 91", 2, "--angle folds to 1"},
      {"grid minc p.csv --spacing 50 --angle 90", 0, ""},
      // SPLN2G truncates the coverage to whole cells (0 switches the mask off) and resets or
      // misplaces output spacings that are not the lattice's divided by a whole number.
      {"grid spline p.csv --spacing 50 --coverage 49", 2, "--coverage must be 0 or at least 50"},
      {"grid spline p.csv --spacing 50 --coverage 50", 0, ""},
      {"grid spline p.csv --spacing 50 --out-spacing 60", 2, "--out-spacing must be --spacing divided by a whole number"},
      {"grid spline p.csv --spacing 50 --out-spacing 20", 2, "--out-spacing must be --spacing divided by a whole number"},
      {"grid spline p.csv --spacing 50,40 --out-spacing 25", 2, "(40, 20, "},
      {"grid spline p.csv --spacing 50 --out-spacing 25", 0, ""},
      // The residual's number of terms is rounded to the nearest integer by the job.
      {"filter residual f.grd --level 20 --terms 2.5", 2, "whole number"},
      {"filter residual f.grd --level 20 --terms 3", 0, ""},
      // An even window is a usage error for every transform product, not a job failure.
      {"filter levels f.grd --from 10 --to 30 --step 10 --window 8", 2, "--window must be odd, from 3 to 101"},
      {"filter derivatives f.grd --window 8", 2, "--window must be odd, from 3 to 101"},
      // Reversed depth limits switch the Euler depth test off.
      {"euler f.grd --z-min 10 --z-max -100", 2, "--z-min must not be above --z-max"},
      {"euler f.grd --z-min -100 --z-max 10", 0, ""},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.args);
    std::filesystem::remove("out.grd");
    std::filesystem::remove("out.csv");
    const bool table = std::string(c.args).rfind("euler", 0) == 0;
    RunResult r = run_cli(std::string(c.args) + (table ? " -o out.csv" : " -o out.grd"));
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code == 2) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(line_count(r.err), 1) << r.err;
      EXPECT_FALSE(std::filesystem::exists(table ? "out.csv" : "out.grd"));
    }
  }
}

// The run's --threads reaches every job and changes no output byte; counts out of range are refused.
TEST(CliOptions, ThreadsOfTheRunChangeNoOutputByte) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  write_fixtures();
  const char* jobs[] = {"grid spline p.csv --spacing 50", "grid triangulate p.csv --spacing 50",
                        "grid minc p.csv --spacing 50 --angle 30", "filter vd f.grd",
                        "filter vd f.grd --domain space", "euler f.grd"};
  for (const char* job : jobs) {
    SCOPED_TRACE(job);
    const std::string ext = std::string(job).rfind("euler", 0) == 0 ? ".csv" : ".grd";
    std::string first;
    for (const char* threads : {"1", "3", "0"}) {
      const std::string out = std::string("t") + threads + ext;
      const RunResult r = run_cli(std::string("--threads ") + threads + " " + job + " -o " + out);
      ASSERT_EQ(r.code, 0) << r.err;
      const std::string bytes = slurp(out);
      ASSERT_FALSE(bytes.empty());
      if (first.empty()) first = bytes;
      EXPECT_EQ(bytes, first) << threads << " threads";
    }
  }
  for (const char* bad : {"-1", "1025", "two"}) {
    const RunResult r = run_cli(std::string("--threads ") + bad + " filter vd f.grd -o x.grd");
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_FALSE(std::filesystem::exists("x.grd"));
  }
}

}  // namespace
}  // namespace devarev::test
