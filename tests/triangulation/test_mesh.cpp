// Mesh construction: hand-derived small cases, the pre-pass, and invariants plus the Delaunay property on
// random sets, lattices, lines and near-coincident nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mesh_check.h"
#include "triangulation/mesh_internal.h"

namespace tri = devarev::triangulation;
using devarev::test::check_mesh;
using devarev::test::delaunay_violation;
using devarev::test::MeshFacts;
using devarev::test::MeshView;

namespace {

// The triangulation state shared by the calls of this file, as a context holds it.
tri::TriangulationState& state() {
  static tri::TriangulationState s;
  return s;
}

struct Built {
  std::int32_t n = 0;
  std::int32_t status = 0;
  std::vector<float> x, y, z;
  std::vector<std::int32_t> adj, link, last;
  std::int32_t nfree = 0;
  MeshView view() const {
    return {n, x.data(), y.data(), adj.data(), link.data(), last.data(), nfree, static_cast<std::int32_t>(adj.size())};
  }
};

// Runs the construction on copies of the nodes; z (if given) is the companion array.
Built build(std::vector<float> x, std::vector<float> y, std::vector<float> z = {}) {
  Built b;
  b.n = static_cast<std::int32_t>(x.size());
  const std::size_t entries = std::max<std::size_t>(6 * x.size(), 6);
  b.adj.assign(entries, 0);
  b.link.assign(entries, 0);
  b.last.assign(std::max<std::size_t>(x.size(), 1), 0);
  b.x = std::move(x);
  b.y = std::move(y);
  b.z = std::move(z);
  tri::Adjacency mesh{b.adj.data(), b.link.data(), b.last.data()};
  b.status = tri::TRMESH(b.n, b.x.data(), b.y.data(), b.z.empty() ? nullptr : b.z.data(), mesh, state());
  b.nfree = mesh.nfree;
  return b;
}

// A named node set of a table of cases.
struct NodeSet {
  std::string name;
  std::vector<float> x, y;
};

std::vector<float> uniform(std::mt19937& rng, std::size_t n, float lo, float hi) {
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& e : v) e = d(rng);
  return v;
}

std::vector<std::int32_t> head(const std::vector<std::int32_t>& v, std::size_t n) {
  return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Float rounding in the swap test leaves an edge unswapped only when the angle sum is within a few
// 2^-24 (relative) of 180 degrees; FLPTOL is negligible at the coordinate scales used here (edges of
// length 10 or more). A node can then sit inside a circumcircle by about that much relative to R.
constexpr double kDelaunaySlack = 1e-5;
// For quadrilaterals whose terms are below 1e-3 the swap tolerance is FLPTOL relative to 1e-3 of the
// terms, about 1.2e-3 of the angle-sum sine; an unswapped diagonal then intrudes by up to that order.
constexpr double kSmallUnitsSlack = 5e-3;

}  // namespace

