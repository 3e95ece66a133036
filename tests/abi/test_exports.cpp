// The shared library as a host sees it: every entry point of the table resolves by its plain name
// and runs through dlopen with by-reference arguments and blank-padded names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "io/io.h"
#include "support/test_support.h"

namespace io = devarev::io;
using devarev::test::padded;
using devarev::test::ScopedWorkDir;

namespace {

struct EntryPoint {
  const char* name;
  int words;
};
// The rows come from the included file in the middle of the initializer, so it may hold nothing
// but brace-enclosed entries; a row added there is checked by the export test with no change here.
const EntryPoint kEntries[] = {
#include "entry_table.inc"
};

// Each test gets its own fixture object, so the library is opened before and closed after every
// single test.
class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves undefined functions at load, so a missing dependency fails here and not in
    // the middle of a call; RTLD_LOCAL keeps the library's symbols out of the global scope,
    // leaving the handle as the way to them.
    handle_ = dlopen(DEVAREV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp failed, and then the handle is null.
    if (handle_) dlclose(handle_);
  }
  // The cast is unchecked: Fn must repeat the exported signature exactly, and an unknown name
  // gives null, which callers assert on before calling.
  template <typename Fn>
  Fn* entry(const char* name) {
    return reinterpret_cast<Fn*>(dlsym(handle_, name));
  }
  void* handle_ = nullptr;
};

TEST_F(Library, EveryTableEntryIsExported) {
  // An empty table would let the loop below pass without checking anything.
  ASSERT_GT(std::size(kEntries), 0u);
  for (const auto& e : kEntries) {
    SCOPED_TRACE(e.name);
    EXPECT_NE(dlsym(handle_, e.name), nullptr);
  }
}

using ReordrFn = void(const int32_t*, const int32_t*, float*, float*, float*, int32_t*);

TEST_F(Library, ReordrSortsThroughTheAbi) {
  auto* reordr = entry<ReordrFn>("REORDR");
  ASSERT_NE(reordr, nullptr);
  // Flag 2 sorts a1 and carries a2 along: the keys 3, 1, 2, 5, 4 give the index order 2, 3, 1, 5,
  // 4, which takes a2 to 10, 20, 30, 40, 50.
  int32_t n = 5, flag = 2;
  float a1[] = {3, 1, 2, 5, 4}, a2[] = {30, 10, 20, 50, 40}, a3[] = {7, 7, 7, 7, 7};
  int32_t ind[5] = {};
  reordr(&n, &flag, a1, a2, a3, ind);
  const float sorted[] = {1, 2, 3, 4, 5}, companion[] = {10, 20, 30, 40, 50};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(a1[i], sorted[i]);
    EXPECT_EQ(a2[i], companion[i]);
    EXPECT_EQ(a3[i], 7);
  }
  int32_t zero = 0;
  reordr(&zero, &flag, a1, a2, a3, ind);  // N = 0: nothing happens, no crash
  // The flag is still 2, so the third array is not needed and may be null.
  reordr(&n, &flag, a1, a2, nullptr, ind);
  int32_t three = 3;
  reordr(&n, &three, a1, a2, nullptr, ind);  // a missing array the flag asks for: refused
}

using GeoflipFn = void(const char*, int32_t, const char*, int32_t);
using GeorotFn = void(const char*, int32_t, const char*, int32_t, const float*, const float*, const float*,
                      const float*, const int32_t*, const int32_t*, const float*, const float*, const float*,
                      const float*, const int32_t*, const int32_t*, float*, const float*, const float*,
                      const float*, const float*, const float*, const float*, const float*, const int32_t*,
                      const float*, const float*, const float*);

void write_grid_2x2(const std::string& name) {
  io::Grid g;
  g.header.nx = g.header.ny = 2;
  g.header.dx = g.header.dy = 1;
  g.values = {1, 2, 3, 4};
  // A failed assertion returns from this helper only; the calling test goes on.
  ASSERT_TRUE(io::write_grid(name, g));
}

TEST_F(Library, GeoflipNameRules) {
  ScopedWorkDir wd;
  auto* geoflip = entry<GeoflipFn>("GEOFLIP");
  ASSERT_NE(geoflip, nullptr);
  write_grid_2x2("in.grd");
  struct Case {
    std::string in, out;
    const char* written;
  } cases[] = {
      {padded("in.grd", 256, true), padded("a.grd", 256, true), "a.grd"},
      {padded("in.grd", 256, false), padded("b.grd", 256, false), "b.grd"},
      {padded("in.grd", 6, false), padded("c", 8, false), "outfile.grd"},  // name exactly fills its buffer
      {padded("in.grd", 256, true), std::string(16, ' '), "outfile.grd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    // Two cases write outfile.grd, so a file left by the earlier one must not satisfy the length
    // check.
    io::remove_file(c.written);
    geoflip(c.in.data(), static_cast<int32_t>(c.in.size()), c.out.data(), static_cast<int32_t>(c.out.size()));
    // A 512-byte header, then 2 x 2 values of 4 bytes each.
    EXPECT_EQ(io::file_length(c.written), 512 + 16);
  }
  // Zero-length buffers and a missing input: no crash and no output.
  geoflip("in.grd", 0, "z.grd", 0);
  EXPECT_FALSE(io::file_exists("z.grd"));
  std::string missing = padded("missing.grd", 32, true), out = padded("m.grd", 32, true);
  geoflip(missing.data(), 32, out.data(), 32);
  EXPECT_FALSE(io::file_exists("m.grd"));
}

TEST_F(Library, GeorotIdentityThroughTheAbi) {
  ScopedWorkDir wd;
  auto* georot = entry<GeorotFn>("GEOROT");
  ASSERT_NE(georot, nullptr);
  write_grid_2x2("in.grd");
  std::string in = padded("in.grd", 256, true), out = padded("rot.grd", 256, false);
  float one = 1, zero = 0, null = -99, zmin = 1, zmax = 4;
  int32_t two = 2, iord = 1;
  // One element per column of the two-column grid; this is the only argument the signature lets
  // the call write to.
  float row[2];
  georot(in.data(), 256, out.data(), 256, &one, &one, &zero, &zero, &two, &two, &one, &one, &zero, &zero, &two,
         &two, row, &zero, &zero, &zero, &zero, &zero, &one, &one, &iord, &null, &zmin, &zmax);
  auto g = io::read_grid("rot.grd");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->values, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(g->header.zmin, 1.0f);
  EXPECT_EQ(g->header.zmax, 4.0f);
}

}  // namespace
