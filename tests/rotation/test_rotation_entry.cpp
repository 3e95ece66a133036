// GEOROT and GEOFLIP as a host calls them through the library, on inputs found to break them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "DEVarev32.h"
#include "io/io.h"
#include "support/test_support.h"

namespace {

using devarev::kNull;
using devarev::test::load;
using devarev::test::read_bytes;
using devarev::test::ScopedWorkDir;

struct Library {
  void* handle = dlopen(DEVAREV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ~Library() {
    if (handle) dlclose(handle);
  }
  template <typename F>
  F* get(const char* name) {
    return reinterpret_cast<F*>(dlsym(handle, name));
  }
};

// A caller's column count of INT32_MAX made the tile number overflow; the source is read as a
// grid of that width, so the first stored row supplies the values and the rest is null.
TEST(GeorotEntry, LargestColumnCountOfTheSource) {
  ScopedWorkDir wd;
  devarev::io::Grid g;
  g.header.nx = 2;
  g.header.ny = 2;
  g.header.dx = g.header.dy = 1;
  g.values = {1, 2, 3, 4};
  ASSERT_TRUE(devarev::io::write_grid("in.grd", g));
  Library lib;
  auto* georot = lib.get<decltype(::GEOROT)>("GEOROT");
  ASSERT_NE(georot, nullptr);
  const float one = 1, zero = 0, znull = kNull;
  const std::int32_t nxi = std::numeric_limits<std::int32_t>::max(), nyi = 2, nxo = 3, nyo = 2, iord = 1;
  std::vector<float> row(3);
  georot("in.grd", 6, "out.grd", 7, &one, &one, &zero, &zero, &nxi, &nyi, &one, &one, &zero, &zero, &nxo, &nyo,
         row.data(), &zero, &zero, &zero, &zero, &zero, &one, &one, &iord, &znull, &zero, &zero);
  const auto b = read_bytes("out.grd");
  ASSERT_EQ(b.size(), 512u + 6 * 4);
  // Row 1 of the source holds the four stored values, then nulls; row 2 starts beyond the file.
  EXPECT_EQ(load<float>(b, 512), 1.0f);
  EXPECT_EQ(load<float>(b, 516), 2.0f);
  EXPECT_EQ(load<float>(b, 520), 3.0f);
  EXPECT_EQ(load<float>(b, 524), kNull);
  EXPECT_EQ(load<float>(b, 528), kNull);
}

// Source sizes of INT32_MAX by INT32_MAX stored last row first: the byte offset of a source row near
// the top, about 4·2^62, overflowed. Rows beyond any file offset are null like rows beyond the file.
TEST(GeorotEntry, LargestSourceSizesStoredLastRowFirst) {
  ScopedWorkDir wd;
  devarev::io::Grid g;
  g.header.nx = 2;
  g.header.ny = 2;
  g.header.row_order = -2;
  g.header.dx = g.header.dy = 1;
  g.values = {1, 2, 3, 4};
  ASSERT_TRUE(devarev::io::write_grid("in.grd", g));
  Library lib;
  auto* georot = lib.get<decltype(::GEOROT)>("GEOROT");
  ASSERT_NE(georot, nullptr);
  const float one = 1, zero = 0, znull = kNull;
  const std::int32_t big = std::numeric_limits<std::int32_t>::max(), nxo = 3, nyo = 2, iord = 1;
  std::vector<float> row(3);
  georot("in.grd", 6, "out.grd", 7, &one, &one, &zero, &zero, &big, &big, &one, &one, &zero, &zero, &nxo, &nyo,
         row.data(), &zero, &zero, &zero, &zero, &zero, &one, &one, &iord, &znull, &zero, &zero);
  const auto b = read_bytes("out.grd");
  ASSERT_EQ(b.size(), 512u + 6 * 4);
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(load<float>(b, 512 + 4 * k), kNull) << k;
}

}  // namespace
