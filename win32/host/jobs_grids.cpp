// Test host of DEVarev32: jobs of node ordering, rotation, the mesh and the three gridding methods.
#include <cfenv>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "host.h"

#if defined(_WIN32)
#include <direct.h>
#else
#include <unistd.h>
#endif

namespace host {

// Calls the library's entry points on reproducible inputs and stores what comes back, tagged with
// how closely two runs must agree: exact, float32, grid or a solver tolerance. A job that looks up
// its entry returns early when available rejects it. Points and grids are first written to disk,
// and the entry reads them by name. The gridding jobs reuse names such as points.dat and out.grd,
// so each case runs between enter_job and leave_job. Some library state outlives a call, so the
// order of the meshes and of the MINC cases is part of the expected result.
void job_reordr() {
  auto REORDR_ = ENTRY(REORDR);
  if (!available(reinterpret_cast<void*>(REORDR_))) return;
  // Keys with many ties and both signs, exactly representable; several sizes cross the partition limit.
  for (std::int32_t n : {1, 11, 12, 40, 5000}) {
    for (std::int32_t iflag : {0, 1, 3}) {
      // The arrays and the generator state start afresh for each iflag, so the three calls for one
      // n sort the same unsorted keys.
      std::vector<float> a1(n), a2(n), a3(n);
      std::vector<std::int32_t> ind(n, 0);
      std::uint32_t state = 12345u;
      for (std::int32_t k = 0; k < n; ++k) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so the keys are the same on both
        // platforms.
        state = state * 1103515245u + 12345u;
        // The cast to signed must come before the subtraction, or remainders below 200 would wrap.
        // Keys run from -50 to 50 in steps of 0.25. The first state is 3554416254, its upper half
        // 54236, the remainder 101, and the key (101 - 200) * 0.25 = -24.75.
        a1[k] = static_cast<float>(static_cast<std::int32_t>((state >> 16) % 401) - 200) * 0.25f;
        // The companions number the original positions, so the output shows where each record went
        // even among equal keys. The opposite sign in a3 tells the two arrays apart if they are
        // mixed up.
        a2[k] = static_cast<float>(k + 1);
        a3[k] = -static_cast<float>(k + 1);
      }
      call("REORDR", REORDR_, &n, &iflag, a1.data(), a2.data(), a3.data(), ind.data());
      std::string tag = "reordr_n" + std::to_string(n) + "_f" + std::to_string(iflag);
      // One file holds 3n floats: the keys, then a2, then a3.
      std::vector<float> arrays(a1);
      arrays.insert(arrays.end(), a2.begin(), a2.end());
      arrays.insert(arrays.end(), a3.begin(), a3.end());
      write_array(tag + "_arrays.f32", arrays, "exact");
      write_array(tag + "_ind.i32", ind, "exact");
    }
  }
}

void job_geoflip() {
  auto GEOFLIP_ = ENTRY(GEOFLIP);
  if (!available(reinterpret_cast<void*>(GEOFLIP_))) return;
  std::vector<float> field = test_field(7, 5, true);
  // The same 7 x 5 field goes out under both row orders, 1 for first row first and -2 for last row
  // first.
  write_grid("flip_in1.grd", 7, 5, 2.0, 3.0, 100.0, -50.0, 1, field);
  write_grid("flip_in2.grd", 7, 5, 2.0, 3.0, 100.0, -50.0, -2, field);
  // Names ended by NUL, and names without NUL ended by blanks.
  Name in1("flip_in1.grd", true), out1("flip_out1.grd", true);
  Name in2("flip_in2.grd", false), out2("flip_out2.grd", false);
  call("GEOFLIP", GEOFLIP_, in1.text, Name::length, out1.text, Name::length);
  call("GEOFLIP", GEOFLIP_, in2.text, Name::length, out2.text, Name::length);
  // Absolute names: a drive letter and backslashes on Windows.
  char folder[200] = {};
#if defined(_WIN32)
  // The 200 bytes include the closing NUL. A longer working directory gives a null pointer, which
  // leads to the fail call below.
  const bool have_folder = _getcwd(folder, sizeof folder) != nullptr;
  const char* separator = "\\";
#else
  const bool have_folder = getcwd(folder, sizeof folder) != nullptr;
  const char* separator = "/";
#endif
  if (!have_folder) fail("cannot read the working directory");
  // The third call reads the first input again, so flip_out3.grd tests only the form of the names:
  // full paths, with the input ended by NUL and the output by blanks.
  const std::string in_path = std::string(folder) + separator + "flip_in1.grd";
  const std::string out_path = std::string(folder) + separator + "flip_out3.grd";
  Name in3(in_path.c_str(), true), out3(out_path.c_str(), false);
  call("GEOFLIP", GEOFLIP_, in3.text, Name::length, out3.text, Name::length);
  record("flip_out1.grd", "grid-exact");
  record("flip_out2.grd", "grid-exact");
  record("flip_out3.grd", "grid-exact");
}

