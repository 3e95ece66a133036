// Delaunay triangulation of planar nodes, point location and linear interpolation on it, and the
// triangulation gridding job. Arrays and node numbers are 1-based in the algorithms; the arrays passed
// here start at node 1 / entry 1 (element 0 of the C++ array). The pieces of the construction and
// the search that only this folder and its tests use are in mesh_internal.h.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/io.h"
#include "progress/progress.h"
#include "status/status.h"

namespace devarev::triangulation {

// ---------------------------------------------------------------- state carried between calls

// The only state of the subsystem that outlives a call, owned by the caller (one per context).
// - flptol: tolerance of the diagonal swap test, recomputed at the start of every TRMESH call
//   (20 * 2^-24) and read by TRFTST.
// - seed_x, seed_y, seed_z: seeds of the RANDIX generator; 1, 2, 3 when the library is loaded, advanced
//   by every draw and never reset, so identical calls may draw different restart nodes.
struct TriangulationState {
  float flptol = 20.0f / 16777216.0f;
  std::int32_t seed_x = 1;
  std::int32_t seed_y = 2;
  std::int32_t seed_z = 3;
};

// ---------------------------------------------------------------- statuses

// Statuses of the mesh (TRMESH, INTRC0): family 4 of status/status.h.
using MeshStatus = status::mesh::Status;
inline constexpr MeshStatus kMeshOk = status::mesh::kOk;
inline constexpr MeshStatus kMeshTooFewNodes = status::mesh::kTooFewNodes;
inline constexpr MeshStatus kMeshCollinear = status::mesh::kCollinear;
inline constexpr MeshStatus kMeshSwapFailed = status::mesh::kSwapFailed;
inline constexpr MeshStatus kMeshInvalidNodes = status::mesh::kInvalidNodes;

// ---------------------------------------------------------------- the adjacency structure

// Views over the caller's ADJ, LINK (at least 6N-12 entries, 6 when N = 3) and LAST (N entries),
// with the 1-based accessors the algorithms are written in. nfree is the first unused entry.
// stride 2 views one interleaved array of (ADJ, LINK) pairs, so that an entry is one memory access.
struct Adjacency {
  std::int32_t* adj_ = nullptr;
  std::int32_t* link_ = nullptr;
  std::int32_t* last_ = nullptr;
  std::int32_t nfree = 1;
  std::ptrdiff_t stride = 1;
  // For a structure whose nodes were renumbered: the new number of each original node (original node r
  // at element r-1). A random restart draws an original node number and starts from its new number,
  // so that every search follows the same path as on the original numbering. Null: no renumbering.
  const std::int32_t* random_label = nullptr;
  // Every ring occupies consecutive entries in ring order (as repack_rings stores them), so a ring can
  // be read without following LINK.
  bool rings_packed = false;

