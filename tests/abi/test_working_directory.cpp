// The entry points that work on named files in the working directory: names with blanks (a NUL inside
// the buffer ends the name, so "my out.grd" is never written as "my") and the directory's call lock.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "DEVarev32.h"
#include "io/io.h"
#include "support/test_support.h"

namespace io = devarev::io;
using devarev::test::padded;
using devarev::test::ScopedWorkDir;

namespace {

// Calls the library's file-writing entry points by name through dlopen and checks what each leaves
// in the working directory. file_calls() wraps them in one signature, so each of the first two
// tests can loop over the same table. Every pass takes its own ScopedWorkDir, then writes the
// inputs, then makes the call, because the names are relative. The first test checks how names
// end. The second makes each call while a DirectoryLock is held and again after its release, and
// the last checks the lock by itself. Pass Library by reference, since a copy would dlclose the
// same handle again.
struct Library {
  void* handle = dlopen(DEVAREV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ~Library() {
    if (handle) dlclose(handle);
  }
  // F is a function type, taken by callers as decltype(::NAME) from the header, so the compiler
  // checks the arguments although the address is looked up at run time.
  template <typename F>
  F* get(const char* name) {
    return reinterpret_cast<F*>(dlsym(handle, name));
  }
};

constexpr int kSide = 64;

// A smooth 64 x 64 field of unit spacing (a buried sphere's vertical attraction) and its points.
void write_inputs() {
  io::Grid g;
  g.header.nx = g.header.ny = kSide;
  g.header.dx = g.header.dy = 1;
  g.values.resize(kSide * kSide);
  for (int j = 0; j < kSide; ++j)
    for (int i = 0; i < kSide; ++i) {
      // The peak lies over node (30, 34), where the distance is just z = 8: 1e4 * 8 / 64^1.5 =
      // 80000 / 512 = 156.25.
      const double dx = i - 30.0, dy = j - 34.0, z = 8.0;
      g.values[j * kSide + i] = static_cast<float>(1.0e4 * z / std::pow(dx * dx + dy * dy + z * z, 1.5));
    }
  // A fatal failure leaves only this helper, so the points file is then not written. ASSERT_TRUE
  // also requires the helper to return void.
  ASSERT_TRUE(io::write_grid("my in.grd", g));
  std::vector<std::vector<float>> records;
  for (int k = 0; k < 60; ++k) {
    // Since 37 and 61 share no factor, the 60 x values all differ and no two points coincide. Both
    // coordinates stay in 0..7, the span of the 8 x 8 output grids. For k = 1, x = 37/60 * 7 =
    // 4.317, y = 23/58 * 7 = 2.776 and z = 4.934, on a plane.
    const float x = static_cast<float>((k * 37) % 61) / 60.0f * 7.0f, y = static_cast<float>((k * 23) % 59) / 58.0f * 7.0f;
    records.push_back({x, y, x * 0.5f + y});
  }
  devarev::test::write_points("my in.pnt", records);
}

// A call of one entry point on the inputs of write_inputs(); returns its status (0 for the entry points
// that have none).
struct FileCall {
  const char* what;
  bool points;  // reads "my in.pnt" rather than "my in.grd"
  std::function<std::int32_t(Library&, const std::string& in, const std::string& out)> call;
};

// Runs one TRS filter on the 64 x 64 grid. The index, window and par are taken by value, so the
// call gets pointers to local copies and the table's values stay as they are.
std::int32_t trs(Library& lib, const std::string& in, const std::string& out, std::int32_t index, std::int32_t nwin,
         std::vector<float> par) {
  std::int32_t ihdr[10] = {};
  ihdr[7] = ihdr[8] = kSide;
  float rhdr[6] = {0, 0, 0, 0, 1, 1};
  // Only filter 101 runs with ifft = 1. The odd start value of ier makes a call that never sets
  // its status recognisable in the refusal test.
  std::int32_t itrend = 0, ifft = index == 101 ? 1 : 0, ier = 12345;
  // Fills the list up to PAR1..PAR8 with zeros, so {100} sets PAR1 alone. All eight addresses are
  // passed below, so the vector must have eight elements.
  par.resize(8, 0.0f);
  float zmin = 0, zmax = 0;
  // Room for 131088 floats, sized with 128, twice kSide. A larger kSide needs this size raised
  // too.
  std::vector<float> work(static_cast<std::size_t>(4 * 2 * 128 * 128 + 16), 0.0f);
  lib.get<decltype(::TRS)>("TRS")(in.data(), static_cast<int32_t>(in.size()), ihdr, rhdr, out.data(),
                                  static_cast<int32_t>(out.size()), &index, &itrend, &nwin, &ifft, work.data(),
                                  &par[0], &par[1], &par[2], &par[3], &par[4], &par[5], &par[6], &par[7], &zmin,
                                  &zmax, &ier);
  return ier;
}

std::vector<FileCall> file_calls() {
  // Static because the lambdas capture nothing and run after this function has returned. The
  // entries share these variables, so zmin and zmax carry over from one call to the next.
  static float x0 = 0, y0 = 0, d = 1, zero = 0, null = -99, zmin = 0, zmax = 0, radius = 0, angle = 0;
  static std::int32_t n8 = 8, one = 1, zero_i = 0;
  return {
      {"TRS 101", false, [](Library& l, auto& in, auto& out) { return trs(l, in, out, 101, 5, {100}); }},
      {"TRS 107", false, [](Library& l, auto& in, auto& out) { return trs(l, in, out, 107, 11, {0, 0, 0, 0, 20, 2, 0, 2}); }},
      {"TRS 108", false, [](Library& l, auto& in, auto& out) { return trs(l, in, out, 108, 33, {0, 0, 0, 0, 0, 8}); }},
      {"GEOFLIP", false,
       [](Library& l, auto& in, auto& out) {
         l.get<decltype(::GEOFLIP)>("GEOFLIP")(in.data(), static_cast<int32_t>(in.size()), out.data(),
                                               static_cast<int32_t>(out.size()));
         return 0;
       }},
      {"GEOROT", false,
       [](Library& l, auto& in, auto& out) {
         // Input and output have the same 64 x 64 nodes, spacing and origin, and the angle is
         // zero.
         float one_f = 1, zero_f = 0, nul = -99, lo = 0, hi = 1;
         std::int32_t side = kSide, iord = 1;
         std::vector<float> row(kSide);
         l.get<decltype(::GEOROT)>("GEOROT")(in.data(), static_cast<int32_t>(in.size()), out.data(),
                                             static_cast<int32_t>(out.size()), &one_f, &one_f, &zero_f, &zero_f,
                                             &side, &side, &one_f, &one_f, &zero_f, &zero_f, &side, &side,
                                             row.data(), &zero_f, &zero_f, &zero_f, &zero_f, &zero_f, &one_f,
                                             &one_f, &iord, &nul, &lo, &hi);
         return 0;
       }},
      {"MINC", true,
       [](Library& l, auto& in, auto& out) {
         std::int32_t ier = 0;
         l.get<decltype(::MINC)>("MINC")(out.data(), static_cast<int32_t>(out.size()), &x0, &y0, &d, &d, &n8, &n8,
                                         &radius, in.data(), static_cast<int32_t>(in.size()), &one, &null, &one,
                                         &zero_i, &one, &zmin, &zmax, &angle, &ier);
         return ier;
       }},
      {"TRIANGULATE", true,
       [](Library& l, auto& in, auto& out) {
         std::int32_t ier = 12345;
         l.get<decltype(::TRIANGULATE)>("TRIANGULATE")(out.data(), static_cast<int32_t>(out.size()), &x0, &y0, &d,
                                                       &d, &n8, &n8, in.data(), static_cast<int32_t>(in.size()),
                                                       &one, &null, &one, &zero_i, &one, &zmin, &zmax, &ier);
         return ier;
       }},
      {"SPLN2G", true,
       [](Library& l, auto& in, auto& out) {
         float dxo = 0, dyo = 0, sigma = 0, omega = 0, weight = 0;
         std::int32_t niter = 0, ier = 12345;
         l.get<decltype(::SPLN2G)>("SPLN2G")(out.data(), static_cast<int32_t>(out.size()), &x0, &y0, &d, &d, &n8,
                                             &n8, &zero, in.data(), static_cast<int32_t>(in.size()), &one, &null,
                                             &one, &zero_i, &one, nullptr, nullptr, nullptr, &dxo, &dyo, &sigma,
                                             &niter, &omega, &weight, &ier);
         return ier;
       }},
      {"EULER_DECON", false,
       [](Library& l, auto&, auto& out) {
         // This entry point reads no input file, so the input name is ignored. Its data are five
         // layers of 12 x 12 nodes in memory, 720 floats.
         std::vector<float> layers(5 * 12 * 12, 1.0f);
         std::int32_t nsol = 0, nhalf = 1, nstep = 1, n12 = 12, ier = 12345;
         float si = 1, thr = 10;
         l.get<decltype(::EULER_DECON)>("EULER_DECON")(out.data(), static_cast<int32_t>(out.size()), &nsol, &nhalf,
                                                       &nstep, &x0, nullptr, &y0, nullptr, &d, &d, &n12, &n12,
                                                       layers.data(), &si, &zero, &zero, &zero, &thr, &zero, &ier);
         return ier;
       }},
  };
}

TEST(NameRules, NulEndsANameWithBlanksAtEveryEntryPoint) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr);
  for (const auto& c : file_calls()) {
    SCOPED_TRACE(c.what);
    ScopedWorkDir wd;
    write_inputs();
    // The length passed on is that of the whole buffer, not the nine characters of the name, so
    // the entry point has to find the end itself.
    const std::string in = padded(c.points ? "my in.pnt" : "my in.grd", 40, true);
    const std::string out = padded("my out.grd", 40, true);
    EXPECT_GE(c.call(lib, in, out), 0);
    EXPECT_TRUE(io::file_exists("my out.grd"));
    // A name cut at its first blank would create this file.
    EXPECT_FALSE(io::file_exists("my"));
    EXPECT_TRUE(wd.scratch_files().empty());
  }
}