// One GEOROT call with its output lattice and comparison kind. The rows of the case table are
// filled by position, so a new field must not shift the existing ones.
struct RotateCase {
  const char* out;
  float angle, xc, yc, xr, yr, xdiv, ydiv;
  std::int32_t nxo, nyo, iord;
  float dxo, dyo, xoo, yoo;
  const char* kind;  // sine and cosine of a nonzero angle come from the C library
  // Kept last with a default, so that only the case reading the top-down file has to name its
  // input.
  const char* in = "rot_in.grd";
};

void job_georot() {
  auto GEOROT_ = ENTRY(GEOROT);
  if (!available(reinterpret_cast<void*>(GEOROT_))) return;
  // The input lattice is centred on the origin: x runs from -5.5 to 5.5 and y from -4.5 to 4.5.
  const std::int32_t nxi = 12, nyi = 10;
  const float dxi = 1.0f, dyi = 1.0f, xoi = -5.5f, yoi = -4.5f;
  write_grid("rot_in.grd", nxi, nyi, dxi, dyi, xoi, yoi, 1, test_field(nxi, nyi, true));
  write_grid("rot_in_top_down.grd", nxi, nyi, dxi, dyi, xoi, yoi, -2, test_field(nxi, nyi, true));
  // The identity case asks for the input's own lattice with no angle or shift. The 30 degree case
  // spans -7 to 7 by -6 to 6, which reaches 1.5 past the input on each side.
  const RotateCase cases[] = {
      {"rot_identity.grd", 0.0f, 0, 0, 0, 0, 1, 1, 12, 10, 1, 1.0f, 1.0f, -5.5f, -4.5f, "grid-exact"},
      {"rot_shift.grd", 0.0f, 0, 0, 0.5f, 0.25f, 2, 2, 14, 12, 0, 0.5f, 0.5f, -6.0f, -5.0f, "grid-exact"},
      {"rot_30.grd", 30.0f, 0, 0, 0, 0, 1, 1, 15, 13, 1, 1.0f, 1.0f, -7.0f, -6.0f, "grid"},
      {"rot_m40.grd", -40.0f, 1.0f, -0.5f, 0.25f, 0, 1, 1, 9, 9, 0, 0.75f, 0.75f, -3.0f, -3.0f, "grid"},
      // The same source stored last row first.
      {"rot_shift_top_down.grd", 0.0f, 0, 0, 0.5f, 0.25f, 2, 2, 14, 12, 1, 0.5f, 0.5f, -6.0f, -5.0f, "grid-exact",
       "rot_in_top_down.grd"},
  };
  // Work space shared by the calls, well above the longest row in the table, 15 nodes. Keep that
  // margin when adding wider cases.
  std::vector<float> row(64);
  for (const RotateCase& c : cases) {
    Name in(c.in, true), out(c.out, true);
    // Declared inside the loop so that values changed by one call cannot reach the next.
    float znull = kNull, zmin = -1.5f, zmax = 99.0f;
    call("GEOROT", GEOROT_, in.text, Name::length, out.text, Name::length, &dxi, &dyi, &xoi, &yoi, &nxi,
         &nyi, &c.dxo, &c.dyo, &c.xoo, &c.yoo, &c.nxo, &c.nyo, row.data(), &c.angle, &c.xc, &c.yc, &c.xr,
         &c.yr, &c.xdiv, &c.ydiv, &c.iord, &znull, &zmin, &zmax);
    record(c.out, c.kind);
  }
}


