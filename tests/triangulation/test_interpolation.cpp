// Triangle search, barycentric coordinates and linear interpolation on a triangulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "mesh_check.h"
#include "triangulation/mesh_internal.h"

namespace tri = devarev::triangulation;
using devarev::test::orient;

namespace {

// The triangulation state shared by the calls of this file, as a context holds it.
tri::TriangulationState& state() {
  static tri::TriangulationState s;
  return s;
}

struct Mesh {
  std::int32_t n = 0;
  std::vector<float> x, y, z;
  std::vector<std::int32_t> adj, link, last;
  tri::Adjacency view() { return {adj.data(), link.data(), last.data()}; }
  tri::Nodes nodes() const { return {x.data(), y.data()}; }
};

Mesh make_mesh(std::vector<float> x, std::vector<float> y, std::vector<float> z) {
  Mesh m;
  m.n = static_cast<std::int32_t>(x.size());
  m.adj.assign(6 * x.size(), 0);
  m.link.assign(6 * x.size(), 0);
  m.last.assign(x.size(), 0);
  m.x = std::move(x), m.y = std::move(y), m.z = std::move(z);
  tri::Adjacency a = m.view();
  const std::int32_t status = tri::TRMESH(m.n, m.x.data(), m.y.data(), m.z.data(), a, state());
  EXPECT_EQ(status, 0);
  const devarev::test::MeshView view{m.n, m.x.data(), m.y.data(), m.adj.data(), m.link.data(), m.last.data(),
                                     a.nfree, static_cast<std::int32_t>(m.adj.size())};
  EXPECT_EQ(devarev::test::check_mesh(view), "");
  return m;
}

// Unit square (0,0), (1,0), (1,1), (0,1) with diagonal 1-3 and values 0, 1, 3, 5: the surface is
// x + 2y on triangle (1, 2, 3) and -2x + 5y on triangle (1, 3, 4).
Mesh square() { return make_mesh({0, 1, 1, 0}, {0, 0, 1, 1}, {0, 1, 3, 5}); }

Mesh random_mesh(std::uint32_t seed, std::size_t n, float (*f)(float, float)) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0, 1000);
  std::vector<float> x(n), y(n), z(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = d(rng), y[i] = d(rng), z[i] = f(x[i], y[i]);
  return make_mesh(x, y, z);
}

float plane(float x, float y) { return 3.0f + 0.25f * x - 0.5f * y; }

bool is_hull_edge(const Mesh& m, std::int32_t from, std::int32_t to) {
  return m.last[static_cast<std::size_t>(to) - 1] > 0 && m.adj[m.last[to - 1] - 1] == -from;
}

}  // namespace

