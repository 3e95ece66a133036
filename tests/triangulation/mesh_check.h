// Independent checks of a triangulation held in ADJ/LINK/LAST: structure, geometry and the Delaunay
// property. Every check works from the raw arrays, so it catches faults in the construction itself.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace devarev::test {

// A triangulation as a caller holds it: node coordinates and the three arrays, all 1-based in meaning.
struct MeshView {
  std::int32_t n = 0;
  const float* x = nullptr;
  const float* y = nullptr;
  const std::int32_t* adj = nullptr;
  const std::int32_t* link = nullptr;
  const std::int32_t* last = nullptr;
  std::int32_t nfree = 0;  // first unused entry; 0 when unknown (the exported TRMESH does not return it)
  std::int32_t capacity = 0;  // entries available in ADJ and LINK
};

// Twice the signed area of (a, b, c), exact for float inputs up to rounding of the final sum.
inline double orient(double ax, double ay, double bx, double by, double cx, double cy) {
  return (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
}

struct MeshFacts {
  std::vector<std::vector<std::int32_t>> rings;  // signed neighbours of node k (index k-1), ring order
  std::vector<std::int32_t> hull;                // hull nodes
  std::vector<std::array<std::int32_t, 3>> triangles;  // counterclockwise, each listed once
};

// Checks every structural invariant; returns a description of the first faults found (empty when the
// structure is sound) and fills `facts` for further checks.
inline std::string check_mesh(const MeshView& m, MeshFacts* facts_out = nullptr) {
  std::ostringstream err;
  const auto X = [&](std::int32_t k) { return static_cast<double>(m.x[k - 1]); };
  const auto Y = [&](std::int32_t k) { return static_cast<double>(m.y[k - 1]); };
  MeshFacts facts;
  facts.rings.resize(static_cast<std::size_t>(m.n));
  std::vector<char> entry_used(static_cast<std::size_t>(m.capacity) + 1, 0);
  std::int64_t entries = 0;
  for (std::int32_t k = 1; k <= m.n && err.tellp() < 2000; ++k) {
    const std::int32_t lpl = m.last[k - 1];
    if (lpl < 1 || lpl > m.capacity) {
      err << "node " << k << ": LAST out of range (" << lpl << ")\n";
      continue;
    }
    std::vector<std::int32_t>& ring = facts.rings[static_cast<std::size_t>(k - 1)];
    std::int32_t lp = lpl;
    bool broken = false;
    do {
      lp = m.link[lp - 1];
      if (lp < 1 || lp > m.capacity || ring.size() > static_cast<std::size_t>(m.n)) {
        err << "node " << k << ": ring not closed\n";
        broken = true;
        break;
      }
      if (entry_used[static_cast<std::size_t>(lp)]++) {
        err << "node " << k << ": entry " << lp << " shared with another ring\n";
        broken = true;
        break;
      }
      ring.push_back(m.adj[lp - 1]);
      ++entries;
    } while (lp != lpl);
    if (broken) continue;
    std::set<std::int32_t> seen;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const std::int32_t a = std::abs(ring[i]);
      if (a < 1 || a > m.n || a == k) err << "node " << k << ": bad neighbour " << ring[i] << "\n";
      if (!seen.insert(a).second) err << "node " << k << ": neighbour " << a << " twice\n";
      if (ring[i] < 0 && i + 1 != ring.size()) err << "node " << k << ": negative entry before the last\n";
    }
    if (ring.size() < 2) err << "node " << k << ": fewer than two neighbours\n";
    if (ring.back() < 0) facts.hull.push_back(k);
  }
  if (!err.str().empty()) return err.str();

  // Every edge in both end rings.
  const auto adjacent = [&](std::int32_t a, std::int32_t b) {
    for (std::int32_t v : facts.rings[static_cast<std::size_t>(a - 1)])
      if (std::abs(v) == b) return true;
    return false;
  };
  for (std::int32_t k = 1; k <= m.n; ++k)
    for (std::int32_t v : facts.rings[static_cast<std::size_t>(k - 1)])
      if (!adjacent(std::abs(v), k)) err << "edge " << k << "-" << std::abs(v) << " only in one ring\n";

  // Counts: entries 1 .. 6N-6-2NB in use.
  const auto nb = static_cast<std::int64_t>(facts.hull.size());
  const std::int64_t expected = 6 * static_cast<std::int64_t>(m.n) - 6 - 2 * nb;
  if (entries != expected) err << "entries in rings " << entries << ", expected 6N-6-2NB = " << expected << "\n";
  if (m.nfree != 0 && m.nfree - 1 != expected) err << "NFREE-1 = " << m.nfree - 1 << ", expected " << expected << "\n";
  for (std::int64_t e = 1; e <= std::min<std::int64_t>(expected, m.capacity); ++e)
    if (!entry_used[static_cast<std::size_t>(e)]) err << "entry " << e << " unused\n";
  if (!err.str().empty()) return err.str();

  // Geometry: consecutive neighbours b, c of a (not across the hull gap) form a counterclockwise
  // triangle that c's and b's rings agree on.
  double triangle_area = 0;
  for (std::int32_t a = 1; a <= m.n; ++a) {
    const auto& ring = facts.rings[static_cast<std::size_t>(a - 1)];
    const std::size_t count = ring.size();
    const std::size_t pairs = ring.back() < 0 ? count - 1 : count;
    for (std::size_t i = 0; i < pairs; ++i) {
      const std::int32_t b = std::abs(ring[i]), c = std::abs(ring[(i + 1) % count]);
      const double o = orient(X(a), Y(a), X(b), Y(b), X(c), Y(c));
      if (!(o > 0)) err << "triangle " << a << "," << b << "," << c << " not counterclockwise (" << o << ")\n";
      if (!adjacent(b, c)) err << "triangle " << a << "," << b << "," << c << " misses edge " << b << "-" << c << "\n";
      if (a < b && a < c) {
        facts.triangles.push_back({a, b, c});
        triangle_area += o;
      }
    }
  }
  // Hull: a convex polygon through the hull nodes, first neighbour counterclockwise, holding every node;
  // the triangles tile it exactly once.
  double hull_area = 0;
  for (std::int32_t h : facts.hull) {
    const auto& ring = facts.rings[static_cast<std::size_t>(h - 1)];
    const std::int32_t next = ring.front();
    const std::int32_t prev = -ring.back();
    const auto& next_ring = facts.rings[static_cast<std::size_t>(next - 1)];
    if (next_ring.back() != -h) err << "hull node " << next << " does not follow " << h << " back\n";
    (void)prev;
    for (std::int32_t k = 1; k <= m.n; ++k)
      if (orient(X(h), Y(h), X(next), Y(next), X(k), Y(k)) < 0)
        err << "node " << k << " outside hull edge " << h << "-" << next << "\n";
    hull_area += X(h) * Y(next) - X(next) * Y(h);
  }
  const double scale = std::max(std::abs(hull_area), 1e-300);
  if (std::abs(triangle_area - hull_area) > 1e-9 * scale)
    err << "triangles cover " << triangle_area << ", hull " << hull_area << "\n";
  if (facts_out) *facts_out = std::move(facts);
  return err.str();
}