// Builds a mesh (near-coincident nodes included), interpolates on it along a lattice that reaches past
// the hull with the start node carried, and evaluates barycentric coordinates. A second mesh shows that
// the node-index generator carries its state from one call to the next in the same way on both.
void job_mesh() {
  auto TRMESH_ = ENTRY(TRMESH);
  auto INTRC0_ = ENTRY(INTRC0);
  auto COORDS_ = ENTRY(COORDS);
  // The three entries are tested together: if one is absent, the parts that need only the others
  // are skipped too.
  if (!available(reinterpret_cast<void*>(TRMESH_)) || !available(reinterpret_cast<void*>(INTRC0_)) ||
      !available(reinterpret_cast<void*>(COORDS_)))
    return;
  // Both meshes draw from this one sequence, so the nodes of the second depend on the 80 draws
  // made for the first.
  Sequence random(77u);
  for (int mesh = 1; mesh <= 2; ++mesh) {
    std::int32_t n = mesh == 1 ? 40 : 25;
    std::vector<float> x(n), y(n), z(n);
    for (std::int32_t k = 0; k < n; ++k) {
      x[k] = random.next(0.0f);
      y[k] = random.next(-5.0f);
    }
    if (mesh == 1) {  // two nodes closer than any tolerance to others
      x[7] = x[3] + 1.0e-6f;
      y[7] = y[3];
      x[11] = x[5];
      y[11] = y[5] - 1.0e-6f;
    }
    std::vector<std::int32_t> adj(6 * n), link(6 * n), last(n);
    // A preset of 99 makes a status that the call did not write stand out in the results.
    std::int32_t ier = 99;
    call("TRMESH", TRMESH_, &n, x.data(), y.data(), adj.data(), link.data(), last.data(), &ier);
    std::string tag = "mesh" + std::to_string(mesh);
    status(tag + "_TRMESH_IER", ier);
    status(tag + "_N", n);
    std::vector<float> xy(x.begin(), x.begin() + n);
    xy.insert(xy.end(), y.begin(), y.begin() + n);
    write_array(tag + "_xy.f32", xy, "exact");
    // The combined file holds 6n + 6n + n integers, 520 for the first mesh. Appending may move the
    // vector, but later calls ask for adj.data() again and still find the adjacency entries at its
    // front.
    adj.insert(adj.end(), link.begin(), link.end());
    adj.insert(adj.end(), last.begin(), last.end());
    write_array(tag + "_adj_link_last.i32", adj, "exact");
    // The status and arrays of a refused mesh are already written here; only the interpolation is
    // skipped.
    if (ier != 0) continue;

    // The heights lie on a plane, so interpolated values are easy to check: at (4, -1.5) the plane
    // gives 2 + 0.375 + 3 = 5.375.
    for (std::int32_t k = 0; k < n; ++k) z[k] = 0.5f * x[k] - 0.25f * y[k] + 3.0f;
    std::vector<float> pz;
    std::vector<std::int32_t> ist_ier;
    // Each search starts from the node the previous one left here, so changing the order of the
    // lattice loops changes the recorded ist values.
    std::int32_t ist = 1;
    for (int j = 0; j < 9; ++j)
      for (int i = 0; i < 9; ++i) {
        // The lattice covers x from -2 to 22 and y from -8 to 18. The 81 results are stored with x
        // running fastest.
        float px = -2.0f + 3.0f * static_cast<float>(i), py = -8.0f + 3.25f * static_cast<float>(j);
        float value = -1.0f;
        std::int32_t status_here = 99;
        call("INTRC0", INTRC0_, &n, &px, &py, x.data(), y.data(), z.data(), adj.data(), link.data(),
             last.data(), &ist, &value, &status_here);
        pz.push_back(value);
        ist_ier.push_back(ist);
        ist_ier.push_back(status_here);
      }
    write_array(tag + "_intrc0_pz.f32", pz, "exact");
    write_array(tag + "_intrc0_ist_ier.i32", ist_ier, "exact");
  }

  // A point, then the three x values, then the three y values. The first row is the triangle
  // (0,0), (1,0), (0,1), where the point (0.25, 0.25) has the coordinates 0.5, 0.25, 0.25.
  struct Triangle {
    float xp, yp, x1, x2, x3, y1, y2, y3;
  };
  const Triangle triangles[] = {
      {0.25f, 0.25f, 0, 1, 0, 0, 0, 1},          // inside
      {2.0f, -1.0f, 0, 1, 0, 0, 0, 1},           // outside: a negative coordinate
      {1.1f, 2.3f, 0.5f, 3.7f, 1.9f, 0.2f, 1.1f, 4.4f},
      {1.0f, 1.0f, 0, 1, 2, 0, 1, 2},            // collinear vertices
  };
  std::vector<float> b;
  std::vector<std::int32_t> iers;
  for (const Triangle& t : triangles) {
    // The preset -7 shows which coordinates a call left unwritten, which matters most for the
    // collinear vertices.
    float out[3] = {-7.0f, -7.0f, -7.0f};
    std::int32_t ier = 99;
    call("COORDS", COORDS_, &t.xp, &t.yp, &t.x1, &t.x2, &t.x3, &t.y1, &t.y2, &t.y3, out, &ier);
    b.insert(b.end(), out, out + 3);
    iers.push_back(ier);
  }
  write_array("coords_b.f32", b, "exact");
  write_array("coords_ier.i32", iers, "exact");
}

