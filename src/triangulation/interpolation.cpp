// Piecewise-linear interpolation on a triangulation, with the nearest hull value extended outside it.
#include <algorithm>
#include <cmath>
#include <vector>

#include "parallel/parallel.h"

#include "triangulation/mesh_internal.h"

namespace devarev::triangulation {

std::int32_t COORDS(float xp, float yp, float x1, float x2, float x3, float y1, float y2, float y3,
                    float b[3]) {
  const float u32 = x3 - x2, u13 = x1 - x3, u21 = x2 - x1;
  const float v32 = y3 - y2, v13 = y1 - y3, v21 = y2 - y1;
  const float area = u32 * v13 - u13 * v32;  // twice the signed area
  if (area == 0.0f) return 1;
  const float b1 = ((yp - y2) * u32 - (xp - x2) * v32) / area;
  const float x1p = xp - x1, y1p = yp - y1;
  b[0] = b1;
  b[1] = (y1p * u13 - x1p * v13) / area;
  b[2] = (y1p * u21 - x1p * v21) / area;
  return 0;
}

namespace {

// True when the single-precision area of COORDS lies within its rounding bound (the differences round
// by 2^-24 relative, the two products and their difference by as much again: 5·2^-24 of the terms'
// magnitudes), so that neither its sign nor its size can be trusted: a sliver along a line of samples.
bool area_undecided(const Nodes& nodes, const Location& loc) {
  const float u32 = nodes.X(loc.i3) - nodes.X(loc.i2), u13 = nodes.X(loc.i1) - nodes.X(loc.i3);
  const float v32 = nodes.Y(loc.i3) - nodes.Y(loc.i2), v13 = nodes.Y(loc.i1) - nodes.Y(loc.i3);
  const float p = u32 * v13, q = u13 * v32;
  return !(std::fabs(p - q) > 5.0f / 16777216.0f * (std::fabs(p) + std::fabs(q)));
}

// Barycentric coordinates in a triangle whose single-precision area cannot be trusted although the
// triangle is not degenerate: the same ratios of areas in double precision, rounded to single. False
// when the triangle is degenerate.
bool sliver_coordinates(float px, float py, const Nodes& nodes, const Location& loc, float b[3]) {
  const double x1 = nodes.X(loc.i1), x2 = nodes.X(loc.i2), x3 = nodes.X(loc.i3);
  const double y1 = nodes.Y(loc.i1), y2 = nodes.Y(loc.i2), y3 = nodes.Y(loc.i3);
  if (exact::orientation(nodes.X(loc.i1), nodes.Y(loc.i1), nodes.X(loc.i2), nodes.Y(loc.i2), nodes.X(loc.i3),
                         nodes.Y(loc.i3)) == 0)
    return false;
  const double area = (x3 - x2) * (y1 - y3) - (x1 - x3) * (y3 - y2);
  if (area == 0.0) return false;
  const double b1 = ((py - y2) * (x3 - x2) - (px - x2) * (y3 - y2)) / area;
  const double b2 = ((py - y1) * (x1 - x3) - (px - x1) * (y1 - y3)) / area;
  const double b3 = ((py - y1) * (x2 - x1) - (px - x1) * (y2 - y1)) / area;
  b[0] = static_cast<float>(b1);
  b[1] = static_cast<float>(b2);
  b[2] = static_cast<float>(b3);
  return true;
}

}  // namespace

Interpolation INTRC0(std::int32_t n, float px, float py, const Nodes& nodes, const float* z,
                     const Adjacency& mesh, std::int32_t& ist, TriangulationState& state) {
  Interpolation out;
  if (ist > n || n < 3 || ist < 1) {
    out.status = -1;
    return out;
  }
  const auto Z = [&](std::int32_t k) { return z[k - 1]; };
  const Location loc = TRLOC(ist, px, py, n, nodes, mesh, state);
  if (loc.failed || loc.i1 == 0) {
    out.status = -2;
    return out;
  }
  ist = loc.i1;

  if (loc.i3 != 0) {
    float b[3];
    const bool rounded = COORDS(px, py, nodes.X(loc.i1), nodes.X(loc.i2), nodes.X(loc.i3), nodes.Y(loc.i1),
                                nodes.Y(loc.i2), nodes.Y(loc.i3), b) == 0;
    if ((!rounded || area_undecided(nodes, loc)) && !sliver_coordinates(px, py, nodes, loc, b)) {
      out.status = -2;
      return out;
    }
    out.value = (b[0] * Z(loc.i1) + b[1] * Z(loc.i2)) + b[2] * Z(loc.i3);
    return out;
  }

  // Outside the hull: walk the hull clockwise from the counterclockwise end of the visible chain to the
  // edge or vertex nearest to P. Each step gets strictly nearer in exact arithmetic; the bound stops a
  // rounding loop.
  std::int32_t n2 = loc.i1;
  for (std::int32_t steps = 0; steps <= n; ++steps) {
    const std::int32_t n1 = n2;
    n2 = -mesh.ADJ(mesh.LAST(n1));
    const float ex = nodes.X(n2) - nodes.X(n1), ey = nodes.Y(n2) - nodes.Y(n1);
    const float dp = static_cast<float>(static_cast<double>(ex) * (px - nodes.X(n1)) +
                                        static_cast<double>(ey) * (py - nodes.Y(n1)));
    if (dp <= 0.0f) {
      out.value = Z(n1);
      out.status = 1;
      return out;
    }
    const float bx = nodes.X(n1) - nodes.X(n2), by = nodes.Y(n1) - nodes.Y(n2);
    if (static_cast<double>(px - nodes.X(n2)) * bx + static_cast<double>(py - nodes.Y(n2)) * by > 0.0) {
      const float length2 = bx * bx + by * by;
      const float r = dp / length2;
      out.value = r * Z(n2) + (1.0f - r) * Z(n1);
      out.status = 1;
      return out;
    }
  }
  out.status = -2;
  return out;
}

}  // namespace devarev::triangulation