TEST(Coords, BarycentricCoordinates) {
  struct Case {
    const char* name;
    float xp, yp;
    float b[3];
  } cases[] = {
      {"vertex 1", 0, 0, {1, 0, 0}},
      {"vertex 3", 0, 4, {0, 0, 1}},
      {"midpoint of edge 2-3", 1, 2, {0, 0.5f, 0.5f}},
      {"outside beyond edge 2-3", 2, 4, {-1, 1, 1}},
      {"interior", 0.5f, 1, {0.5f, 0.25f, 0.25f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    float b[3] = {9, 9, 9};
    ASSERT_EQ(tri::COORDS(c.xp, c.yp, 0, 2, 0, 0, 0, 4, b), 0);
    // Every quantity here is exact in single precision.
    EXPECT_EQ(b[0], c.b[0]);
    EXPECT_EQ(b[1], c.b[1]);
    EXPECT_EQ(b[2], c.b[2]);
  }
  float b[3] = {7, 8, 9};
  EXPECT_EQ(tri::COORDS(0.5f, 0.5f, 0, 1, 2, 0, 1, 2, b), 1);  // collinear vertices
  EXPECT_EQ(b[0], 7);
  EXPECT_EQ(b[1], 8);
  EXPECT_EQ(b[2], 9);
}

// Hand-worked values on the square: inside each triangle, on the shared diagonal, on a node, and
// outside facing an edge or beyond a vertex.
TEST(Intrc0, SquareValues) {
  Mesh m = square();
  const tri::Adjacency a = m.view();
  struct Case {
    const char* name;
    float px, py;
    float value;
    std::int32_t status;
  } cases[] = {
      {"triangle 1-2-3", 0.75f, 0.25f, 1.25f, 0},
      {"triangle 1-3-4", 0.25f, 0.75f, 3.25f, 0},
      {"on the diagonal", 0.5f, 0.5f, 1.5f, 0},
      {"on node 4", 0, 1, 5, 0},
      {"on hull edge 4-1", 0, 0.5f, 2.5f, 0},
      {"facing middle of edge 2-3", 2, 0.5f, 2, 1},
      {"facing edge 3-4 off centre", 0.25f, 7, 4.5f, 1},
      {"beyond vertex 2", 2, -1, 1, 1},
      {"beyond vertex 4", -3, 2, 5, 1},
      {"far beyond vertex 3", 1e6f, 1e6f, 3, 1},
  };
  for (const Case& c : cases) {
    for (std::int32_t start = 1; start <= 4; ++start) {
      SCOPED_TRACE(std::string(c.name) + ", start " + std::to_string(start));
      std::int32_t ist = start;
      const tri::Interpolation r = tri::INTRC0(4, c.px, c.py, m.x.data(), m.y.data(), m.z.data(), a, ist, state());
      EXPECT_EQ(r.status, c.status);
      // Barycentric weights carry a few single-precision roundings.
      EXPECT_NEAR(r.value, c.value, 4e-6f * 5);
      EXPECT_GE(ist, 1);
      EXPECT_LE(ist, 4);
    }
  }
}

// Slivers whose area COORDS rounds to zero in single precision although the triangle is not degenerate:
// the mesh holds them (its side tests are exact), and INTRC0 interpolates in them instead of reporting a
// degenerate triangle (-2); at a vertex the value is that vertex's.
TEST(Intrc0, SliverWhoseAreaRoundsToZero) {
  const float slivers[][6] = {{1343.68054f, 1407.71558f, 1863.58533f, 986.708191f, 2725.78662f, 288.516785f},
                              {863.325989f, 358.471436f, 763.178772f, 615.786133f, 390.085724f, 1574.39819f},
                              {1735.1687f, 2825.51074f, 1560.37891f, 2248.49951f, 1224.4104f, 1139.40991f}};
  for (const auto& t : slivers) {
    SCOPED_TRACE(t[0]);
    float b[3] = {7, 7, 7};
    ASSERT_EQ(tri::COORDS(t[0], t[1], t[0], t[2], t[4], t[1], t[3], t[5], b), 1);  // the rounded area is 0
    ASSERT_NE(tri::exact::orientation(t[0], t[1], t[2], t[3], t[4], t[5]), 0);
    Mesh m = make_mesh({t[0], t[2], t[4]}, {t[1], t[3], t[5]}, {10, 20, 30});
    ASSERT_EQ(m.n, 3);
    for (std::int32_t k = 1; k <= 3; ++k) {
      std::int32_t ist = 1;
      const tri::Interpolation r = tri::INTRC0(m.n, m.x[k - 1], m.y[k - 1], m.x.data(), m.y.data(), m.z.data(), m.view(), ist, state());
      EXPECT_EQ(r.status, 0) << k;
      // Weights from double-precision areas of a sliver: near 1 and 0 to a few float ulps.
      EXPECT_NEAR(r.value, m.z[k - 1], 1e-4f) << k;
    }
  }
}

TEST(Intrc0, InvalidArgumentsLeaveStartNode) {
  Mesh m = square();
  const tri::Adjacency a = m.view();
  for (std::int32_t bad : {0, 5, -3}) {
    std::int32_t ist = bad;
    const tri::Interpolation r = tri::INTRC0(4, 0.5f, 0.5f, m.x.data(), m.y.data(), m.z.data(), a, ist, state());
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(ist, bad);
  }
  std::int32_t ist = 1;
  EXPECT_EQ(tri::INTRC0(2, 0.5f, 0.5f, m.x.data(), m.y.data(), m.z.data(), a, ist, state()).status, -1);
  // A point with a NaN coordinate has no triangle.
  const tri::Interpolation r = tri::INTRC0(4, NAN, 0.5f, m.x.data(), m.y.data(), m.z.data(), a, ist, state());
  EXPECT_EQ(r.status, -2);
  EXPECT_EQ(r.value, 0);
}

// A linear function is reproduced inside the hull, whatever the start node.
TEST(Intrc0, ReproducesPlaneInsideHull) {
  Mesh m = random_mesh(7, 3000, plane);
  const tri::Adjacency a = m.view();
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(0, 1000);
  std::int32_t ist = 1;
  int inside = 0;
  for (int q = 0; q < 20000; ++q) {
    const float px = d(rng), py = d(rng);
    const tri::Interpolation r = tri::INTRC0(m.n, px, py, m.x.data(), m.y.data(), m.z.data(), a, ist, state());
    ASSERT_TRUE(r.status == 0 || r.status == 1);
    if (r.status != 0) continue;
    ++inside;
    // Values up to ~500 and single-precision weights: a few ulps of 500 (6e-5), times the spread of
    // the weights in flat triangles.
    ASSERT_NEAR(r.value, plane(px, py), 2e-3f) << px << "," << py;
  }
  EXPECT_GT(inside, 19000);
}

// Every answer of the search is checked against the geometry: a counterclockwise triangle of the mesh
// holding P, or a visible hull chain whose neighbouring hull edges are not visible.
TEST(Trloc, AnswersMatchGeometry) {
  // Random nodes, and a lattice whose hull edges carry collinear hull nodes.
  std::vector<float> lx, ly, lz;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) lx.push_back(50.0f * i), ly.push_back(50.0f * j), lz.push_back(0);
  for (Mesh m : {random_mesh(3, 400, plane), make_mesh(lx, ly, lz)}) {
    SCOPED_TRACE(m.n);
    const tri::Adjacency a = m.view();
    const tri::Nodes p = m.nodes();
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-500, 1500);
    int outside = 0, inside = 0;
    for (int q = 0; q < 5000; ++q) {
      float px = d(rng), py = d(rng);
      if (q % 2 == 1) {
        // On lattice lines: on edges, on nodes, and in line with hull edges from outside.
        px = 25.0f * std::round(px / 25.0f);
        py = 25.0f * std::round(py / 25.0f);
      }
      const std::int32_t start = 1 + static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(m.n));
      const tri::Location l = tri::TRLOC(start, px, py, m.n, p, a, state());
      ASSERT_FALSE(l.failed);
      ASSERT_NE(l.i1, 0);
      const auto O = [&](std::int32_t u, std::int32_t v) { return orient(p.X(u), p.Y(u), p.X(v), p.Y(v), px, py); };
      if (l.i3 != 0) {
        ++inside;
        EXPECT_GT(orient(p.X(l.i1), p.Y(l.i1), p.X(l.i2), p.Y(l.i2), p.X(l.i3), p.Y(l.i3)), 0);
        EXPECT_GE(O(l.i1, l.i2), 0);
        EXPECT_GE(O(l.i2, l.i3), 0);
        EXPECT_GE(O(l.i3, l.i1), 0);
        // (i1, i2, i3) is a triangle of the mesh: i3 follows i2 in i1's ring.
        const std::int32_t lp = tri::TRPTR(m.last[l.i1 - 1], l.i2, a);
        EXPECT_EQ(std::abs(m.adj[m.link[lp - 1] - 1]), l.i3);
      } else {
        ++outside;
        // Walk clockwise from i1 to i2: every hull edge passed is seen from P (P strictly right of it).
        std::int32_t u = l.i1;
        for (int guard = 0; u != l.i2 && guard <= m.n; ++guard) {
          const std::int32_t next = -m.adj[m.last[u - 1] - 1];
          ASSERT_GT(next, 0);
          EXPECT_TRUE(is_hull_edge(m, next, u));
          EXPECT_LT(O(next, u), 0);
          u = next;
        }
        ASSERT_EQ(u, l.i2);
        // The hull edges on either side of the chain are not seen.
        const std::int32_t ccw = m.adj[m.link[m.last[l.i1 - 1] - 1] - 1];
        const std::int32_t cw = -m.adj[m.last[l.i2 - 1] - 1];
        EXPECT_GE(O(l.i1, ccw), 0);
        EXPECT_GE(O(cw, l.i2), 0);
      }
    }
    EXPECT_GT(inside, 500);
    EXPECT_GT(outside, 500);
  }
}