// The host's C locale must not reach the library's number text: the same triangulation with a
// decimal-comma locale set in the process (a German Windows host calling setlocale(LC_ALL, "")).
void job_triangulate_in_comma_locale(decltype(&TRIANGULATE) fn) {
#if defined(_WIN32)
  const char* comma = std::setlocale(LC_ALL, "German");
#else
  const char* comma = std::setlocale(LC_ALL, "de_DE.UTF-8");
#endif
  // A null result means the locale is not installed and the process locale stays as it was. The
  // job still runs, and this line tells which kind of run it was.
  std::printf("decimal-comma locale %s\n", comma ? comma : "not available (reference run in C)");
  // Points, lattice and options equal those of the triangulate_plain case, so the two output grids
  // can be held against each other.
  write_points("points.dat", survey_points(120, 4242u));
  Name out("out.grd", true), in("points.dat", false);
  const float x0 = -1.0f, y0 = -3.0f, dx = 1.0f, dy = 1.25f, znull = -99.0f;
  const std::int32_t nx = 23, ny = 17, nch = 3, zch = 1, ztrans = 0, iord = 1;
  float zmin = 0, zmax = 0;
  std::int32_t ier = 99;
  call("TRIANGULATE", fn, out.text, Name::length, &x0, &y0, &dx, &dy, &nx, &ny, in.text, Name::length, &zch,
       &znull, &nch, &ztrans, &iord, &zmin, &zmax, &ier);
  // Restored before the results are written, so the host's own number text and the later jobs do
  // not inherit the decimal comma.
  std::setlocale(LC_ALL, "C");
  status("IER", ier);
  record("out.grd", "grid-exact");
}

// One TRIANGULATE run in its own folder. In these cases ztrans is 0 for no transform, 2 for the
// log and 3 for the signed log.
struct GriddingCase {
  const char* folder;
  std::int32_t zch, ztrans, iord;
  const char* kind;  // log transforms are undone with the C library's exponential
};

void job_triangulate() {
  auto TRIANGULATE_ = ENTRY(TRIANGULATE);
  if (!available(reinterpret_cast<void*>(TRIANGULATE_))) return;
  const GriddingCase cases[] = {
      {"triangulate_plain", 1, 0, 1, "grid-exact"},
      {"triangulate_nulls_signed_log", 2, 3, 0, "grid"},
      {"triangulate_log", 3, 2, 1, "grid"},
  };
  for (const GriddingCase& c : cases) {
    enter_job(c.folder);
    write_points("points.dat", survey_points(120, 4242u));
    Name out("out.grd", true), in("points.dat", false);
    // The lattice spans x from -1 to 21 and y from -3 to 17, since 16 steps of 1.25 make 20.
    const float x0 = -1.0f, y0 = -3.0f, dx = 1.0f, dy = 1.25f, znull = -99.0f;
    const std::int32_t nx = 23, ny = 17, nch = 3;
    float zmin = 0, zmax = 0;
    std::int32_t ier = 99;
    call("TRIANGULATE", TRIANGULATE_, out.text, Name::length, &x0, &y0, &dx, &dy, &nx, &ny, in.text,
         Name::length, &c.zch, &znull, &nch, &c.ztrans, &c.iord, &zmin, &zmax, &ier);
    status("IER", ier);
    // strcmp compares whole strings, so "grid-exact" does not count as "grid": the range is
    // compared loosely only in the log cases.
    write_array("range.f32", std::vector<float>{zmin, zmax}, std::strcmp(c.kind, "grid") == 0 ? "float32" : "exact");
    record("out.grd", c.kind);
    leave_job();
  }
  enter_job("triangulate_comma_locale");
  job_triangulate_in_comma_locale(TRIANGULATE_);
  leave_job();
  // Failures: a blank input name, and a file with two points only.
  enter_job("triangulate_errors");
  std::vector<float> two = survey_points(2, 9u);
  write_points("two.dat", two);
  const float x0 = 0, y0 = -4, dx = 1, dy = 1, znull = -99.0f;
  const std::int32_t nx = 21, ny = 21, nch = 3, zch = 1, ztrans = 0, iord = 1;
  // Only the status is kept for these two inputs; no output grid is recorded.
  for (const char* input : {" ", "two.dat"}) {
    Name out("never.grd", true), in(input, false);
    float zmin = 0, zmax = 0;
    std::int32_t ier = 99;
    call("TRIANGULATE", TRIANGULATE_, out.text, Name::length, &x0, &y0, &dx, &dy, &nx, &ny, in.text,
         Name::length, &zch, &znull, &nch, &ztrans, &iord, &zmin, &zmax, &ier);
    status(std::string("IER_") + (input[0] == ' ' ? "blank_name" : "two_points"), ier);
  }
  leave_job();
}

