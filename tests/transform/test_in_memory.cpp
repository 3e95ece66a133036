// run_in_memory against the file road of TRS: the same bytes for every road and mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DEVarev32.h"
#include "fixtures.h"
#include "transform/in_memory.h"

namespace devarev::transform {
namespace {

using testing::TopDownGrid;

// 200 × 180 with nwin 5: a 256 × 256 processing lattice, enough for the out-of-core road. Two
// anomalies on a tilted plane, and a few null nodes (one inside, one on an edge).
TopDownGrid field() {
  TopDownGrid g = testing::sample(200, 180, 2.0f, [](double x, double y) {
    auto body = [](double dx, double dy, double h) { return 1000 * h / std::pow(dx * dx + dy * dy + h * h, 1.5); };
    return body(x - 150, y - 170, 20) - 0.5 * body(x - 290, y - 100, 14) + 0.02 * x - 0.01 * y + 3;
  });
  g.at(40, 50) = kNull;
  g.at(41, 50) = kNull;
  g.at(0, 7) = kNull;
  return g;
}

// The bytes of a grid file holding `g` (header, then rows in the order its code gives).
std::vector<unsigned char> file_bytes(const io::Grid& g) {
  const auto header = io::encode_header(g.header);
  std::vector<unsigned char> bytes(header.begin(), header.end());
  bytes.resize(io::kHeaderBytes + g.values.size() * 4);
  for (std::int64_t j = 1; j <= g.header.ny; ++j)
    std::memcpy(&bytes[static_cast<std::size_t>(io::row_offset(g.header, j))], &g.values[(j - 1) * g.header.nx],
                static_cast<std::size_t>(g.header.nx) * 4);
  return bytes;
}

// The headerless stack of 114 and 205: every grid's rows top-down.
std::vector<unsigned char> stack_bytes(const std::vector<io::Grid>& grids) {
  std::vector<unsigned char> bytes;
  for (const io::Grid& g : grids) {
    const std::size_t nx = static_cast<std::size_t>(g.header.nx);
    for (std::int64_t j = g.header.ny; j >= 1; --j) {
      const auto* p = reinterpret_cast<const unsigned char*>(&g.values[(j - 1) * nx]);
      bytes.insert(bytes.end(), p, p + 4 * nx);
    }
  }
  return bytes;
}

// The grid in memory as io::read_grid would give the file written with row order `code`.
io::Grid grid_of(const TopDownGrid& g, int code) {
  io::Grid out;
  out.header.nx = g.nx;
  out.header.ny = g.ny;
  out.header.row_order = code;
  out.header.dx = g.dx;
  out.header.dy = g.dy;
  out.values.resize(g.values.size());
  for (int r = 0; r < g.ny; ++r)
    std::memcpy(&out.values[static_cast<std::size_t>(g.ny - 1 - r) * g.nx], &g.values[static_cast<std::size_t>(r) * g.nx],
                static_cast<std::size_t>(g.nx) * 4);
  return out;
}

struct Case {
  const char* name;
  std::int32_t index, ifft, itrend, nwin;
  std::vector<std::pair<int, float>> par;  // PAR(k) = value
  int row_order = 1;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"continuation in memory", 101, 1, 0, 5, {{7, 6.0f}}},
      {"continuation in memory, trend back", 101, 1, 1, 5, {{7, 6.0f}}, -2},
      {"continuation on files", 101, -1, 1, 5, {{7, 6.0f}}},
      {"continuation by convolution", 101, 0, 1, 5, {{7, 6.0f}}},
      {"vertical derivative, no taper", 102, 2, 0, 5, {{6, 1.0f}}},
      {"total gradient in memory", 106, 1, 0, 5, {}},
      {"total gradient on files", 106, -1, 0, 5, {}},
      {"reduction to the pole", 201, 1, 1, 5, {{1, 20.0f}, {2, 60.0f}, {4, 20.0f}, {5, 60.0f}}},
      {"horizontal derivative by convolution", 204, 0, 0, 5, {{3, 0.0f}, {6, 1.0f}, {7, 30.0f}}},
      {"theta map by convolution", 109, 0, 0, 5, {}},
      {"hole filling", 112, 1, 0, 5, {{6, -1.0f}}},
      {"Euler deconvolution", 107, 0, 0, 7, {{5, 15.0f}, {6, 2.0f}, {8, 1.0f}}},
      {"spectral slope", 108, 0, 0, 33, {{6, 8.0f}}},
      {"levels in memory", 114, 1, 1, 5, {{3, 2.0f}, {6, 0.0f}, {7, 7.0f}}},
      {"levels by convolution", 114, 0, 0, 5, {{3, 2.0f}, {6, 2.0f}, {7, 7.0f}}},
      {"derived grids in memory", 205, 1, 0, 5, {{6, 1.0f}}},
      {"derived grids by convolution", 205, 0, 0, 5, {{6, 1.0f}}},
  };
  return table;
}

