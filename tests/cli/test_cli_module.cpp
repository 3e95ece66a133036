// The command without its formats module: jobs on native grids, point files and XYZ or CSV tables
// run as in the full build, and the jobs that need GDAL, netCDF or cairo fail with a message that
// names the module, leaving no file behind. The module is looked for beside the executable only.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_run.h"

namespace devarev::test {
namespace {

namespace fs = std::filesystem;

[[maybe_unused]] bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs `program args` in the current directory, with `environment` ("NAME=value ...") before it.
[[maybe_unused]] RunResult run_program(const std::string& program, const std::string& args,
                                       const std::string& environment = "") {
  RunResult r;
  const std::string cmd = environment + " '" + program + "' " + args + " >run_stdout.txt 2>run_stderr.txt";
  const int status = std::system(cmd.c_str());
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp("run_stdout.txt");
  r.err = slurp("run_stderr.txt");
  fs::remove("run_stdout.txt");
  fs::remove("run_stderr.txt");
  return r;
}

[[maybe_unused]] std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CliFormatsModule, NativeJobsRunWithoutItAndTheOthersFailNamingIt) {
  REQUIRE_CLI();
#ifdef DEVAREV_CLI_PATH
  ScopedWorkDir wd;
  const fs::path full = DEVAREV_CLI_PATH;
  ASSERT_TRUE(fs::exists(full.parent_path() / "libdevarev-formats.so"));
  fs::create_directory("alone");
  const fs::path lone = fs::absolute("alone/devarev");
  fs::copy_file(full, lone);
  fs::create_directory("full");
  fs::create_directory("lone");

  write_test_grid("in.grd", 7, 5, 100, 200, 10, 10, [](int i, int j) { return float(i * i - 3 * j + 0.25 * i * j); });
  const std::string points = "x,y,z\n100,200,1\n160,200,4\n100,240,2\n160,240,7\n130,220,3\n";
  write_bytes("pts.csv", points.data(), points.size());
  RunResult tif = run_program(full, "-q convert in.grd -o in.tif --crs EPSG:32633");
  ASSERT_EQ(tif.code, 0) << tif.err;

  // Jobs that need none of the libraries: the same outputs and reports with the module and without.
  const std::vector<std::pair<std::string, std::string>> native = {
      {"info ../in.grd", ""},
      {"-q grid minc ../pts.csv --spacing 10 --region 100,160,200,240 -o out.grd", "out.grd"},
      {"-q convert ../in.grd -o out.xyz", "out.xyz"},
      {"-q convert ../in.grd -o out.grd --region 110,150,200,230", "out.grd"},
      {"-q filter upward ../in.grd --height 20 -o up.grd", "up.grd"},
  };
  for (const auto& [args, output] : native) {
    SCOPED_TRACE(args);
    fs::current_path(wd.path() / "full");
    const RunResult want = run_program(full, args);
    fs::current_path(wd.path() / "lone");
    const RunResult got = run_program(lone, args);
    fs::current_path(wd.path());
    ASSERT_EQ(want.code, 0) << want.err;
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
    if (!output.empty()) {
      EXPECT_EQ(read_bytes("lone/" + output), read_bytes("full/" + output));
    }
  }

  // Jobs that need the module. A copy of it in the working directory or on LD_LIBRARY_PATH must not
  // be taken for the one beside the executable.
  fs::remove_all("lone");
  fs::create_directory("lone");
  fs::copy_file(full.parent_path() / "libdevarev-formats.so", "lone/libdevarev-formats.so");
  const std::string search = "LD_LIBRARY_PATH='" + full.parent_path().string() + "'";
  const std::vector<std::string> needing = {
      "convert ../in.grd -o out.tif",
      "convert ../in.grd -o out.nc",
      "convert ../in.grd -o out.grd --crs EPSG:32633",
      "info ../in.tif",
      "plot ../in.grd -o map.png",
  };
  fs::current_path(wd.path() / "lone");
  for (const std::string& args : needing) {
    SCOPED_TRACE(args);
    const RunResult r = run_program(lone, args, search);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "needs the formats module " + (lone.parent_path() / "libdevarev-formats.so").string()))
        << r.err;
    EXPECT_TRUE(contains(r.err, "cannot be loaded")) << r.err;
    EXPECT_EQ(names_in("."), std::vector<std::string>{"libdevarev-formats.so"});
  }
  // A missing input is said so, as with the module.
  const RunResult missing = run_program(lone, "info ../nothing.tif");
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(contains(missing.err, "../nothing.tif: no such file")) << missing.err;
  const RunResult version = run_program(lone, "--version");
  EXPECT_EQ(version.code, 0);
  EXPECT_TRUE(contains(version.out, "GDAL: none: libdevarev-formats.so is not beside devarev")) << version.out;
  fs::current_path(wd.path());

  // Another library under the module's name is refused, not called.
  fs::copy_file(DEVAREV_LIBRARY_PATH, "alone/libdevarev-formats.so");
  const RunResult stray = run_program(lone, "-q convert in.grd -o stray.tif");
  EXPECT_EQ(stray.code, 1);
  EXPECT_TRUE(contains(stray.err, "cannot be loaded: it has no table of formats functions")) << stray.err;
  EXPECT_FALSE(fs::exists("stray.tif"));
#endif
}

// The executable itself does not ask the dynamic loader for GDAL, netCDF or cairo.
TEST(CliFormatsModule, TheExecutableDoesNotLinkTheFormatLibraries) {
  REQUIRE_CLI();
#ifdef DEVAREV_CLI_PATH
  ScopedWorkDir wd;
  const RunResult r = run_program("readelf", std::string("-d '") + DEVAREV_CLI_PATH + "'");
  if (r.code != 0) GTEST_SKIP() << "readelf is not available";
  ASSERT_TRUE(contains(r.out, "(NEEDED)")) << r.out;
  for (const char* lib : {"libgdal", "libnetcdf", "libcairo", "libproj", "libhdf5"})
    EXPECT_FALSE(contains(r.out, lib)) << lib << " in\n" << r.out;
#endif
}

}  // namespace
}  // namespace devarev::test