void job_minc() {
  auto MINC_ = ENTRY(MINC);
  if (!available(reinterpret_cast<void*>(MINC_))) return;
  struct Case {
    const char* folder;
    std::int32_t zch, ztrans, iord;
    float radius, angle;
    const char* kind;
    std::int32_t maxit;  // below 32: the default sweep limit
  };
  // A 600 x 600 grid: a plan of several sections and tiers, with the seams between the blocks. It runs
  // first: the over-relaxation counter carries over from call to call, and a job compared only within
  // a solver tolerance (the signed log below) may leave it different on the two platforms.
  enter_job("minc_blocks");
  {
    Sequence random(99u);
    std::vector<float> records;
    // 360000 / 16 gives 22500 records, about one for 16 grid nodes.
    for (int k = 0; k < 600 * 600 / 16; ++k) {
      // Declarators are evaluated from left to right, so x takes its draw before y. Drawing both
      // inside one argument list would leave that order open.
      const float x = random.wide(599.0f), y = random.wide(599.0f);
      // Positions from 0 to 599 map to -1 up to about 0.997, which keeps the cubic surface below
      // within a few units.
      const float u = x / 300.0f - 1.0f, v = y / 300.0f - 1.0f;
      records.insert(records.end(), {x, y, 3.0f * u * u * u - v * v + 0.5f * u * v, 0.0f, 1.0f});
    }
    write_points("points.dat", records);
    // Members not set here, such as the radius and the channel, keep the defaults of GriddingArgs.
    GriddingArgs a;
    a.x0 = 0.0f;
    a.y0 = 0.0f;
    a.dx = 1.0f;
    a.dy = 1.0f;
    a.nx = 600;
    a.ny = 600;
    float angle = 0.0f;
    // One variable carries the sweep limit in and the status out, so it has to be set again before
    // each call. Zero is below 32 and selects the default limit.
    std::int32_t maxit_ier = 0;
    Name out("out.grd", true), in("points.dat", false);
    call("MINC", MINC_, out.text, Name::length, &a.x0, &a.y0, &a.dx, &a.dy, &a.nx, &a.ny, &a.radius, in.text,
         Name::length, &a.zch, &a.znull, &a.nch, &a.ztrans, &a.iord, &a.zmin, &a.zmax, &angle, &maxit_ier);
    status("IER", maxit_ier);
    write_array("range.f32", std::vector<float>{a.zmin, a.zmax}, "exact");
    record("out.grd", "grid-exact");
  }
  leave_job();
  const Case cases[] = {
      {"minc_plain", 1, 0, 1, 0.0f, 0.0f, "grid-exact", 0},
      {"minc_nulls_radius", 2, 0, 0, 3.0f, 1.0f, "grid-exact", 0},  // 1 degree: no rotated frame
      // The signed log (logf) and the rotation feed the iteration: see "solver-grid" in compare.py.
      {"minc_signed_log_rotated", 1, 3, 1, 0.0f, 30.0f, "solver-grid", 0},
      // The natural log of a positive channel, a search radius and a sweep limit of 40.
      {"minc_log_radius_sweep_limit", 3, 2, 1, 2.0f, 0.0f, "solver-grid", 40},
  };
  // The cases share one set of 150 points, so their results differ through the options and the
  // state carried between calls.
  for (const Case& c : cases) {
    enter_job(c.folder);
    write_points("points.dat", survey_points(150, 31337u));
    GriddingArgs a;
    a.zch = c.zch;
    a.ztrans = c.ztrans;
    a.iord = c.iord;
    a.radius = c.radius;
    float angle = c.angle;
    std::int32_t maxit_ier = c.maxit;
    Name out("out.grd", true), in("points.dat", false);
    call("MINC", MINC_, out.text, Name::length, &a.x0, &a.y0, &a.dx, &a.dy, &a.nx, &a.ny, &a.radius, in.text,
         Name::length, &a.zch, &a.znull, &a.nch, &a.ztrans, &a.iord, &a.zmin, &a.zmax, &angle, &maxit_ier);
    status("IER", maxit_ier);
    // Solver cases also have their range compared within a tolerance and their minc.log recorded;
    // the others must match exactly.
    const bool solver = std::strcmp(c.kind, "solver-grid") == 0;
    write_array("range.f32", std::vector<float>{a.zmin, a.zmax}, solver ? "solver-float32" : "exact");
    record("out.grd", c.kind);
    if (solver) record("minc.log", "solver-text");
    leave_job();
  }
  enter_job("minc_errors");
  {
    GriddingArgs a;
    float angle = 0.0f;
    std::int32_t maxit_ier = 0;
    Name out("never.grd", true), in(" ", false);
    call("MINC", MINC_, out.text, Name::length, &a.x0, &a.y0, &a.dx, &a.dy, &a.nx, &a.ny, &a.radius, in.text,
         Name::length, &a.zch, &a.znull, &a.nch, &a.ztrans, &a.iord, &a.zmin, &a.zmax, &angle, &maxit_ier);
    status("IER_blank_name", maxit_ier);
  }
  leave_job();
}

