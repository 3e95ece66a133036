// Grid file bytes fed to TRS (wavenumber, out-of-core and space roads, Euler index 107), GEOFLIP and GEOROT.
#include <algorithm>
#include <array>
#include <cstring>

#include "fuzz_support.h"
#include "io/io.h"
#include "transform/transform.h"

namespace {

// The input file: either raw bytes, or a header of the fuzzed geometry followed by the bytes as values.
// `big` asks for 130..200 nodes a side, enough for the spectrum to go on scratch files (IFFT < 0).
std::vector<unsigned char> grid_bytes(FuzzedDataProvider& p, std::int32_t& nx, std::int32_t& ny, float& dx,
                                      float& dy, bool big = false) {
  // Every scalar is drawn before the remaining bytes are taken, since those use up the input.
  // Callers must likewise make all their own draws before calling this. With raw bytes, nx, ny, dx
  // and dy are still set but need not agree with the file's content.
  const bool raw = p.ConsumeIntegralInRange<int>(0, 7) == 0;
  nx = big ? p.ConsumeIntegralInRange<std::int32_t>(130, 200) : p.ConsumeIntegralInRange<std::int32_t>(-1, 64);
  ny = big ? p.ConsumeIntegralInRange<std::int32_t>(130, 200) : p.ConsumeIntegralInRange<std::int32_t>(-1, 64);
  dx = fuzz::pick_float(p, 0.01f, 100.0f);
  dy = fuzz::pick_float(p, 0.01f, 100.0f);
  devarev::io::GridHeader h;
  h.nx = nx;
  h.ny = ny;
  h.dx = dx;
  h.dy = dy;
  h.row_order = p.ConsumeBool() ? 1 : -2;
  // About one header in sixteen gets an arbitrary value size instead of 4.
  h.value_bytes = p.ConsumeIntegralInRange<int>(0, 15) == 0 ? p.ConsumeIntegral<std::int32_t>() : 4;
  std::vector<unsigned char> values = p.ConsumeRemainingBytes<unsigned char>();
  if (raw) return values;
  const auto head = devarev::io::encode_header(h);
  std::vector<unsigned char> file(head.begin(), head.end());
  // The number of value bytes is whatever input is left, so the file may be shorter or longer than
  // its header claims.
  file.insert(file.end(), values.begin(), values.end());
  return file;
}

// Runs one TRS job on a fuzzed grid file. With euler set, the index is fixed at 107 and ifft at 0;
// otherwise both are drawn, and index 107 can still come up with any mode.
void run_trs(FuzzedDataProvider& p, bool euler) {
  const std::int32_t index = euler ? 107 : p.ConsumeIntegralInRange<std::int32_t>(98, 212);
  std::int32_t nwin = p.ConsumeIntegralInRange<std::int32_t>(-1, 23);
  static const std::int32_t modes[] = {1, -1, 0, 2};
  const std::int32_t ifft = euler ? 0 : modes[p.ConsumeIntegralInRange<int>(0, 3)];
  const std::int32_t itrend = p.ConsumeIntegralInRange<std::int32_t>(0, 1);
  float par[8];
  for (float& v : par) v = fuzz::pick_float(p, -10.0f, 10.0f);
  // In about one job in eight, the caller's header arrays give other node counts than the file. hx
  // and hy are drawn either way, so the later draws do not shift with this choice.
  const bool header_differs = p.ConsumeIntegralInRange<int>(0, 7) == 0;
  std::int32_t hx = p.ConsumeIntegralInRange<std::int32_t>(-1, 64), hy = p.ConsumeIntegralInRange<std::int32_t>(-1, 64);
  const bool own_work = p.ConsumeBool();
  // The large grid is only offered when ifft is negative; for other modes the second draw is not
  // made at all.
  const bool big = ifft < 0 && p.ConsumeBool();
  const fuzz::NameBuffer in = fuzz::pick_name(p, "in.grd");
  const fuzz::NameBuffer out = fuzz::pick_name(p, "out.grd");
  std::int32_t nx, ny;
  float dx, dy;
  // Must run before the header arrays are filled, because grid_bytes sets nx, ny, dx and dy.
  fuzz::write_file("in.grd", grid_bytes(p, nx, ny, dx, dy, big));
  std::int32_t ihdr[16] = {};
  float rhdr[16] = {};
  ihdr[7] = header_differs ? hx : nx;
  ihdr[8] = header_differs ? hy : ny;
  rhdr[4] = dx;
  rhdr[5] = dy;
  // The size follows the node counts passed in ihdr, not those in the file, so it fits the job as
  // the caller describes it. A result of zero or less still gives one float.
  const std::int64_t need = devarev::transform::work_floats(index, nwin, ifft, ihdr[7], ihdr[8]);
  std::vector<float> work(static_cast<std::size_t>(std::max<std::int64_t>(need, 1)));
  float zmin = 0, zmax = 0;
  std::int32_t ier = 12345;
  TRS(in.data(), in.length, ihdr, rhdr, out.data(), out.length, &index, &itrend, &nwin, &ifft,
      own_work ? work.data() : nullptr, &par[0], &par[1], &par[2], &par[3], &par[4], &par[5], &par[6], &par[7],
      &zmin, &zmax, &ier);
  if (ier == 12345) std::abort();  // a status must always be set
  fuzz::trace(euler ? "TRS107" : ("TRS" + std::to_string(index) + "/" + std::to_string(ifft)).c_str(), ier);
}

// GEOFLIP hands back no status here, so a run is judged by crashes and by the scratch file check
// that follows. The geometry variables only serve to receive what grid_bytes sets.
void run_geoflip(FuzzedDataProvider& p) {
  const fuzz::NameBuffer in = fuzz::pick_name(p, "in.grd");
  const fuzz::NameBuffer out = fuzz::pick_name(p, "out.grd");
  std::int32_t nx, ny;
  float dx, dy;
  fuzz::write_file("in.grd", grid_bytes(p, nx, ny, dx, dy));
  GEOFLIP(in.data(), in.length, out.data(), out.length);
}

void run_georot(FuzzedDataProvider& p) {
  float r[17];
  for (float& v : r) v = fuzz::pick_float(p, -50.0f, 50.0f);
  // Input counts are drawn apart from the file's header, so the two often disagree, and pick_count
  // can make them absurd. Output counts stay at 64 or below, which bounds the row buffer and the
  // work.
  std::int32_t nxi = fuzz::pick_count(p, -1, 64), nyi = fuzz::pick_count(p, -1, 64);
  std::int32_t nxo = p.ConsumeIntegralInRange<std::int32_t>(-1, 64), nyo = p.ConsumeIntegralInRange<std::int32_t>(-1, 64);
  std::int32_t iord = p.ConsumeIntegralInRange<std::int32_t>(-2, 2);
  const fuzz::NameBuffer in = fuzz::pick_name(p, "in.grd");
  const fuzz::NameBuffer out = fuzz::pick_name(p, "out.grd");
  std::int32_t nx, ny;
  float dx, dy;
  fuzz::write_file("in.grd", grid_bytes(p, nx, ny, dx, dy));
  // Holds exactly one output row of nxo floats, or one float when nxo is 0 or -1.
  std::vector<float> row(static_cast<std::size_t>(std::max(nxo, 1)));
  const float znull = -1.0e32f;
  GEOROT(in.data(), in.length, out.data(), out.length, &r[0], &r[1], &r[2], &r[3], &nxi, &nyi, &r[4], &r[5],
         &r[6], &r[7], &nxo, &nyo, row.data(), &r[8], &r[9], &r[10], &r[11], &r[12], &r[13], &r[14], &iord,
         &znull, &r[15], &r[16]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::enter_private_dir();
  FuzzedDataProvider p(data, size);
  switch (p.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: run_trs(p, false); fuzz::check_and_clean("TRS"); break;
    case 1: run_trs(p, true); fuzz::check_and_clean("TRS 107"); break;
    case 2: run_geoflip(p); fuzz::check_and_clean("GEOFLIP"); break;
    default: run_georot(p); fuzz::check_and_clean("GEOROT"); break;
  }
  return 0;
}
