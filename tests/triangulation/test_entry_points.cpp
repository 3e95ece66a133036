// TRMESH, INTRC0 and COORDS through the shared library, as a host calls them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using TrmeshFn = void (*)(int32_t*, float*, float*, int32_t*, int32_t*, int32_t*, int32_t*);
using Intrc0Fn = void (*)(const int32_t*, const float*, const float*, const float*, const float*, const float*,
                          const int32_t*, const int32_t*, const int32_t*, int32_t*, float*, int32_t*);
using CoordsFn = void (*)(const float*, const float*, const float*, const float*, const float*, const float*,
                          const float*, const float*, float*, int32_t*);

// The handle is a function-local static, so the library is loaded on the first call and stays open
// for later ones. If loading or lookup fails the result is null, which the tests assert on before
// calling through the pointer.
void* symbol(const char* name) {
  static void* library = dlopen(DEVAREV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  return library ? dlsym(library, name) : nullptr;
}

}  // namespace

// The square (0,0), (1,0), (1,1), (0,1) with values 0, 1, 3, 5 (the lists traced by hand in the mesh
// tests), then interpolation on the caller's arrays.
TEST(EntryPoints, TrmeshThenIntrc0OnCallerArrays) {
  auto trmesh = reinterpret_cast<TrmeshFn>(symbol("TRMESH"));
  auto intrc0 = reinterpret_cast<Intrc0Fn>(symbol("INTRC0"));
  ASSERT_TRUE(trmesh && intrc0);
  int32_t n = 4, ier = 99;
  std::vector<float> x{0, 1, 1, 0}, y{0, 0, 1, 1}, z{0, 1, 3, 5};
  // All four nodes lie on the hull, so 6N-6-2NB = 24-6-8 = 10 entries are in use, and the
  // comparisons below stop at 10 of the 12.
  std::vector<int32_t> adj(12), link(12), last(4);
  trmesh(&n, x.data(), y.data(), adj.data(), link.data(), last.data(), &ier);
  ASSERT_EQ(ier, 0);
  EXPECT_EQ(n, 4);
  // A ring starts at the entry after LAST. For node 1, LAST is 7, LINK(7) = 1, then 2, then 7,
  // which reads 2, 3, -4 from ADJ; the minus sign marks the end of a hull node's ring.
  EXPECT_EQ(std::vector<int32_t>(adj.begin(), adj.begin() + 10), (std::vector<int32_t>{2, 3, 3, -1, 1, -2, -4, 4, 1, -3}));
  EXPECT_EQ(std::vector<int32_t>(link.begin(), link.begin() + 10), (std::vector<int32_t>{2, 7, 4, 3, 6, 8, 1, 5, 10, 9}));
  EXPECT_EQ(last, (std::vector<int32_t>{7, 4, 6, 10}));

  struct Case {
    float px, py;
    int32_t ist;
    float value;
    // The first point lies in triangle 1, 3, 4, where the plane is 5y - 2x: 3.75 - 0.5 = 3.25. The
    // second is outside, and 2 is the value midway along edge 2-3. Starts 0 and 5 are not nodes of
    // 1..4.
    int32_t ier;
  } cases[] = {{0.25f, 0.75f, 1, 3.25f, 0}, {2, 0.5f, 4, 2, 1}, {0.5f, 0.5f, 0, 0, -1}, {0.5f, 0.5f, 5, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ist);
    int32_t ist = c.ist, status = 99;
    // Starts at -1 so that the 0 expected on failure must have been written by the call.
    float pz = -1;
    intrc0(&n, &c.px, &c.py, x.data(), y.data(), z.data(), adj.data(), link.data(), last.data(), &ist, &pz, &status);
    EXPECT_EQ(status, c.ier);
    EXPECT_NEAR(pz, c.value, 2e-5f);  // single-precision weights
    if (c.ier == -1) {
      EXPECT_EQ(ist, c.ist);
    }
  }
}

TEST(EntryPoints, TrmeshBadInput) {
  auto trmesh = reinterpret_cast<TrmeshFn>(symbol("TRMESH"));
  ASSERT_TRUE(trmesh);
  std::vector<int32_t> adj(30), link(30), last(5);
  struct Case {
    const char* name;
    int32_t n;
    std::vector<float> x, y;
    bool null_x;
    int32_t ier;
  } cases[] = {
      {"N = 0 reads nothing", 0, {}, {}, true, -1},
      {"null coordinates", 4, {}, {}, true, -996},
      {"NaN coordinate", 4, {0, 1, NAN, 0}, {0, 0, 1, 1}, false, -996},
      {"sloping line", 3, {0, 1, 2}, {0, 1, 2}, false, -2},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t n = c.n, ier = 99;
    // The N = 0 case also passes null pointers but expects -1, so the node count must take
    // precedence over the null check.
    trmesh(&n, c.null_x ? nullptr : c.x.data(), c.null_x ? nullptr : c.y.data(), adj.data(), link.data(), last.data(), &ier);
    EXPECT_EQ(ier, c.ier);
  }
}

TEST(EntryPoints, Coords) {
  auto coords = reinterpret_cast<CoordsFn>(symbol("COORDS"));
  ASSERT_TRUE(coords);
  const float xp = 0.5f, yp = 1, x1 = 0, x2 = 2, x3 = 0, y1 = 0, y2 = 0, y3 = 4;
  float b[3] = {9, 9, 9};
  int32_t ier = 99;
  coords(&xp, &yp, &x1, &x2, &x3, &y1, &y2, &y3, b, &ier);
  EXPECT_EQ(ier, 0);
  // The weights are 1 - 0.25 - 0.25, 0.5/2 and 1/4.
  EXPECT_EQ(b[0], 0.5f);  // exact: small binary fractions throughout
  EXPECT_EQ(b[1], 0.25f);
  EXPECT_EQ(b[2], 0.25f);
  const float c3 = 4;  // (0,0), (2,0), (4,0): collinear
  // Distinct markers replace the earlier weights, so a write to any of them in the collinear case
  // shows.
  b[0] = 7, b[1] = 8, b[2] = 9;
  coords(&xp, &yp, &x1, &x2, &c3, &y1, &y2, &y1, b, &ier);
  EXPECT_EQ(ier, 1);
  EXPECT_EQ(b[0], 7);
  EXPECT_EQ(b[1], 8);
  EXPECT_EQ(b[2], 9);
}