TrsRequest request_of(const TopDownGrid& in, const Case& c) {
  TrsRequest q = testing::request(in, c.index, c.ifft, c.nwin);
  q.g = {0.0f, (in.nx - 1) * in.dx, 0.0f, (in.ny - 1) * in.dy};
  q.itrend = c.itrend;
  for (const auto& [k, v] : c.par) q.par[static_cast<std::size_t>(k - 1)] = v;
  return q;
}

TEST(InMemory, EqualsTheFileRoadByteForByte) {
  test::ScopedWorkDir wd;
  const TopDownGrid in = field();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    testing::write_grid_file("in.grd", in, c.row_order);
    std::filesystem::remove_all("mem");
    std::filesystem::create_directory("mem");
    std::filesystem::remove("power.fft");

    TransformState file_state;
    TrsRequest q = request_of(in, c);
    if (c.index == 107 || c.index == 108) q.outfile = "table.txt";
    std::vector<SlopeRow> file_slopes;
    q.slope_rows = [&](const SlopeRow& r) { file_slopes.push_back(r); };
    const TrsResult f = TRS(file_state, q, {});
    ASSERT_GE(f.status, 0);

    // The file road runs on one thread: neither road may depend on the count.
    for (const std::int32_t threads : {1, 3, 8}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads in memory");
      std::filesystem::remove_all("mem");
      std::filesystem::create_directory("mem");
      TransformState memory_state;
      std::optional<io::Grid> input = io::read_grid("in.grd");
      ASSERT_TRUE(input);
      MemoryJob job;
      job.state = &memory_state;
      job.folder = "mem";
      job.request = request_of(in, c);
      job.request.threads = threads;
      job.input = &*input;
      std::vector<EulerRow> euler;
      job.euler_rows = [&](const EulerRow& r) { euler.push_back(r); };
      std::vector<SlopeRow> slopes;
      job.request.slope_rows = [&](const SlopeRow& r) { slopes.push_back(r); };
      const MemoryResult m = run_in_memory(job);

      ASSERT_EQ(m.status, f.status);
      EXPECT_EQ(m.zmin, f.zmin);
      EXPECT_EQ(m.zmax, f.zmax);
      EXPECT_EQ(job.request.nwin, q.nwin);
      EXPECT_EQ(test::read_bytes("mem/trs.log"), test::read_bytes("trs.log"));
      EXPECT_EQ(std::filesystem::exists("mem/power.fft"), std::filesystem::exists("power.fft"));
      if (std::filesystem::exists("power.fft")) {
        EXPECT_EQ(test::read_bytes("mem/power.fft"), test::read_bytes("power.fft"));
      }
      // The state left for the next call is the same too.
      EXPECT_EQ(memory_state.fpar.values, file_state.fpar.values);
      EXPECT_EQ(memory_state.design.m1, file_state.design.m1);

      if (c.index == 114 || c.index == 205) {
        EXPECT_EQ(m.output.header.nx, 0);
        // 205: the input and fifteen products; 114: levels PAR(6), PAR(6) + PAR(3), ... below PAR(7).
        const std::size_t levels = static_cast<std::size_t>(std::ceil((q.par[6] - q.par[5]) / q.par[2]));
        ASSERT_EQ(m.extra.size(), c.index == 205 ? 16u : levels);
        EXPECT_EQ(stack_bytes(m.extra), test::read_bytes("out.grd"));
      } else if (c.index == 107) {
        // One row per table line after the five header lines, in the table's order and values.
        const auto lines = test::file_lines("table.txt");
        ASSERT_EQ(euler.size() + 5, lines.size());
        ASSERT_EQ(static_cast<std::int32_t>(euler.size()), f.status);
        ASSERT_GT(euler.size(), 10u);
        for (std::size_t k = 0; k < euler.size(); ++k)
          EXPECT_EQ(lines[k + 5].substr(0, 9), io::real_field(euler[k].x, 9, 1)) << k;
      } else if (c.index == 108) {
        ASSERT_GT(slopes.size(), 10u);
        ASSERT_EQ(slopes.size(), file_slopes.size());
        for (std::size_t k = 0; k < slopes.size(); ++k) {
          EXPECT_EQ(slopes[k].column, file_slopes[k].column);
          EXPECT_EQ(slopes[k].low, file_slopes[k].low);
          EXPECT_EQ(slopes[k].high, file_slopes[k].high);
        }
      } else {
        EXPECT_TRUE(m.extra.empty());
        EXPECT_EQ(file_bytes(m.output), test::read_bytes("out.grd"));
      }
      // Nothing of the job is left in the folder but its log and "power.fft".
      for (const auto& e : std::filesystem::directory_iterator("mem")) {
        const std::string n = e.path().filename().string();
        EXPECT_TRUE(n == "trs.log" || n == "power.fft") << n;
      }
      EXPECT_TRUE(wd.scratch_files().empty());
    }
  }
}