// A start node outside 1..N draws a random start: the answer is the same and the seeds advance.
TEST(Trloc, OutOfRangeStartDrawsRandomNode) {
  Mesh m = square();
  const tri::Adjacency a = m.view();
  tri::TriangulationState& s = state();
  const tri::TriangulationState before = s;
  const tri::Location l = tri::TRLOC(0, 0.75f, 0.25f, 4, m.nodes(), a, state());
  EXPECT_NE(s.seed_x, before.seed_x);
  std::vector<std::int32_t> t{l.i1, l.i2, l.i3};
  std::sort(t.begin(), t.end());
  EXPECT_EQ(t, (std::vector<std::int32_t>{1, 2, 3}));
}

// Nodes on one line stored as a triangle: a point on that line is left of every edge from every node,
// which is the all-collinear answer.
TEST(Trloc, CollinearStructureGivesZeroes) {
  std::vector<float> x{0, 1, 2}, y{0, 0, 0}, z{1, 2, 3};
  std::vector<std::int32_t> adj{2, -3, 3, -1, 1, -2}, link{2, 1, 4, 3, 6, 5}, last{2, 4, 6};
  const tri::Adjacency a{adj.data(), link.data(), last.data()};
  const tri::Location l = tri::TRLOC(1, 3, 0, 3, tri::Nodes{x.data(), y.data()}, a, state());
  EXPECT_FALSE(l.failed);
  EXPECT_EQ(l.i1, 0);
  EXPECT_EQ(l.i2, 0);
  EXPECT_EQ(l.i3, 0);
  std::int32_t ist = 1;
  const tri::Interpolation r = tri::INTRC0(3, 3, 0, x.data(), y.data(), z.data(), a, ist, state());
  EXPECT_EQ(r.status, -2);
  EXPECT_EQ(r.value, 0);
}