// N = 3: the first triangle's lists are fixed by the orientation of nodes 1, 2, 3.
TEST(Trmesh, FirstTriangleListsFollowOrientation) {
  struct Case {
    const char* name;
    std::vector<float> x, y;
    std::vector<std::int32_t> adj;
  } cases[] = {
      {"clockwise", {0, 0, 1}, {0, 1, 0}, {3, -2, 1, -3, 2, -1}},
      {"counterclockwise", {0, 1, 0}, {0, 0, 1}, {2, -3, 3, -1, 1, -2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Built b = build(c.x, c.y);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(b.n, 3);
    EXPECT_EQ(b.nfree, 7);
    EXPECT_EQ(head(b.adj, 6), c.adj);
    EXPECT_EQ(head(b.link, 6), (std::vector<std::int32_t>{2, 1, 4, 3, 6, 5}));
    EXPECT_EQ(b.last, (std::vector<std::int32_t>{2, 4, 6}));
    EXPECT_EQ(check_mesh(b.view()), "");
  }
}

// Square (0,0), (1,0), (1,1), (0,1): node 4 is linked to the hull edge 3-1, and the swap test on the
// diagonal 1-3 sees two right angles (both cosines 0), so the first diagonal stays. Lists traced by hand.
TEST(Trmesh, SquareKeepsFirstDiagonal) {
  const Built b = build({0, 1, 1, 0}, {0, 0, 1, 1});
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(b.nfree, 11);
  EXPECT_EQ(head(b.adj, 10), (std::vector<std::int32_t>{2, 3, 3, -1, 1, -2, -4, 4, 1, -3}));
  EXPECT_EQ(head(b.link, 10), (std::vector<std::int32_t>{2, 7, 4, 3, 6, 8, 1, 5, 10, 9}));
  EXPECT_EQ(b.last, (std::vector<std::int32_t>{7, 4, 6, 10}));
  EXPECT_EQ(check_mesh(b.view()), "");
}

// Nodes 1..6 on one line, node 7 the first off it: nodes 1 and 7 change places (companion too).
TEST(Trmesh, CollinearStartExchangesFirstNodeOffTheLine) {
  const std::vector<float> x{0, 1, 2, 3, 4, 5, 2.5f, 1.5f}, y{0, 0, 0, 0, 0, 0, 3, -2};
  const std::vector<float> z{10, 11, 12, 13, 14, 15, 16, 17};
  const Built b = build(x, y, z);
  ASSERT_EQ(b.status, 0);
  ASSERT_EQ(b.n, 8);
  std::vector<float> ex = x, ey = y, ez = z;
  std::swap(ex[0], ex[6]);
  std::swap(ey[0], ey[6]);
  std::swap(ez[0], ez[6]);
  EXPECT_EQ(b.x, ex);
  EXPECT_EQ(b.y, ey);
  EXPECT_EQ(b.z, ez);
  EXPECT_EQ(check_mesh(b.view()), "");
}

TEST(Trmesh, DegenerateNodeSetsFail) {
  struct Case {
    const char* name;
    std::vector<float> x, y;
    std::int32_t status;
  } cases[] = {
      {"horizontal line (zero y extent)", {0, 1, 2, 3}, {5, 5, 5, 5}, -1},
      {"vertical line (zero x extent)", {2, 2, 2}, {0, 1, 3}, -1},
      {"sloping line", {0, 1, 2, 3, 4}, {0, 2, 4, 6, 8}, -2},
      {"two nodes", {0, 1}, {0, 1}, -1},
      {"one node", {1}, {1}, -1},
      {"three nodes, two coincident", {0, 0, 1}, {0, 0, 1}, -1},
      {"NaN coordinate", {0, 1, NAN, 3}, {0, 2, 1, 0}, -996},
      {"infinite coordinate", {0, 1, 2, 3}, {0, INFINITY, 1, 0}, -996},
      {"extent overflows", {-3e38f, 3e38f, 0}, {0, 0, 1}, -996},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Built b = build(c.x, c.y);
    EXPECT_EQ(b.status, c.status);
    if (c.status == -2 || c.status == -996) {
      // Nothing changed: node 1 stays, no node removed.
      EXPECT_EQ(b.n, static_cast<std::int32_t>(c.x.size()));
      EXPECT_EQ(b.x.front(), c.x.front());
    }
  }
}

// A node that sees a chain of three hull edges is linked to all four chain nodes and becomes a hull
// node; the two nodes inside the chain become interior nodes.
TEST(Trmesh, NodeSeeingHullChainLinksToWholeChain) {
  const Built b = build({0, 4, 2, 1, 3, 2}, {0, 0, 3, -1, -1, -10});
  ASSERT_EQ(b.status, 0);
  MeshFacts facts;
  ASSERT_EQ(check_mesh(b.view(), &facts), "");
  std::vector<std::int32_t> hull = facts.hull;
  std::sort(hull.begin(), hull.end());
  EXPECT_EQ(hull, (std::vector<std::int32_t>{1, 2, 3, 6}));
  std::vector<std::int32_t> ring6;
  for (std::int32_t v : facts.rings[5]) ring6.push_back(v);
  // Counterclockwise around node 6: next hull node 2 first, the chain, and hull node 1 last (negated).
  EXPECT_EQ(ring6, (std::vector<std::int32_t>{2, 5, 4, -1}));
}

// Near-coincident nodes: the lattice has 32767 cells per direction over the extent (here cells of 1).
TEST(Trmesh, PrepassDropsOneOfTwoNodesInACell) {
  // Corners fix the extent to 0..32767; two inner nodes share cell (100, 200); two others straddle the
  // border between cells 300 and 301 and both stay.
  const std::vector<float> x{0, 32767, 32767, 0, 100.25f, 100.75f, 300.9f, 301.1f};
  const std::vector<float> y{0, 0, 32767, 32767, 200.5f, 200.25f, 500.5f, 500.5f};
  std::vector<float> z(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) z[i] = x[i] + 2 * y[i];  // value tied to its node
  const Built b = build(x, y, z);
  ASSERT_EQ(b.status, 0);
  ASSERT_EQ(b.n, 7);
  ASSERT_EQ(b.x.size(), x.size());  // arrays keep their length; only the first n are nodes
  int shared_cell = 0;
  for (std::int32_t k = 0; k < b.n; ++k) {
    EXPECT_EQ(b.z[k], b.x[k] + 2 * b.y[k]) << "value did not move with node " << k + 1;
    if (b.y[k] > 200 && b.y[k] < 201) ++shared_cell;
  }
  EXPECT_EQ(shared_cell, 1);
  EXPECT_TRUE(std::find(b.x.begin(), b.x.begin() + b.n, 300.9f) != b.x.begin() + b.n);
  EXPECT_TRUE(std::find(b.x.begin(), b.x.begin() + b.n, 301.1f) != b.x.begin() + b.n);
  // The kept nodes stay in input order.
  std::vector<float> kept(b.x.begin(), b.x.begin() + b.n), expected;
  for (float v : x) if (std::find(kept.begin(), kept.end(), v) != kept.end()) expected.push_back(v);
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(check_mesh(b.view()), "");
}

// The pre-pass on threads (keys, their sort and their gathering in blocks) must keep and order the
// nodes as on one thread, at a size where the blocks are used: every fifth point shares a cell with
// an earlier one, so which of them stays rests on the sort's order of equal keys.
TEST(Trmesh, PrepassOnThreadsKeepsTheSerialNodes) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(0.0f, 1000.0f), tiny(0.0f, 1e-3f);
  std::vector<float> x, y, z;
  for (int i = 0; i < 90000; ++i) {
    if (i % 5 == 4) {
      const auto j = static_cast<std::size_t>(rng() % x.size());
      x.push_back(x[j] + tiny(rng)), y.push_back(y[j] + tiny(rng));
    } else {
      x.push_back(u(rng)), y.push_back(u(rng));
    }
    z.push_back(static_cast<float>(i));
  }
  std::int32_t n1 = static_cast<std::int32_t>(x.size());
  std::vector<float> x1 = x, y1 = y, z1 = z;
  ASSERT_EQ(tri::PRENOD(n1, x1.data(), y1.data(), z1.data(), 1), 0);
  ASSERT_LT(n1, 80000);  // the shared cells were found
  for (const std::int32_t threads : {2, 7}) {
    SCOPED_TRACE(threads);
    std::int32_t n = static_cast<std::int32_t>(x.size());
    std::vector<float> xt = x, yt = y, zt = z;
    ASSERT_EQ(tri::PRENOD(n, xt.data(), yt.data(), zt.data(), threads), 0);
    ASSERT_EQ(n, n1);
    EXPECT_EQ(xt, x1);
    EXPECT_EQ(yt, y1);
    EXPECT_EQ(zt, z1);
  }
}

// Structural invariants after every kind of construction.
TEST(Trmesh, InvariantsHoldOnVariedNodeSets) {
  std::mt19937 rng(20261222);
  std::vector<NodeSet> cases;
  for (std::size_t n : {4, 5, 10, 100, 2000}) {
    cases.push_back({"random " + std::to_string(n), uniform(rng, n, 0, 1000), uniform(rng, n, 0, 1000)});
  }
  {
    // Lattice of 30 x 20 nodes, spacing 10, in shuffled order: every unit square is cocircular.
    std::vector<std::pair<float, float>> p;
    for (int i = 0; i < 30; ++i)
      for (int j = 0; j < 20; ++j) p.emplace_back(10.0f * i, 10.0f * j);
    std::shuffle(p.begin(), p.end(), rng);
    NodeSet c{"lattice shuffled", {}, {}};
    for (auto [px, py] : p) c.x.push_back(px), c.y.push_back(py);
    cases.push_back(c);
    NodeSet ordered{"lattice row order", {}, {}};
    for (int j = 0; j < 20; ++j)
      for (int i = 0; i < 30; ++i) ordered.x.push_back(10.0f * i), ordered.y.push_back(10.0f * j);
    cases.push_back(ordered);
  }
  {
    // Many nodes on one line and a few off it.
    NodeSet c{"line plus three", {}, {}};
    for (int i = 0; i < 200; ++i) c.x.push_back(5.0f * i), c.y.push_back(0);
    c.x.insert(c.x.begin() + 50, {300, 600, 100});
    c.y.insert(c.y.begin() + 50, {40, -70, 20});
    cases.push_back(c);
  }
  {
    // Random nodes with a near twin each (same lattice cell or the next one) and exact duplicates.
    NodeSet c{"near-coincident pairs", uniform(rng, 500, 0, 1000), uniform(rng, 500, 0, 1000)};
    for (std::size_t i = 0; i < 500; i += 2) {
      c.x.push_back(c.x[i] + 0.01f);
      c.y.push_back(c.y[i] - 0.01f);
      c.x.push_back(c.x[i + 1]);
      c.y.push_back(c.y[i + 1]);
    }
    cases.push_back(c);
  }
  {
    // Small units (a lattice in degrees, spacing 0.001; random nodes over 0.01): quadrilaterals far
    // below unit size still get their swaps, so no zero-area or non-Delaunay triangle is left.
    NodeSet lattice{"lattice in small units", {}, {}};
    std::vector<std::pair<float, float>> p;
    for (int i = 0; i < 30; ++i)
      for (int j = 0; j < 20; ++j) p.emplace_back(0.001f * i, 0.001f * j);
    std::shuffle(p.begin(), p.end(), rng);
    for (auto [px, py] : p) lattice.x.push_back(px), lattice.y.push_back(py);
    cases.push_back(lattice);
    cases.push_back({"random in small units", uniform(rng, 1000, 0, 0.01f), uniform(rng, 1000, 0, 0.01f)});
  }
  {
    // Nodes on a circle (all cocircular) plus its centre.
    NodeSet c{"circle", {500}, {500}};
    for (int i = 0; i < 64; ++i) {
      c.x.push_back(static_cast<float>(500 + 400 * std::cos(i * 2 * M_PI / 64)));
      c.y.push_back(static_cast<float>(500 + 400 * std::sin(i * 2 * M_PI / 64)));
    }
    cases.push_back(c);
  }
  for (const NodeSet& c : cases) {
    SCOPED_TRACE(c.name);
    const Built b = build(c.x, c.y);
    ASSERT_EQ(b.status, 0);
    MeshFacts facts;
    ASSERT_EQ(check_mesh(b.view(), &facts), "");
    const double violation = delaunay_violation(b.view(), facts);
    EXPECT_LE(violation, c.name == "random in small units" ? kSmallUnitsSlack : kDelaunaySlack);
    if (c.name == "near-coincident pairs") {
      // Every twin shares a cell only with its partner, so at most 250 nodes go and no cell holds two.
      EXPECT_GE(b.n, 500);
      EXPECT_LT(b.n, 750);
      std::set<std::pair<int, int>> cells;
      float xmin = *std::min_element(c.x.begin(), c.x.end()), xmax = *std::max_element(c.x.begin(), c.x.end());
      float ymin = *std::min_element(c.y.begin(), c.y.end()), ymax = *std::max_element(c.y.begin(), c.y.end());
      const float dx = (xmax - xmin) / 32767.0f, dy = (ymax - ymin) / 32767.0f;
      for (std::int32_t k = 0; k < b.n; ++k)
        EXPECT_TRUE(cells.insert({static_cast<int>((b.x[k] - xmin) / dx), static_cast<int>((b.y[k] - ymin) / dy)}).second);
    } else {
      EXPECT_EQ(b.n, static_cast<std::int32_t>(c.x.size()));
    }
  }
}

// The swap tolerance is recomputed by every construction: 20 units of 2^-24.
TEST(Trmesh, SwapToleranceIsSetByEveryCall) {
  state().flptol = 0.5f;
  build({0, 1, 0}, {0, 0, 1});
  EXPECT_EQ(state().flptol, 20.0f * std::ldexp(1.0f, -24));
}

// Wichmann-Hill draws from the load-time seeds 1, 2, 3, worked by hand: the first four values of
// RANDIX(100) are 4, 78, 6 and 75, and the seeds advance to 171, 344, 510 after the first.
TEST(Randix, DrawsFromLoadSeeds) {
  tri::TriangulationState& s = state();
  const tri::TriangulationState saved = s;
  s.seed_x = 1, s.seed_y = 2, s.seed_z = 3;
  EXPECT_EQ(tri::RANDIX(100, state()), 4);
  EXPECT_EQ(s.seed_x, 171);
  EXPECT_EQ(s.seed_y, 344);
  EXPECT_EQ(s.seed_z, 510);
  EXPECT_EQ(tri::RANDIX(100, state()), 78);
  EXPECT_EQ(tri::RANDIX(100, state()), 6);
  EXPECT_EQ(tri::RANDIX(100, state()), 75);
  // Large ranges stay inside 1..m.
  for (int i = 0; i < 1000; ++i) {
    const std::int32_t r = tri::RANDIX(2147483647, state());
    ASSERT_GE(r, 1);
    ASSERT_LE(r, 2147483647);
  }
  s = saved;
}

// Node 7 lands exactly on the hull edge 3-2 (x = 40): it splits the edge and becomes a hull node, so no
// zero-area triangle is left along the hull and a point on that edge interpolates normally.
TEST(Trmesh, NodeOnHullEdgeSplitsTheEdge) {
  const Built b = build({10, 40, 40, 0, 30, 30, 40}, {10, 30, 10, 10, 30, 0, 20});
  ASSERT_EQ(b.status, 0);
  MeshFacts facts;
  ASSERT_EQ(check_mesh(b.view(), &facts), "");
  EXPECT_TRUE(std::find(facts.hull.begin(), facts.hull.end(), 7) != facts.hull.end());
  // Around node 7: next hull node 2 first, the interior neighbours, hull node 3 last.
  EXPECT_EQ(facts.rings[6].front(), 2);
  EXPECT_EQ(facts.rings[6].back(), -3);

  const std::vector<float> z{0, 8, 4, 0, 0, 0, 6};
  tri::Adjacency mesh{const_cast<std::int32_t*>(b.adj.data()), const_cast<std::int32_t*>(b.link.data()),
                      const_cast<std::int32_t*>(b.last.data())};
  for (std::int32_t start = 1; start <= b.n; ++start) {
    std::int32_t ist = start;
    const tri::Interpolation r = tri::INTRC0(b.n, 40, 25, b.x.data(), b.y.data(), z.data(), mesh, ist, state());
    EXPECT_EQ(r.status, 0);
    EXPECT_FLOAT_EQ(r.value, 7.0f);  // halfway between node 7 (6) and node 2 (8)
  }
}

// The block scan of the nearest-node sets, and the sets kept by a second thread, must leave every
// array exactly as the record-by-record scan on one thread does: the start node of every insertion,
// hence the entry numbering, depends on them. Sets sorted by value (the gridding job's order) make
// long, unevenly shrinking runs; the lattice has cocircular quadruples and ties in distance; the
// clusters have near-coincident nodes dropped by the pre-pass.
TEST(Trmesh, BlockScanAndSetsThreadMatchRecordScan) {
  std::mt19937 rng(4);
  std::vector<NodeSet> cases;
  cases.push_back({"random", uniform(rng, 20000, 0, 1000), uniform(rng, 20000, 0, 1000)});
  {
    NodeSet c{"random sorted by a smooth field", uniform(rng, 20000, 0, 1000), uniform(rng, 20000, 0, 1000)};
    std::vector<std::size_t> idx(c.x.size());
    std::iota(idx.begin(), idx.end(), 0);
    const auto field = [&](std::size_t i) { return std::sin(c.x[i] / 50.0f) * std::cos(c.y[i] / 70.0f); };
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return field(a) < field(b); });
    NodeSet sorted{c.name, {}, {}};
    for (std::size_t i : idx) sorted.x.push_back(c.x[i]), sorted.y.push_back(c.y[i]);
    cases.push_back(sorted);
  }
  {
    std::vector<std::pair<float, float>> p;
    for (int i = 0; i < 120; ++i)
      for (int j = 0; j < 90; ++j) p.emplace_back(2.0f * i, 2.0f * j);
    std::shuffle(p.begin(), p.end(), rng);
    NodeSet c{"lattice shuffled", {}, {}};
    for (auto [px, py] : p) c.x.push_back(px), c.y.push_back(py);
    cases.push_back(c);
  }
  {
    NodeSet c{"clusters", {}, {}};
    std::normal_distribution<float> g(0.0f, 3.0f);
    const std::vector<float> cx = uniform(rng, 20, 0, 1000), cy = uniform(rng, 20, 0, 1000);
    for (int i = 0; i < 15000; ++i) {
      const auto k = static_cast<std::size_t>(rng() % 20);
      c.x.push_back(cx[k] + g(rng));
      c.y.push_back(cy[k] + g(rng));
    }
    cases.push_back(c);
  }
  for (const NodeSet& c : cases) {
    SCOPED_TRACE(c.name);
    // The record scan and the block scan on one thread; both with the sets on a second thread; the
    // sets in two and four parts on threads of their own, with a buffer between the threads shorter
    // than most rings.
    struct Run {
      bool block_scan;
      std::int32_t threads;
      std::size_t buffer;
    };
    const Run settings[] = {{false, 1, 0}, {true, 1, 0}, {false, 2, 0}, {true, 2, 0}, {true, 2, 5}, {true, 3, 0}, {true, 5, 7}};
    const std::size_t count = std::size(settings);
    std::vector<Built> runs(count);
    for (std::size_t r = 0; r < count; ++r) {
      // Same restart seeds for both runs, so that a random restart draws the same node in each.
      const tri::TriangulationState saved = state();
      Built& b = runs[r];
      b.n = static_cast<std::int32_t>(c.x.size());
      b.x = c.x, b.y = c.y;
      b.adj.assign(6 * c.x.size(), 0), b.link.assign(6 * c.x.size(), 0), b.last.assign(c.x.size(), 0);
      tri::Adjacency mesh{b.adj.data(), b.link.data(), b.last.data()};
      tri::MeshOptions options;
      options.block_scan = settings[r].block_scan;
      options.threads = settings[r].threads;
      options.pipeline_minimum = 0;
      if (settings[r].buffer > 0) options.pipeline_buffer = settings[r].buffer;
      b.status = tri::TRMESH(b.n, b.x.data(), b.y.data(), nullptr, mesh, state(), options);
      b.nfree = mesh.nfree;
      if (r + 1 < count) state() = saved;
    }
    ASSERT_EQ(runs[0].status, 0);
    for (std::size_t r = 1; r < runs.size(); ++r) {
      SCOPED_TRACE(r);
      ASSERT_EQ(runs[r].status, 0);
      ASSERT_EQ(runs[0].n, runs[r].n);
      ASSERT_EQ(runs[0].nfree, runs[r].nfree);
      const auto entries = static_cast<std::size_t>(runs[0].nfree - 1);
      EXPECT_TRUE(head(runs[0].adj, entries) == head(runs[r].adj, entries));
      EXPECT_TRUE(head(runs[0].link, entries) == head(runs[r].link, entries));
      EXPECT_TRUE(runs[0].last == runs[r].last);
      EXPECT_TRUE(runs[0].x == runs[r].x && runs[0].y == runs[r].y);
    }
  }
}