namespace devarev::triangulation {

namespace {

bool same_seeds(const TriangulationState& a, const TriangulationState& b) {
  return a.seed_x == b.seed_x && a.seed_y == b.seed_y && a.seed_z == b.seed_z;
}

}  // namespace

std::int32_t interpolate_grid(std::int32_t n, const Nodes& nodes, const float* z, const Adjacency& mesh,
                              std::int32_t ist, TriangulationState& state, const GridNodes& g, float null_value,
                              float* grid, std::int32_t threads, const ProgressSink& progress) {
  const auto nx = static_cast<std::size_t>(g.nx);
  // Node q of the grid (row after row) with the start node ist and the restart seeds st.
  // Node q's value goes to *to (grid[q] unless given).
  const auto evaluate = [&](std::size_t q, std::int32_t& start, TriangulationState& st, float* to = nullptr) {
    const auto j = static_cast<std::int32_t>(q / nx) + 1, i = static_cast<std::int32_t>(q % nx) + 1;
    const float py = g.y0 + static_cast<float>(j - 1) * g.dy;
    const float px = g.x0 + static_cast<float>(i - 1) * g.dx;
    const Interpolation v = INTRC0(n, px, py, nodes, z, mesh, start, st);
    *(to ? to : grid + q) = v.status == 0 ? v.value : null_value;
    return v.status;
  };
  std::int32_t status = 0;
  if (threads <= 1 || g.ny < 2) {
    std::size_t q = 0;
    for (std::int32_t j = 1; j <= g.ny; ++j) {
      for (std::int32_t i = 1; i <= g.nx; ++i) status = evaluate(q++, ist, state);
      progress(static_cast<double>(j) / g.ny);
    }
    return status;
  }

  // Rounds of whole rows, each split into bands of rows that threads evaluate at once. A band's search
  // chain starts from a guess (the true start is known only for the first band) and records the start
  // node each of its nodes was evaluated with. From the first node whose recorded start equals the
  // true one, the band's results are those of the serial evaluation (a search depends only on its
  // start node and the point). A second parallel pass takes each band's chain from where the band
  // before it ended (the true start when that band stands) up to that first match, so that the serial
  // pass, which follows the true chain, only checks that each band starts where the one before ended
  // and jumps to the end of what the bands computed. A chain stops at the first search that draws a
  // random restart: that one depends on the seeds, and is evaluated in the serial pass with the true
  // seeds, like every node after it.
  parallel::KeptPool kept(threads);
  parallel::Pool& pool = kept.pool();
  const std::size_t round_nodes = std::max<std::size_t>(nx, static_cast<std::size_t>(threads) << 18);
  const std::int32_t round_rows =
      static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(g.ny), std::max<std::size_t>(1, round_nodes / nx)));
  struct Band {
    std::size_t begin = 0, end = 0, stop = 0;  // nodes; those before stop were evaluated from the guess
    std::int32_t exit = 0;                     // the start node after the band's last node before stop
    std::int32_t last_status = 0;              // the status of that node
    std::vector<std::int32_t> entry;           // the start node of each node before stop
    // The chain taken up from `from` at the first node: nodes before `reached` evaluated on it, the
    // start node at `reached` and the status of the node before it. The values it computed itself
    // are held apart until the serial pass finds `from` true: the band's own values stay in the grid
    // for a serial pass that meets the band's chain elsewhere.
    std::int32_t from = 0;
    std::size_t reached = 0;
    std::int32_t reached_start = 0, reached_status = 0;
    std::vector<float> caught;
  };
  std::vector<Band> bands;
  for (std::int32_t row0 = 0; row0 < g.ny; row0 += round_rows) {
    const std::int32_t rows = std::min(round_rows, g.ny - row0);
    const std::size_t first = static_cast<std::size_t>(row0) * nx;
    const std::int32_t count = std::min(rows, 4 * threads);
    bands.resize(static_cast<std::size_t>(count));
    for (std::int32_t b = 0; b < count; ++b) {
      Band& band = bands[static_cast<std::size_t>(b)];
      band.begin = first + static_cast<std::size_t>(static_cast<std::int64_t>(rows) * b / count) * nx;
      band.end = first + static_cast<std::size_t>(static_cast<std::int64_t>(rows) * (b + 1) / count) * nx;
      band.from = 0;
      band.reached = band.begin;
    }
    const TriangulationState seeds = state;
    // Evaluates nodes [q, end) on the chain from start, with the round's seeds, until done(q, start)
    // or a search that draws a restart (left for the serial pass); returns the node it stopped at.
    // Values go to the grid, or are appended to `held` when given.
    const auto chain = [&](std::size_t q, std::size_t end, std::int32_t& start, std::int32_t& status,
                           const auto& done, std::vector<float>* held) {
      for (; q < end && !done(q, start); ++q) {
        TriangulationState st = seeds;
        const std::int32_t before = start;
        float value = 0.0f;
        const std::int32_t s = evaluate(q, start, st, held ? &value : nullptr);
        if (held && same_seeds(st, seeds)) held->push_back(value);
        if (!same_seeds(st, seeds)) {
          start = before;
          break;
        }
        status = s;
      }
      return q;
    };
    const std::int32_t guess = ist;
    pool.for_each_index(count, [&](std::int64_t b) {
      Band& band = bands[static_cast<std::size_t>(b)];
      band.entry.clear();
      band.entry.reserve(band.end - band.begin);
      std::int32_t start = guess;
      band.stop = chain(band.begin, band.end, start, band.last_status, [&](std::size_t, std::int32_t s) {
        band.entry.push_back(s);
        return false;
      }, nullptr);
      band.entry.resize(band.stop - band.begin);
      band.exit = start;
    });
    // Band b taken up from the end of band b-1, when band b-1 ran to its end.
    pool.for_each_index(count - 1, [&](std::int64_t item) {
      const Band& before = bands[static_cast<std::size_t>(item)];
      Band& band = bands[static_cast<std::size_t>(item) + 1];
      if (before.stop != before.end) return;
      band.from = before.exit;
      band.caught.clear();
      std::int32_t start = band.from, status = 0;
      bool met = false;
      const std::size_t q = chain(band.begin, band.end, start, status, [&](std::size_t at, std::int32_t s) {
        met = at < band.stop && band.entry[at - band.begin] == s;
        return met;
      }, &band.caught);
      // Met at q: nodes q to stop-1 are the band's own, evaluated on the same chain.
      band.reached = met ? band.stop : q;
      band.reached_start = met ? band.exit : start;
      band.reached_status = met ? band.last_status : status;
    });
    for (const Band& band : bands) {
      std::size_t q = band.begin;
      if (band.from != 0 && band.from == ist && band.reached > band.begin) {
        std::copy(band.caught.begin(), band.caught.end(), grid + band.begin);
        ist = band.reached_start;
        status = band.reached_status;
        q = band.reached;
      }
      while (q < band.end) {
        if (q < band.stop && band.entry[q - band.begin] == ist) {
          ist = band.exit;
          status = band.last_status;
          q = band.stop;
          continue;
        }
        status = evaluate(q++, ist, state);
      }
    }
    progress(static_cast<double>(row0 + rows) / g.ny);
  }
  return status;
}

}  // namespace devarev::triangulation