// A clockwise triangle stored as if it were counterclockwise sends every hull walk round and round;
// the search gives up after its capped restarts instead of hanging.
TEST(Trloc, InconsistentStructureEndsAfterCappedRestarts) {
  std::vector<float> x{0, 0, 1}, y{0, 1, 0}, z{1, 2, 3};
  std::vector<std::int32_t> adj{2, -3, 3, -1, 1, -2}, link{2, 1, 4, 3, 6, 5}, last{2, 4, 6};
  const tri::Adjacency a{adj.data(), link.data(), last.data()};
  const tri::Location l = tri::TRLOC(1, 0.2f, 0.2f, 3, tri::Nodes{x.data(), y.data()}, a, state());
  EXPECT_TRUE(l.failed);
  std::int32_t ist = 2;
  const tri::Interpolation r = tri::INTRC0(3, 0.2f, 0.2f, x.data(), y.data(), z.data(), a, ist, state());
  EXPECT_EQ(r.status, -2);
  EXPECT_EQ(ist, 2);
}

// A point about 2e-6 from the edge 19-22, inside the hull: the single-precision differences of LSIDE
// put it inside the triangles on both sides of that edge while the rounded area checks put it outside,
// from every start (the search used to restart from random nodes and give up, and INTRC0 reported -2).
// Where the rounded tests cannot decide, they are decided exactly: the search finds the triangle that
// holds the point, without a single restart.
TEST(Trloc, PointAtRoundingDistanceFromAnEdgeIsLocated) {
  std::vector<float> x{1538.5437f, 1538.47705f, 1536.4856f, 1537.56152f, 1537.95972f, 1538.83594f, 1537.3551f,
                       1537.80115f, 1537.07202f, 1538.50537f, 1538.64502f, 1538.83398f, 1538.80298f, 1536.24377f,
                       1125.91602f, 1242.52588f, 1775.38379f, 454.265594f, 1989.30676f, 893.269714f, 1754.13123f,
                       1457.18079f, 1375.65137f, 395.345734f, 1776.7644f, 196.11264f, 643.372925f, 224.721909f,
                       584.687134f};
  std::vector<float> y{1229.14368f, 1230.85535f, 1228.81775f, 1231.67871f, 1229.63623f, 1231.18579f, 1231.00415f,
                       1229.66895f, 1229.18262f, 1229.39319f, 1230.31982f, 1230.2395f, 1229.04736f, 1230.53357f,
                       550.916809f, 1113.43286f, 1414.40881f, 1192.67554f, 360.896393f, 1006.33234f, 1896.62756f,
                       971.016174f, 482.24118f, 766.676147f, 331.204041f, 577.555115f, 1585.6532f, 1053.38721f,
                       335.288086f};
  Mesh m = make_mesh(x, y, std::vector<float>(x.size(), 1.0f));
  ASSERT_EQ(m.n, 29);
  const float px = 1674.29565f, py = 722.078735f;
  // Exactly, P lies inside triangle (19, 22, 25), just left of 19->22.
  EXPECT_GT(orient(m.x[18], m.y[18], m.x[21], m.y[21], px, py), 0);
  EXPECT_GT(orient(m.x[21], m.y[21], m.x[24], m.y[24], px, py), 0);
  EXPECT_GT(orient(m.x[24], m.y[24], m.x[18], m.y[18], px, py), 0);
  const tri::TriangulationState before = state();
  const tri::Location l = tri::TRLOC(4, px, py, m.n, m.nodes(), m.view(), state());
  EXPECT_FALSE(l.failed);
  std::vector<std::int32_t> found{l.i1, l.i2, l.i3};
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::int32_t>{19, 22, 25}));
  // No random draw: the seeds are where they were.
  const tri::TriangulationState after = state();
  EXPECT_EQ(after.seed_x, before.seed_x);
  EXPECT_EQ(after.seed_y, before.seed_y);
  EXPECT_EQ(after.seed_z, before.seed_z);
  std::int32_t ist = 4;
  const tri::Interpolation r = tri::INTRC0(m.n, px, py, m.x.data(), m.y.data(), m.z.data(), m.view(), ist, state());
  EXPECT_EQ(r.status, 0);
  EXPECT_NEAR(r.value, 1.0f, 1e-5f);  // every value is 1: the weights sum to 1 up to a few ulps
}