// Largest relative intrusion of a node into a triangle's circumcircle: max over triangles and nodes of
// (R - distance) / R, computed in double. Zero or negative for an exact Delaunay triangulation.
inline double delaunay_violation(const MeshView& m, const MeshFacts& facts) {
  double worst = -1;
  for (const auto& t : facts.triangles) {
    const double ax = m.x[t[0] - 1], ay = m.y[t[0] - 1];
    const double bx = m.x[t[1] - 1] - ax, by = m.y[t[1] - 1] - ay;
    const double cx = m.x[t[2] - 1] - ax, cy = m.y[t[2] - 1] - ay;
    const double d = 2 * (bx * cy - by * cx);
    const double ux = (cy * (bx * bx + by * by) - by * (cx * cx + cy * cy)) / d;
    const double uy = (bx * (cx * cx + cy * cy) - cx * (bx * bx + by * by)) / d;
    const double r = std::hypot(ux, uy);
    for (std::int32_t k = 1; k <= m.n; ++k) {
      if (k == t[0] || k == t[1] || k == t[2]) continue;
      const double dist = std::hypot(m.x[k - 1] - ax - ux, m.y[k - 1] - ay - uy);
      worst = std::max(worst, (r - dist) / r);
    }
  }
  return worst;
}

}  // namespace devarev::test