// The construction on the working rings (nodes renumbered along a curve, rings in slots, written out
// at the end) must leave every array exactly as the insertions on the linked lists do: which edge a
// node on an edge splits, the order of each list, the entry numbers and the hull marks. The cases
// are where a difference could hide: cocircular lattices (in any order), collinear runs and a
// collinear start, duplicates and near-coincident nodes, insertions that all fall outside the hull,
// and rings that outgrow their slots (a centre with hundreds of neighbours), into separate arrays and
// into interleaved storage.
// The entries recorded while a node goes in, looked up as the latest record of each node, for record
// counts up to and beyond what the lookup table holds, with repeated nodes and nodes never recorded.
TEST(EntriesOfK, LatestRecordOfEachNode) {
  std::mt19937 rng(5);
  tri::EntriesOfK ek;
  for (const std::size_t count : {0, 1, 3, 40, 64, 65, 200}) {
    SCOPED_TRACE(count);
    ek.clear();
    std::vector<std::pair<std::int32_t, std::int32_t>> added;
    // Nodes drawn from a range twice the count, so that some come again; entries all different.
    std::uniform_int_distribution<std::int32_t> node(1, static_cast<std::int32_t>(2 * count + 1));
    for (std::size_t i = 0; i < count; ++i) {
      const std::int32_t v = node(rng), e = static_cast<std::int32_t>(1000 + i);
      ek.add(v, e);
      added.emplace_back(v, e);
    }
    ASSERT_EQ(ek.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(ek.entry_at(i), added[i].second);
    for (std::int32_t v = 1; v <= static_cast<std::int32_t>(2 * count + 1); ++v) {
      std::int32_t latest = 0;
      for (const auto& [n, e] : added) latest = n == v ? e : latest;
      EXPECT_EQ(ek.of(v), latest) << "node " << v;
    }
  }
}

TEST(Trmesh, WorkingRingsMatchLinkedLists) {
  std::mt19937 rng(17);
  std::vector<NodeSet> cases;
  cases.push_back({"random", uniform(rng, 5000, 0, 1000), uniform(rng, 5000, 0, 1000)});
  {
    std::vector<std::pair<float, float>> p;
    for (int i = 0; i < 70; ++i)
      for (int j = 0; j < 50; ++j) p.emplace_back(1.0f * i, 1.0f * j);
    NodeSet rows{"lattice row order", {}, {}};
    for (auto [px, py] : p) rows.x.push_back(px), rows.y.push_back(py);
    cases.push_back(rows);
    std::shuffle(p.begin(), p.end(), rng);
    NodeSet shuffled{"lattice shuffled", {}, {}};
    for (auto [px, py] : p) shuffled.x.push_back(px), shuffled.y.push_back(py);
    cases.push_back(shuffled);
  }
  {
    // Integer nodes on a small range: exact duplicates (dropped by the pre-pass), nodes on edges and
    // long collinear runs; the first 40 nodes on one line.
    NodeSet c{"duplicates on a coarse lattice", {}, {}};
    for (int i = 0; i < 40; ++i) c.x.push_back(static_cast<float>(i)), c.y.push_back(static_cast<float>(i));
    std::uniform_int_distribution<int> d(0, 40);
    for (int i = 0; i < 3000; ++i) c.x.push_back(static_cast<float>(d(rng))), c.y.push_back(static_cast<float>(d(rng)));
    cases.push_back(c);
  }
  {
    // Sorted by x: every node lies outside the hull of the ones before it.
    NodeSet c{"outside the hull", uniform(rng, 3000, 0, 1000), uniform(rng, 3000, 0, 1000)};
    std::sort(c.x.begin(), c.x.end());
    cases.push_back(c);
  }
  {
    // A centre and 400 nodes on a circle around it, inserted in turn: the centre's ring grows past
    // its slots and moves between blocks again and again.
    NodeSet c{"centre of a circle", {0, 100, 0}, {0, 0, 100}};
    for (int i = 1; i < 400; ++i) {
      const double a = 2 * M_PI * i / 400.0;
      c.x.push_back(static_cast<float>(100 * std::cos(a)));
      c.y.push_back(static_cast<float>(100 * std::sin(a)));
    }
    cases.push_back(c);
  }
  {
    // Nodes on a convex arc, then one far off its outer side that sees every one of them: more than
    // a hundred neighbours gained in one insertion.
    NodeSet c{"node seeing a long hull chain", {}, {}};
    for (int i = 0; i < 150; ++i) {
      const double a = M_PI * (0.05 + 0.9 * i / 149.0);
      c.x.push_back(static_cast<float>(100 * std::cos(a)));
      c.y.push_back(static_cast<float>(100 * std::sin(a)));
    }
    c.x.push_back(0.0f), c.y.push_back(1000.0f);
    cases.push_back(c);
  }
  {
    NodeSet c{"clusters with near twins", {}, {}};
    std::normal_distribution<float> g(0.0f, 0.5f);
    for (int i = 0; i < 4000; ++i) {
      const float cx = 100.0f * static_cast<float>(rng() % 5);
      c.x.push_back(cx + g(rng));
      c.y.push_back(g(rng));
      if (i % 7 == 0) c.x.push_back(c.x.back() + 1e-6f), c.y.push_back(c.y.back());
    }
    cases.push_back(c);
  }
  const auto run = [&](const NodeSet& c, bool working_rings, std::int32_t threads, bool interleaved) {
    Built b;
    b.n = static_cast<std::int32_t>(c.x.size());
    b.x = c.x, b.y = c.y;
    const std::size_t entries = 6 * c.x.size();
    tri::MeshOptions options;
    options.working_rings = working_rings;
    options.threads = threads;
    options.pipeline_minimum = 0;
    tri::PackedMesh packed;
    packed.pairs.assign(2 * entries, 0);
    packed.last.assign(c.x.size(), 0);
    b.adj.assign(entries, 0), b.link.assign(entries, 0), b.last.assign(c.x.size(), 0);
    tri::Adjacency mesh = interleaved ? packed.view() : tri::Adjacency{b.adj.data(), b.link.data(), b.last.data()};
    b.status = tri::TRMESH(b.n, b.x.data(), b.y.data(), nullptr, mesh, state(), options);
    b.nfree = mesh.nfree;
    if (interleaved) {
      for (std::size_t e = 0; e < entries; ++e) b.adj[e] = packed.pairs[2 * e], b.link[e] = packed.pairs[2 * e + 1];
      b.last = packed.last;
    }
    return b;
  };
  for (const NodeSet& c : cases) {
    SCOPED_TRACE(c.name);
    const tri::TriangulationState saved = state();
    const Built reference = run(c, false, 1, false);
    const tri::TriangulationState after = state();
    ASSERT_EQ(reference.status, 0);
    struct Setting {
      std::int32_t threads;
      bool interleaved;
    };  // the working rings are built on one thread
    for (const Setting s : {Setting{1, false}, Setting{1, true}}) {
      SCOPED_TRACE(s.threads);
      SCOPED_TRACE(s.interleaved);
      state() = saved;
      const Built b = run(c, true, s.threads, s.interleaved);
      EXPECT_EQ(b.status, reference.status);
      ASSERT_EQ(b.n, reference.n);
      ASSERT_EQ(b.nfree, reference.nfree);
      EXPECT_TRUE(b.adj == reference.adj);
      EXPECT_TRUE(b.link == reference.link);
      EXPECT_TRUE(b.last == reference.last);
      EXPECT_TRUE(b.x == reference.x && b.y == reference.y);
      EXPECT_EQ(state().seed_x, after.seed_x);
      EXPECT_EQ(state().seed_y, after.seed_y);
      EXPECT_EQ(state().seed_z, after.seed_z);
    }
  }
}

// The triangle search on the lists under construction with their twins takes each walk step's entry
// from the twins instead of searching the ring: before every insertion, searches from node 1 (long
// walks, onto the hull and beyond it) and from random starts give the same answers and the same draws
// as the search through the rings.
TEST(Trloc, TwinsGiveTheSearchOfTheRings) {
  std::mt19937 rng(29);
  std::vector<NodeSet> cases;
  cases.push_back({"random", uniform(rng, 600, 0, 100), uniform(rng, 600, 0, 100)});
  {
    // Queries on lattice nodes and on the midpoints of lattice edges: points on edges and vertices.
    NodeSet c{"lattice shuffled", {0, 1, 0}, {0, 0, 1}};
    std::vector<std::pair<float, float>> p;
    for (int i = 0; i < 25; ++i)
      for (int j = 0; j < 20; ++j)
        if (i + j > 1) p.emplace_back(1.0f * i, 1.0f * j);
    std::shuffle(p.begin(), p.end(), rng);
    for (auto [px, py] : p) c.x.push_back(px), c.y.push_back(py);
    cases.push_back(c);
  }
  {
    NodeSet c{"outside the hull", uniform(rng, 400, 0, 100), uniform(rng, 400, 0, 100)};
    std::sort(c.x.begin(), c.x.end());
    cases.push_back(c);
  }
  for (const NodeSet& c : cases) {
    SCOPED_TRACE(c.name);
    const auto n = static_cast<std::int32_t>(c.x.size());
    std::vector<float> x = c.x, y = c.y;
    std::vector<std::int32_t> adj(6 * x.size()), link(6 * x.size()), last(x.size());
    tri::Adjacency m{adj.data(), link.data(), last.data()};
    std::int32_t first = 3;  // the first triangle as the construction leaves it
    tri::TriangulationState s = state();
    ASSERT_EQ(tri::TRMESH(first, x.data(), y.data(), nullptr, m, s), 0);
    ASSERT_EQ(first, 3);
    const tri::Nodes nodes{x.data(), y.data()};
    tri::EntriesOfK ek;
    tri::EntryTwins twins(6 * x.size(), m);
    std::uniform_real_distribution<float> far(-20.0f, 120.0f);
    std::int32_t inserted = 3;
    std::int64_t differing = 0, compared = 0;
    for (std::int32_t k = 4; k <= n; ++k) {
      std::vector<std::pair<float, float>> queries = {{x[k - 1], y[k - 1]}, {far(rng), far(rng)}};
      const std::int32_t j = 1 + static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(inserted));
      queries.emplace_back(x[j - 1], y[j - 1]);
      queries.emplace_back(0.5f * (x[j - 1] + x[k - 2]), 0.5f * (y[j - 1] + y[k - 2]));
      for (const auto& [qx, qy] : queries) {
        for (const std::int32_t start : {1, 0, j}) {
          tri::TriangulationState plain = s, with = s;
          const tri::Location a = tri::TRLOC(start, qx, qy, inserted, nodes, m, plain);
          const tri::Location b = tri::TRLOC(start, qx, qy, inserted, nodes, m, twins, with);
          ++compared;
          differing += a.i1 != b.i1 || a.i2 != b.i2 || a.i3 != b.i3 || a.failed != b.failed ||
                       plain.seed_x != with.seed_x || plain.seed_y != with.seed_y || plain.seed_z != with.seed_z;
          s = plain;
        }
      }
      ASSERT_EQ(tri::TRADD(k, 1, inserted, nodes, m, ek, twins, s), 0);
    }
    EXPECT_EQ(differing, 0) << "of " << compared;
    EXPECT_EQ(inserted, n);
  }
}