// The rings stored consecutively (and the nodes renumbered) by repack_rings must give every search the
// same answer as the structure it came from: a search on packed rings reads them without LINK, and
// must still take the same steps, including which of two triangles a point on an edge falls in. The
// start node is carried from point to point as the gridding job carries it. The lattice has points on
// nodes and edges and cocircular quadruples; the sweep also leaves the hull.
TEST(Trloc, PackedRingsGiveTheSameAnswers) {
  std::vector<Mesh> meshes;
  meshes.push_back(random_mesh(11, 3000, plane));
  {
    std::vector<float> x, y, z;
    std::mt19937 rng(12);
    std::vector<std::pair<float, float>> p;
    for (int i = 0; i < 40; ++i)
      for (int j = 0; j < 30; ++j) p.emplace_back(4.0f * i, 4.0f * j);
    std::shuffle(p.begin(), p.end(), rng);
    for (auto [px, py] : p) x.push_back(px), y.push_back(py), z.push_back(plane(px, py));
    meshes.push_back(make_mesh(x, y, z));
  }
  const float steps[2] = {7.0f, 1.0f};  // the lattice sweep meets its nodes and edges
  for (std::size_t which = 0; which < meshes.size(); ++which) {
    Mesh& mesh = meshes[which];
    const float step = steps[which];
    const auto count = static_cast<std::size_t>(mesh.n);
    std::vector<std::int32_t> reversed(count);
    for (std::size_t i = 0; i < count; ++i) reversed[i] = static_cast<std::int32_t>(count - i);
    const tri::Adjacency original = mesh.view();
    for (const bool renumber : {false, true}) {
      SCOPED_TRACE(renumber ? "renumbered" : "same numbers");
      tri::PackedMesh packed = tri::repack_rings(mesh.n, original, renumber ? std::span<const std::int32_t>(reversed)
                                                                            : std::span<const std::int32_t>());
      const tri::Adjacency view = packed.view();
      ASSERT_TRUE(view.rings_packed);
      // New number of original node k, and coordinates in the new numbering.
      const auto label = [&](std::int32_t k) { return k == 0 || !renumber ? k : packed.new_label[k - 1]; };
      std::vector<float> px(count), py(count);
      for (std::size_t k = 1; k <= count; ++k) {
        const auto l = static_cast<std::size_t>(label(static_cast<std::int32_t>(k)));
        px[l - 1] = mesh.x[k - 1], py[l - 1] = mesh.y[k - 1];
      }
      const tri::Nodes packed_nodes{px.data(), py.data()};
      std::int32_t ist = 1, packed_ist = label(1);
      int mismatches = 0;
      for (int j = 0; j <= 130 && mismatches < 5; ++j) {
        for (int i = 0; i <= 180; ++i) {
          const float qx = step * static_cast<float>(i - 10), qy = step * static_cast<float>(j - 5);
          const tri::TriangulationState seeds = state();
          const tri::Location a = tri::TRLOC(ist, qx, qy, mesh.n, mesh.nodes(), original, state());
          state() = seeds;
          const tri::Location b = tri::TRLOC(packed_ist, qx, qy, mesh.n, packed_nodes, view, state());
          if (label(a.i1) != b.i1 || label(a.i2) != b.i2 || label(a.i3) != b.i3 || a.failed != b.failed) {
            ADD_FAILURE() << "at (" << qx << ", " << qy << ")";
            ++mismatches;
          }
          if (a.i1 != 0) ist = a.i1;
          if (b.i1 != 0) packed_ist = b.i1;
        }
      }
    }
  }
}

