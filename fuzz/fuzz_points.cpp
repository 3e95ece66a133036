// Point file bytes and fuzzed scalars fed to MINC, TRIANGULATE and SPLN2G on small grids.
#include <algorithm>
#include <cstring>

#include "fuzz_support.h"

namespace {

// The target grid shared by the three gridding jobs: origin, spacing and node counts. The floats
// come from pick_float, so they can be NaN, infinite or zero despite the ranges given, while the
// counts stay between -1 and 64.
struct Geometry {
  float x0, y0, dx, dy;
  std::int32_t nx, ny;
};

Geometry pick_geometry(FuzzedDataProvider& p) {
  Geometry g;
  g.x0 = fuzz::pick_float(p, -1000.0f, 1000.0f);
  g.y0 = fuzz::pick_float(p, -1000.0f, 1000.0f);
  g.dx = fuzz::pick_float(p, 0.01f, 50.0f);
  g.dy = fuzz::pick_float(p, 0.01f, 50.0f);
  g.nx = p.ConsumeIntegralInRange<std::int32_t>(-1, 64);
  g.ny = p.ConsumeIntegralInRange<std::int32_t>(-1, 64);
  return g;
}

// The point file: raw bytes, or records placed around the grid from 16-bit fractions with fuzzed channels.
// Returns the bytes written.
std::vector<unsigned char> write_points(FuzzedDataProvider& p, const Geometry& g, std::int32_t nch) {
  // About a quarter of the files are raw. A channel count outside 1..16 also goes this way,
  // because records of 2 + nch floats could not be laid out sensibly. The raw road uses up the
  // input, so callers make all their draws before calling.
  if (p.ConsumeIntegralInRange<int>(0, 3) == 0 || nch < 1 || nch > 16) {
    std::vector<unsigned char> raw = p.ConsumeRemainingBytes<unsigned char>();
    fuzz::write_file("pts.dat", raw);
    return raw;
  }
  std::vector<float> rec;
  // A count of 0 or -1 is treated as 1 here, so the points still spread over one cell.
  const float wx = g.dx * static_cast<float>(std::max(g.nx, 1)), wy = g.dy * static_cast<float>(std::max(g.ny, 1));
  const int count = p.ConsumeIntegralInRange<int>(0, 400);
  for (int k = 0; k < count && p.remaining_bytes() > 0; ++k) {
    // Maps 0..65535 to -0.1..1.1, so some points fall outside the grid. With x0 = 0, dx = 1 and nx
    // = 10, x runs from -1 to 11.
    const float fx = p.ConsumeIntegral<std::uint16_t>() / 65535.0f * 1.2f - 0.1f;
    const float fy = p.ConsumeIntegral<std::uint16_t>() / 65535.0f * 1.2f - 0.1f;
    rec.push_back(g.x0 + fx * wx);
    rec.push_back(g.y0 + fy * wy);
    for (std::int32_t c = 0; c < nch; ++c) rec.push_back(fuzz::pick_float(p, -1000.0f, 1000.0f));
  }
  std::vector<unsigned char> bytes(rec.size() * sizeof(float));
  // An empty vector may have a null address, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(bytes.data(), rec.data(), bytes.size());
  // Sometimes a partial last record.
  if (!bytes.empty() && p.ConsumeBool()) bytes.resize(bytes.size() - 1 - p.ConsumeIntegralInRange<std::size_t>(0, 2));
  fuzz::write_file("pts.dat", bytes);
  return bytes;
}

void run_minc(FuzzedDataProvider& p) {
  Geometry g = pick_geometry(p);
  float radius = fuzz::pick_float(p, -5.0f, 200.0f), znull = fuzz::pick_float(p), angle = fuzz::pick_float(p, -400.0f, 400.0f);
  std::int32_t nch = p.ConsumeIntegralInRange<std::int32_t>(-1, 5), zch = p.ConsumeIntegralInRange<std::int32_t>(-1, 6);
  std::int32_t ztrans = p.ConsumeIntegralInRange<std::int32_t>(0, 4), roword = p.ConsumeIntegralInRange<std::int32_t>(0, 2);
  // Below 32 sweeps MINC takes its default of 512, which under the sanitizers costs seconds per call: only -1
  // still reaches that road, the rest of that range is shifted to the short sweep counts.
  std::int32_t maxit = p.ConsumeIntegralInRange<std::int32_t>(-1, 100);
  // Moves 0..31 to 32..63 and leaves -1 alone.
  if (maxit >= 0 && maxit < 32) maxit += 32;
  const fuzz::NameBuffer out = fuzz::pick_name(p, "out.grd");
  const fuzz::NameBuffer in = fuzz::pick_name(p, "pts.dat");
  // The bytes are kept because the size estimate below has to see exactly what the file holds.
  const std::vector<unsigned char> pts = write_points(p, g, nch);
  // A rotated job grids the points' whole extent: raw bytes can make that grid huge, which only costs time.
  const float turn = std::fmod(std::fabs(angle), 180.0f);
  // The turn is taken modulo 180 degrees, so -270 counts as 90, and angles within 2 degrees of a
  // half turn skip the estimate. A NaN or infinite angle makes turn NaN, both comparisons fail,
  // and the job still runs. An early return leaves pts.dat to check_and_clean.
  if (turn >= 2.0f && turn <= 178.0f && fuzz::rotated_work_nodes(pts, nch, g.dx, g.dy) > (1 << 16)) return;
  float zmin = 0, zmax = 0;
  // maxit carries the sweep count in and the status out, so no marker value can show whether it
  // was set, unlike ier in the other two jobs.
  MINC(out.data(), out.length, &g.x0, &g.y0, &g.dx, &g.dy, &g.nx, &g.ny, &radius, in.data(), in.length, &zch,
       &znull, &nch, &ztrans, &roword, &zmin, &zmax, &angle, &maxit);
  fuzz::trace("MINC", maxit);
}

void run_triangulate(FuzzedDataProvider& p) {
  Geometry g = pick_geometry(p);
  float znull = fuzz::pick_float(p);
  std::int32_t nch = p.ConsumeIntegralInRange<std::int32_t>(-1, 5), zch = p.ConsumeIntegralInRange<std::int32_t>(-1, 6);
  std::int32_t ztrans = p.ConsumeIntegralInRange<std::int32_t>(0, 4), iord = p.ConsumeIntegralInRange<std::int32_t>(0, 2);
  const fuzz::NameBuffer out = fuzz::pick_name(p, "out.grd");
  const fuzz::NameBuffer in = fuzz::pick_name(p, "pts.dat");
  // The returned bytes are not needed: there is no rotation here, hence no work grid to estimate.
  write_points(p, g, nch);
  float zmin = 0, zmax = 0;
  std::int32_t ier = 12345;
  TRIANGULATE(out.data(), out.length, &g.x0, &g.y0, &g.dx, &g.dy, &g.nx, &g.ny, in.data(), in.length, &zch, &znull,
              &nch, &ztrans, &iord, &zmin, &zmax, &ier);
  if (ier == 12345) std::abort();
  fuzz::trace("TRIANGULATE", ier);
}

void run_spln2g(FuzzedDataProvider& p) {
  Geometry g = pick_geometry(p);
  float dist = fuzz::pick_float(p, -5.0f, 200.0f), znull = fuzz::pick_float(p);
  std::int32_t nch = p.ConsumeIntegralInRange<std::int32_t>(-1, 5), zch = p.ConsumeIntegralInRange<std::int32_t>(-1, 6);
  std::int32_t ztrans = p.ConsumeIntegralInRange<std::int32_t>(0, 4), iord = p.ConsumeIntegralInRange<std::int32_t>(0, 2);
  // Output spacing no finer than a quarter of the input spacing keeps the output grid small.
  float dxo = p.ConsumeBool() ? g.dx / static_cast<float>(p.ConsumeIntegralInRange<int>(1, 4)) : fuzz::pick_float(p);
  float dyo = p.ConsumeBool() ? g.dy / static_cast<float>(p.ConsumeIntegralInRange<int>(1, 4)) : fuzz::pick_float(p);
  // Raises only finite positive spacings that are too fine: with dx = 2, an output spacing of
  // 1e-30 becomes 0.5. Zero, negative, NaN and infinite spacings pass unchanged, so SPLN2G still
  // meets them.
  if (std::isfinite(dxo) && dxo > 0 && dxo < g.dx / 4) dxo = g.dx / 4;
  if (std::isfinite(dyo) && dyo > 0 && dyo < g.dy / 4) dyo = g.dy / 4;
  float sigma = fuzz::pick_float(p, -1.0f, 2.0f), omega = fuzz::pick_float(p, -1.0f, 2.5f), weight = fuzz::pick_float(p, -1.0f, 5.0f);
  std::int32_t niter = p.ConsumeIntegralInRange<std::int32_t>(-1, 30);
  const fuzz::NameBuffer out = fuzz::pick_name(p, "out.grd");
  const fuzz::NameBuffer in = fuzz::pick_name(p, "pts.dat");
  write_points(p, g, nch);
  std::int32_t ier = 12345;
  SPLN2G(out.data(), out.length, &g.x0, &g.y0, &g.dx, &g.dy, &g.nx, &g.ny, &dist, in.data(), in.length, &zch, &znull,
         &nch, &ztrans, &iord, nullptr, nullptr, nullptr, &dxo, &dyo, &sigma, &niter, &omega, &weight, &ier);
  if (ier == 12345) std::abort();
  fuzz::trace("SPLN2G", ier);
}

}  // namespace

// The directory must be entered before any job writes pts.dat. Each job is followed by
// check_and_clean, so no file from one input can influence the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::enter_private_dir();
  FuzzedDataProvider p(data, size);
  switch (p.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: run_minc(p); fuzz::check_and_clean("MINC"); break;
    case 1: run_triangulate(p); fuzz::check_and_clean("TRIANGULATE"); break;
    default: run_spln2g(p); fuzz::check_and_clean("SPLN2G"); break;
  }
  return 0;
}
