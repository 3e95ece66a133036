// A failed job's message is the sentence of its status in the command's words: the file it is about
// first, the command's option names, the status in brackets, and no output left.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli_run.h"

namespace devarev::test {
namespace {

TEST(CliJobMessages, SentencesOfTheStatusTable) {
  REQUIRE_CLI();
  ScopedWorkDir wd;
  const std::string two = "x,y,z\n0,0,1\n10,10,2\n";
  write_bytes("two.csv", two.data(), two.size());
  write_test_grid("small.grd", 40, 30, 0.0, 0.0, 10.0, 10.0, [](int i, int j) { return static_cast<float>(i + 2 * j); });
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"grid triangulate two.csv --spacing 1 -o out.grd",
       "devarev: two.csv: fewer than three valid points inside the grid area, or all of them on one line [-1]\n"},
      {"grid spline two.csv --spacing 1 -o out.grd",
       "devarev: two.csv: fewer than three valid points inside the grid area [-1010]\n"},
      {"filter upward small.grd --height 10 --domain fft-out-of-core -o out.grd",
       "devarev: small.grd: too small for --domain fft-out-of-core (needs 65536 processing nodes); use fft [-3003]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = run_cli(std::string("-q ") + c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(std::filesystem::exists("out.grd"));
  }
}

}  // namespace
}  // namespace devarev::test