// The grid evaluation on several threads must give the bytes of the node-by-node loop with the start
// node carried along: where a grid node lies on an edge or a node of the mesh, or inside a triangle
// found from another side, the vertex order of the triangle found changes the rounding of the value.
// The lattice mesh has grid nodes on its nodes and edges and cocircular quadruples; the grids reach
// beyond the hull (where every start gives the same search result) or lie inside it; one grid is a
// single long row, one has more bands than rows, two are a column or two wide.
TEST(InterpolateGrid, ThreadCountsGiveTheSerialBytes) {
  std::mt19937 rng(11);
  struct Case {
    const char* name;
    Mesh mesh;
    tri::GridNodes grid;
  };
  std::vector<Case> cases;
  cases.push_back({"random", random_mesh(5, 3000, [](float x, float y) { return std::sin(x / 90.0f) * y; }),
                   {-50.0f, -30.0f, 3.7f, 4.1f, 300, 290}});
  cases.push_back({"random, grid inside the hull", cases.back().mesh, {100.0f, 120.0f, 2.9f, 3.1f, 250, 240}});
  {
    std::vector<float> x, y, z;
    for (int i = 0; i < 40; ++i)
      for (int j = 0; j < 30; ++j) x.push_back(10.0f * i), y.push_back(10.0f * j), z.push_back(std::cos(0.3f * i) * j);
    std::vector<std::size_t> idx(x.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    std::shuffle(idx.begin(), idx.end(), rng);
    std::vector<float> sx, sy, sz;
    for (std::size_t i : idx) sx.push_back(x[i]), sy.push_back(y[i]), sz.push_back(z[i]);
    Mesh lattice = make_mesh(sx, sy, sz);
    cases.push_back({"lattice", lattice, {-5.0f, -5.0f, 2.5f, 2.5f, 170, 130}});
    cases.push_back({"lattice, grid inside the hull", lattice, {20.0f, 20.0f, 2.5f, 1.25f, 120, 160}});
    cases.push_back({"lattice, one row", lattice, {-5.0f, 100.0f, 0.5f, 1.0f, 900, 1}});
    cases.push_back({"lattice, three rows", lattice, {-5.0f, 100.0f, 0.5f, 5.0f, 900, 3}});
    // Bands of a few nodes, on nodes and edges of the mesh: a band's chain often ends before it meets
    // the serial one, and the band after it is then taken up from a wrong start.
    cases.push_back({"lattice, two columns", lattice, {20.0f, 20.0f, 5.0f, 1.25f, 2, 230}});
    cases.push_back({"lattice, one column", lattice, {25.0f, 0.0f, 1.0f, 2.5f, 1, 120}});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tri::Adjacency mesh = c.mesh.view();
    const tri::Nodes nodes = c.mesh.nodes();
    const std::size_t count = static_cast<std::size_t>(c.grid.nx) * static_cast<std::size_t>(c.grid.ny);
    std::vector<float> serial(count);
    std::int32_t serial_status = 0;
    tri::TriangulationState serial_state = state();
    {
      std::int32_t ist = 1;
      std::size_t q = 0;
      for (std::int32_t j = 1; j <= c.grid.ny; ++j) {
        for (std::int32_t i = 1; i <= c.grid.nx; ++i) {
          const float px = c.grid.x0 + static_cast<float>(i - 1) * c.grid.dx;
          const float py = c.grid.y0 + static_cast<float>(j - 1) * c.grid.dy;
          const tri::Interpolation v = tri::INTRC0(c.mesh.n, px, py, nodes, c.mesh.z.data(), mesh, ist, serial_state);
          serial_status = v.status;
          serial[q++] = v.status == 0 ? v.value : -1.0e32f;
        }
      }
    }
    for (const std::int32_t threads : {1, 2, 3, 8, 16}) {
      SCOPED_TRACE(threads);
      std::vector<float> grid(count, 7.0f);
      tri::TriangulationState s = state();
      const std::int32_t status = tri::interpolate_grid(c.mesh.n, nodes, c.mesh.z.data(), mesh, 1, s, c.grid, -1.0e32f,
                                                         grid.data(), threads, {});
      EXPECT_EQ(status, serial_status);
      EXPECT_EQ(std::memcmp(grid.data(), serial.data(), count * sizeof(float)), 0);
      EXPECT_TRUE(s.seed_x == serial_state.seed_x && s.seed_y == serial_state.seed_y && s.seed_z == serial_state.seed_z);
    }
  }
}