// Everything a memory job gives back, as bytes, with its folder's log and spectra.
struct Outcome {
  std::int32_t status = 0;
  std::vector<unsigned char> grids, log, power;
  std::size_t rows = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome run_case(TransformState& state, const std::string& folder, const TopDownGrid& in, const Case& c) {
  const io::Grid input = grid_of(in, c.row_order);
  MemoryJob job;
  job.state = &state;
  job.folder = folder;
  job.request = request_of(in, c);
  job.input = &input;
  Outcome o;
  std::vector<unsigned char> rows;
  auto keep = [&rows](const void* p, std::size_t n) {
    rows.insert(rows.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
  };
  // Field by field: the padding of a row carries no value.
  job.euler_rows = [&](const EulerRow& r) {
    for (float v : {r.x, r.y, r.z, r.fit}) keep(&v, sizeof v);
    ++o.rows;
  };
  job.request.slope_rows = [&](const SlopeRow& r) {
    for (double v : {r.column, r.row}) keep(&v, sizeof v);
    for (float v : {r.low, r.medium, r.high}) keep(&v, sizeof v);
    ++o.rows;
  };
  const MemoryResult m = run_in_memory(job);
  o.status = m.status;
  o.grids = m.extra.empty() ? (m.output.header.nx ? file_bytes(m.output) : rows) : stack_bytes(m.extra);
  o.log = test::read_bytes(io::in_folder(folder, "trs.log"));
  o.power = test::read_bytes(io::in_folder(folder, "power.fft"));
  return o;
}

TEST(InMemory, WritesNothingOutsideItsFolder) {
  test::ScopedWorkDir wd;
  std::filesystem::create_directory("mem");
  TransformState state;
  const TopDownGrid in = field();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Outcome o = run_case(state, "mem", in, c);
    EXPECT_GE(o.status, 0);
    EXPECT_FALSE(o.grids.empty());
    for (const auto& e : std::filesystem::directory_iterator(wd.path()))
      EXPECT_EQ(e.path().filename().string(), "mem");
    for (const auto& e : std::filesystem::directory_iterator("mem")) {
      const std::string n = e.path().filename().string();
      EXPECT_TRUE(n == "trs.log" || n == "power.fft") << n;
    }
  }
}

// Two states in two threads, each running its own sequence of jobs (FPAR and the response context
// carried from job to job), give what the same sequences give one after the other.
TEST(InMemory, TwoStatesInTwoThreadsEqualSerialRuns) {
  test::ScopedWorkDir wd;
  const TopDownGrid in = field();
  const std::vector<Case>& all = cases();
  std::vector<Case> first, second;
  for (std::size_t k = 0; k < all.size(); ++k) (k % 2 == 0 ? first : second).push_back(all[k]);
  auto run_all = [&in](const std::vector<Case>& jobs, const std::string& folder) {
    std::filesystem::create_directory(folder);
    TransformState state;
    std::vector<Outcome> out;
    for (const Case& c : jobs) out.push_back(run_case(state, folder, in, c));
    return out;
  };
  const std::vector<Outcome> serial_first = run_all(first, "s1"), serial_second = run_all(second, "s2");
  std::vector<Outcome> parallel_first, parallel_second;
  std::thread a([&] { parallel_first = run_all(first, "p1"); });
  std::thread b([&] { parallel_second = run_all(second, "p2"); });
  a.join();
  b.join();
  ASSERT_EQ(parallel_first.size(), first.size());
  ASSERT_EQ(parallel_second.size(), second.size());
  for (std::size_t k = 0; k < first.size(); ++k) EXPECT_TRUE(parallel_first[k] == serial_first[k]) << first[k].name;
  for (std::size_t k = 0; k < second.size(); ++k) EXPECT_TRUE(parallel_second[k] == serial_second[k]) << second[k].name;
  EXPECT_TRUE(wd.scratch_files().empty());
}

// A state keeps its spectrum array from job to job: a job after others on another field (the array
// then holds their values) gives the bytes of the same job on a state that went through the same jobs
// (the other values it carries, such as FPAR, are the same) but dropped the array before it.
TEST(InMemory, AKeptSpectrumArrayCarriesNothingIntoTheNextJob) {
  test::ScopedWorkDir wd;
  const TopDownGrid in = field();
  TopDownGrid other = in;
  for (float& v : other.values)
    if (v != kNull) v = -37.0f * v + 1.0e4f;
  std::filesystem::create_directory("kept");
  std::filesystem::create_directory("dropped");
  for (const Case& c : cases()) {
    if (c.ifft < 0) continue;
    SCOPED_TRACE(c.name);
    TransformState kept, dropped;
    for (const Case& before : cases()) {
      if (before.ifft <= 0 || before.index == 205) continue;  // the jobs that fill the spectrum array
      run_case(kept, "kept", other, before);
      run_case(dropped, "dropped", other, before);
    }
    ASSERT_GT(kept.kept_work.size, 0u);
    dropped.kept_work = {};
    dropped.kept_input = {};
    EXPECT_TRUE(run_case(kept, "kept", in, c) == run_case(dropped, "dropped", in, c));
  }
}

// The extended grid and the scratch grids of a job over grids in memory stay in memory: folders
// planted under their names in the job's folder (where a file could not be created) change nothing,
// on every road that does not transform on files. A stale file of such a name is removed, as the file
// road replaces and removes it.
TEST(InMemory, KeepsItsScratchGridsInMemory) {
  test::ScopedWorkDir wd;
  const TopDownGrid in = field();
  std::filesystem::create_directory("free");
  std::filesystem::create_directory("planted");
  for (const char* name : {"~grdext.tmp", "~grdml.tmp", "~grdml2.tmp"})
    std::filesystem::create_directory(std::filesystem::path("planted") / name);
  TransformState free_state, planted_state;
  for (const Case& c : cases()) {
    if (c.ifft < 0) continue;  // the out-of-core transform works on its four files
    SCOPED_TRACE(c.name);
    const Outcome a = run_case(free_state, "free", in, c), b = run_case(planted_state, "planted", in, c);
    EXPECT_GE(a.status, 0);
    EXPECT_TRUE(a == b);
  }
  test::write_bytes("free/~grdext.tmp", "x", 1);
  EXPECT_EQ(run_case(free_state, "free", in, cases()[0]).status, 0);
  EXPECT_FALSE(std::filesystem::exists("free/~grdext.tmp"));
}

// "power.fft" that cannot be written (a folder of that name is in the way): the job's status and
// output are those of a job that could write it, and the failure is reported.
TEST(InMemory, PowerFileThatCannotBeWrittenIsReported) {
  test::ScopedWorkDir wd;
  std::filesystem::create_directories("blocked/power.fft");
  std::filesystem::create_directory("free");
  const TopDownGrid in = field();
  const Case c = cases()[0];
  const io::Grid input = grid_of(in, c.row_order);
  MemoryResult results[2];
  for (int k = 0; k < 2; ++k) {
    TransformState state;
    MemoryJob job;
    job.state = &state;
    job.folder = k == 0 ? "blocked" : "free";
    job.request = request_of(in, c);
    job.input = &input;
    results[k] = run_in_memory(job);
  }
  EXPECT_EQ(results[0].status, 0);
  EXPECT_TRUE(results[0].power_file_failed);
  EXPECT_FALSE(results[1].power_file_failed);
  EXPECT_EQ(file_bytes(results[0].output), file_bytes(results[1].output));
  EXPECT_TRUE(std::filesystem::is_directory("blocked/power.fft"));
}

TEST(InMemory, RefusesAnInputThatDoesNotMatchTheRequest) {
  test::ScopedWorkDir wd;
  const TopDownGrid in = testing::sample(20, 10, 1.0f, [](double x, double) { return x; });
  testing::write_grid_file("in.grd", in);
  std::optional<io::Grid> input = io::read_grid("in.grd");
  ASSERT_TRUE(input);
  TransformState state;
  MemoryJob job;
  job.state = &state;
  job.request = testing::request(in, 101, 1);
  job.input = &*input;
  job.request.nx = 21;
  EXPECT_EQ(run_in_memory(job).status, DEVAREV_INVALID_ARGUMENT);
  job.request.nx = 20;
  input->values.pop_back();
  EXPECT_EQ(run_in_memory(job).status, DEVAREV_INVALID_ARGUMENT);
  job.input = nullptr;
  EXPECT_EQ(run_in_memory(job).status, DEVAREV_INVALID_ARGUMENT);
  EXPECT_FALSE(std::filesystem::exists("trs.log"));
}

}  // namespace
}  // namespace devarev::transform