void job_spln2g() {
  auto SPLN2G_ = ENTRY(SPLN2G);
  if (!available(reinterpret_cast<void*>(SPLN2G_))) return;
  struct Case {
    const char* folder;
    std::int32_t zch, ztrans, iord, points;
    float coverage, dxo, dyo;
  };
  const Case cases[] = {
      {"spln2g_defaults", 1, 0, 1, 150, 0.0f, 0.0f, 0.0f},  // every setting defaulted and written back
      {"spln2g_mask_fine_log", 3, 2, 0, 150, 2.5f, 0.5f, 0.625f},
      {"spln2g_too_few_points", 1, 0, 1, 2, 0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    enter_job(c.folder);
    write_points("points.dat", survey_points(c.points, 2718u));
    GriddingArgs a;
    a.zch = c.zch;
    a.ztrans = c.ztrans;
    a.iord = c.iord;
    // SPLN2G takes the coverage in the argument position where MINC takes its radius, so the
    // shared field carries it.
    a.radius = c.coverage;
    // Zero asks for the default, and the call writes back the value it used. Fresh variables for
    // each case stop one case's settings from becoming the next one's input.
    float dxo = c.dxo, dyo = c.dyo, sigma = 0.0f, omega = 0.0f, weight = 0.0f;
    std::int32_t niter = 0, ier = 99, unused = 0;
    Name out("out.grd", true), in("points.dat", false);
    call("SPLN2G", SPLN2G_, out.text, Name::length, &a.x0, &a.y0, &a.dx, &a.dy, &a.nx, &a.ny, &a.radius,
         in.text, Name::length, &a.zch, &a.znull, &a.nch, &a.ztrans, &a.iord, &unused, &unused, &unused, &dxo,
         &dyo, &sigma, &niter, &omega, &weight, &ier);
    status("IER", ier);
    status("NITER", niter);
    // Settings and range are written even after a failure, to show what the call left in them.
    write_array("settings.f32", std::vector<float>{dxo, dyo, sigma, omega, weight}, "exact");
    write_array("range.f32", std::vector<float>{a.zmin, a.zmax}, "float32");
    // The grid is recorded only on success, so a refused case such as the one with two points adds
    // no grid to the results.
    if (ier == 0) record("out.grd", "grid");
    leave_job();
  }
}

}  // namespace host