TEST(DirectoryLock, SecondCallInTheDirectoryIsRefusedAndTouchesNothing) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr);
  for (const auto& c : file_calls()) {
    SCOPED_TRACE(c.what);
    ScopedWorkDir wd;
    write_inputs();
    const std::string in = padded(c.points ? "my in.pnt" : "my in.grd", 40, true);
    const std::string out = padded("my out.grd", 40, true);
    {
      // Lives only in this inner block: its destructor must release the directory before the
      // second call below.
      const io::DirectoryLock running;  // another call in progress in this directory
      ASSERT_TRUE(running.held());
      const std::int32_t status = c.call(lib, in, out);
      // These two wrappers return a fixed 0, so their refusal shows only in the missing output.
      // The std::string makes this a comparison of text rather than of pointers.
      if (c.what != std::string("GEOFLIP") && c.what != std::string("GEOROT")) {
        EXPECT_EQ(status, DEVAREV_DIRECTORY_BUSY);
      }
      EXPECT_FALSE(io::file_exists("my out.grd"));
      // A refused call must return before it opens its log, or it would disturb the log of the
      // running one.
      for (const char* log : {"minc.log", "trngl.log", "trs.log"}) EXPECT_FALSE(io::file_exists(log)) << log;
    }
    EXPECT_FALSE(io::file_exists(io::kDirectoryLockName));
    // Once the other call has finished, the same call runs; it leaves no lock file behind.
    EXPECT_GE(c.call(lib, in, out), 0);
    EXPECT_TRUE(io::file_exists("my out.grd"));
    EXPECT_FALSE(io::file_exists(io::kDirectoryLockName));
  }
}

TEST(DirectoryLock, StaleLockFileDoesNotBlock) {
  ScopedWorkDir wd;
  // The file's mere existence must not count as a held lock.
  devarev::test::write_bytes(io::kDirectoryLockName, "", 0);  // left by a process that died
  const io::DirectoryLock lock;
  EXPECT_TRUE(lock.held());
  // The first lock is still alive here, so this also shows that two locks within one process
  // exclude each other.
  const io::DirectoryLock second;
  EXPECT_TRUE(second.busy());
}

}  // namespace