  std::int32_t& ADJ(std::int32_t lp) { return adj_[(lp - 1) * stride]; }
  std::int32_t& LINK(std::int32_t lp) { return link_[(lp - 1) * stride]; }
  std::int32_t& LAST(std::int32_t n) { return last_[n - 1]; }
  std::int32_t ADJ(std::int32_t lp) const { return adj_[(lp - 1) * stride]; }
  std::int32_t LINK(std::int32_t lp) const { return link_[(lp - 1) * stride]; }
  std::int32_t LAST(std::int32_t n) const { return last_[n - 1]; }
};

// Read-only node coordinates (node 1 at element 0); stride 2 views interleaved (x, y) pairs.
struct Nodes {
  const float* x_ = nullptr;
  const float* y_ = nullptr;
  std::ptrdiff_t stride = 1;
  float X(std::int32_t n) const { return x_[(n - 1) * stride]; }
  float Y(std::int32_t n) const { return y_[(n - 1) * stride]; }
};

// ---------------------------------------------------------------- mesh construction

// Delaunay triangulation of nodes x, y (n of them) into the caller's adjacency arrays.
// On return n is the number of nodes kept; x, y and the optional companion (n values, may be null) are
// compacted and possibly reordered. mesh.nfree is set. Returns a MeshStatus. A stride-2 view (a
// PackedMesh of 12N values) is built in place; separate arrays are filled from such a working copy.
// Sets state.flptol and draws restart nodes from its seeds.
std::int32_t TRMESH(std::int32_t& n, float* x, float* y, float* companion, Adjacency& mesh,
                    TriangulationState& state);
// The same with up to `threads` threads (with 2 or more the nearest-node sets are kept by other threads
// than the insertions); the results do not depend on it.
std::int32_t TRMESH(std::int32_t& n, float* x, float* y, float* companion, Adjacency& mesh,
                    TriangulationState& state, std::int32_t threads);

// ---------------------------------------------------------------- interpolation

struct Interpolation {
  float value = 0;
  std::int32_t status = 0;  // 0 inside, 1 outside the hull, -1 bad n or ist, -2 collinear or degenerate
};

// Linear interpolation at P of the values z on the triangulation; outside the hull the value of the
// nearest point of the hull boundary. ist: start node, on return a vertex of the triangle found. The
// weights are those of COORDS, except in a sliver whose single-precision area is within its rounding
// bound, where they are formed in double precision (a zero rounded area used to report -2).
Interpolation INTRC0(std::int32_t n, float px, float py, const Nodes& nodes, const float* z,
                     const Adjacency& mesh, std::int32_t& ist, TriangulationState& state);
inline Interpolation INTRC0(std::int32_t n, float px, float py, const float* x, const float* y, const float* z,
                            const Adjacency& mesh, std::int32_t& ist, TriangulationState& state) {
  return INTRC0(n, px, py, Nodes{x, y}, z, mesh, ist, state);
}

// Barycentric coordinates of (xp, yp) in the triangle (x1, y1), (x2, y2), (x3, y3), all single precision.
// Returns 1 (b unchanged) when the vertices are collinear, else 0.
std::int32_t COORDS(float xp, float yp, float x1, float x2, float x3, float y1, float y2, float y3,
                    float b[3]);

// ---------------------------------------------------------------- gridding job

struct TriangulateJob {
  std::string folder;                // folder of "trngl.log" ("": working directory)
  std::string output;                // output grid file name (default already applied)
  std::optional<std::string> input;  // input point file name; empty optional: the name was blank
  float x0 = 0, y0 = 0, dx = 1, dy = 1;
  std::int32_t nx = 0, ny = 0;
  std::int32_t zch = 1;       // channel gridded, from 1
  float znull = 0;            // its null value
  std::int32_t nch = 1;       // channels per record
  std::int32_t ztrans = 0;    // value transform code
  std::int32_t roword = 1;    // row order passed on to GEOOUT
  ProgressSink progress;      // optional: fraction of the grid rows evaluated
  std::int32_t threads = 1;   // threads of the mesh construction and the grid evaluation (same results for any)
  // Points in memory instead of the input file (read as one channel: zch and nch 1), and the grid
  // handed back here instead of written to the output file. Both null for the file job.
  const io::PointArrays* points = nullptr;
  io::Grid* result = nullptr;
};

struct TriangulateResult {
  std::int32_t status = 0;
  bool written = false;       // GEOOUT ran; zmin and zmax are then set
  float zmin = 0, zmax = 0;
};

// Statuses of TRIANGULATE: family 3 of status/status.h.
inline constexpr std::int32_t kTriangulateBadInputName = status::triangulate::kBadInputName;
inline constexpr std::int32_t kTriangulateNoMesh = status::triangulate::kNoMesh;
// Channels per record beyond this are treated as an absurd size.
inline constexpr std::int32_t kMaxChannels = 1 << 20;
inline constexpr std::uint64_t kMaxGridNodes = std::uint64_t{1} << 34;  // 64 GiB of float32 grid

// Grids one channel of a point file by linear interpolation on the Delaunay triangulation of the points
// inside the grid rectangle; writes "trngl.log" (in job.folder) and the grid file. Restart draws come from `state`.
TriangulateResult TRIANGULATE(const TriangulateJob& job, TriangulationState& state);

}  // namespace devarev::triangulation
