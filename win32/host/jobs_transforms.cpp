// Test host of DEVarev32: jobs of the Fourier transform, the grid transforms and Euler deconvolution.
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

namespace host {

// Transforms in one, two and three dimensions, both directions, a round trip and a length that is not
// a power of two (left unchanged). Twiddle factors come from the C library's sine.
void job_fourn() {
  auto FOURN_ = ENTRY(FOURN);
  if (!available(reinterpret_cast<void*>(FOURN_))) return;
  struct Case {
    const char* file;
    std::vector<std::int32_t> nn;
    std::int32_t isign;
    bool round_trip;
  };
  const Case cases[] = {
      {"fourn_1d_16_plus.f32", {16}, 1, false},   {"fourn_2d_8x4_minus.f32", {8, 4}, -1, false},
      {"fourn_3d_4x2x4_plus.f32", {4, 2, 4}, 1, false}, {"fourn_1d_32_round_trip.f32", {32}, 1, true},
      {"fourn_1d_12_unchanged.f32", {12}, 1, false},
  };
  Sequence random(5u);
  for (const Case& c : cases) {
    std::size_t count = 1;
    for (std::int32_t n : c.nn) count *= static_cast<std::size_t>(n);
    std::vector<float> data(2 * count);
    for (float& v : data) v = random.next(-10.0f);
    std::int32_t ndim = static_cast<std::int32_t>(c.nn.size());
    call("FOURN", FOURN_, data.data(), &ndim, c.nn.data(), &c.isign);
    if (c.round_trip) {
      std::int32_t back = -c.isign;
      call("FOURN", FOURN_, data.data(), &ndim, c.nn.data(), &back);
    }
    write_array(c.file, data, "float32");
  }
}

// Five layers of the field 1000/r² of a source at depth 4 (homogeneous of degree -2, so structural
// index 2) and its exact derivatives, on a flat observation surface; plus a refused half-width.
void job_euler_decon() {
  auto EULER_DECON_ = ENTRY(EULER_DECON);
  if (!available(reinterpret_cast<void*>(EULER_DECON_))) return;
  const std::int32_t nx = 24, ny = 20;
  const float x0 = 100.0f, y0 = 200.0f, dx = 1.0f, dy = 1.0f;
  const double xs = 111.3, ys = 209.7, zs = -4.0;
  std::vector<float> grid(5 * static_cast<std::size_t>(nx) * ny);
  auto at = [&](int i, int j, int k) -> float& { return grid[((k - 1) * ny + (j - 1)) * nx + (i - 1)]; };
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) {
      double ex = x0 + (i - 1) * dx - xs, ey = y0 + (j - 1) * dy - ys, ez = 0.0 - zs;
      double r2 = ex * ex + ey * ey + ez * ez;
      at(i, j, 1) = static_cast<float>(-2000.0 * ex / (r2 * r2));
      at(i, j, 2) = static_cast<float>(-2000.0 * ey / (r2 * r2));
      at(i, j, 3) = static_cast<float>(-2000.0 * ez / (r2 * r2));
      at(i, j, 4) = static_cast<float>(1000.0 / r2);
      at(i, j, 5) = 0.0f;
    }
  at(5, 6, 4) = kNull;  // one unusable node
  struct Case {
    const char* table;
    std::int32_t nhalf, nstep;
    float si, zhi, zlo, bkmag, thr, sh;
    bool surface;  // a sloping observation surface in the fifth layer
  };
  const Case cases[] = {
      {"euler_w2.txt", 2, 2, 2.0f, 0.0f, 0.0f, 0.0f, 20.0f, 0.0f, false},
      {"euler_w11.txt", 11, 2, 2.0f, 0.0f, 0.0f, 0.0f, 20.0f, 0.0f, false},  // refused half-width
      // Depth limits, a background field, a sensor height, every window and a height surface.
      {"euler_w3_limits.txt", 3, 1, 2.0f, 6.0f, 3.5f, 0.5f, 50.0f, 1.5f, true},
  };
  for (const Case& c : cases) {
    if (c.surface)
      for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) at(i, j, 5) = 0.125f * static_cast<float>(i) - 0.0625f * static_cast<float>(j);
    Name out(c.table, false);
    std::int32_t nsol = -1, ier = 99, unused = 0;
    call("EULER_DECON", EULER_DECON_, out.text, Name::length, &nsol, &c.nhalf, &c.nstep, &x0, &unused, &y0,
         &unused, &dx, &dy, &nx, &ny, grid.data(), &c.si, &c.zhi, &c.zlo, &c.bkmag, &c.thr, &c.sh, &ier);
    status(std::string(c.table) + "_IER", ier);
    status(std::string(c.table) + "_NSOL", nsol);
    record(c.table, "exact");
  }
}
// The field 1000/r² of a source at depth 4 below (119.3, 217.7) on a 40 x 36 grid, optionally with holes.
std::vector<float> source_field(int nx, int ny, bool holes) {
  std::vector<float> v(static_cast<std::size_t>(nx) * ny);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      double ex = 100.0 + i - 119.3, ey = 200.0 + j - 217.7;
      v[j * nx + i] = static_cast<float>(1000.0 / (ex * ex + ey * ey + 16.0));
      if (holes && ((i - 8) * (i - 8) + (j - 9) * (j - 9) < 6 || (i == 30 && j > 20 && j < 25))) v[j * nx + i] = kNull;
    }
  return v;
}

void job_trs() {
  auto TRS_ = ENTRY(TRS);
  if (!available(reinterpret_cast<void*>(TRS_))) return;
  struct Case {
    const char* folder;
    std::int32_t ifilt, ifft, nwin, itrend;
    float par[8];
    bool big;  // 200 x 200 input: the out-of-core spectrum needs at least 65536 complex values
    bool holes;
    std::int32_t row_order = 1;  // of the input grid file: 1 first row first, -2 last row first
  };
  // PAR(1..8) per index: 101 level in PAR(7); 102 order in PAR(6); 201 field and magnetisation
  // directions in PAR(1), PAR(2), PAR(4), PAR(5), azimuth PAR(3); 204 azimuth PAR(7), order PAR(6),
  // direction PAR(3); 107 step PAR(6), height PAR(7), index PAR(8), limits PAR(2), PAR(1), background
  // PAR(3), threshold PAR(5); 112 hole flag PAR(6); 100 width PAR(6), high-pass PAR(8); 103, 104 top
  // PAR(7), thickness PAR(8); 105 level PAR(7), terms PAR(6); 108 step PAR(6); 111 order PAR(6); 114
  // levels PAR(6) to PAR(7) by PAR(3); 115 strike PAR(7), half-width PAR(8); 205 as 204.
  // FPAR keeps values from one call to the next: the order of the cases is part of the job set.
  const Case cases[] = {
      {"trs_101_wavenumber", 101, 1, 7, 0, {0, 0, 0, 0, 0, 0, 2.0f, 0}, false, false},
      {"trs_102_wavenumber_trend", 102, 1, 7, 1, {0, 0, 0, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_106_wavenumber", 106, 1, 5, 0, {0, 0, 0, 0, 0, 0, 0, 0}, false, true},
      {"trs_201_wavenumber", 201, 1, 7, 0, {10.0f, 60.0f, 0, 5.0f, 45.0f, 0, 0, 0}, false, false},
      {"trs_101_out_of_core", 101, -1, 7, 0, {0, 0, 0, 0, 0, 0, 2.0f, 0}, true, false},
      {"trs_101_space", 101, 0, 7, 0, {0, 0, 0, 0, 0, 0, 2.0f, 0}, false, false},
      {"trs_102_space", 102, 0, 7, 0, {0, 0, 0, 0, 0, 1.0f, 0, 0}, false, true},
      {"trs_204_space", 204, 0, 5, 0, {0, 0, 30.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_110_space", 110, 0, 5, 0, {0, 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"trs_107_euler", 107, 0, 7, 0, {0, 0, 0, 0, 20.0f, 2.0f, 0, 2.0f}, false, false},
      {"trs_112_hole_filling", 112, 0, 5, 0, {0, 0, 0, 0, 0, 1.0f, 0, 0}, false, true},
      {"trs_error_dx_zero", 101, 1, 7, 0, {0, 0, 0, 0, 0, 0, 2.0f, 0}, false, false},
      {"trs_error_even_window", 101, 1, 6, 0, {0, 0, 0, 0, 0, 0, 2.0f, 0}, false, false},
      // Every other index of the catalogue with the whole spectrum in memory.
      {"trs_100_wavenumber_low_pass", 100, 1, 5, 0, {0, 0, 0, 0, 0, 3.0f, 0, 0}, false, false},
      {"trs_100_wavenumber_high_pass_trend", 100, 1, 5, 1, {0, 0, 0, 0, 0, 1.0f, 0, 1.0f}, false, false},
      {"trs_103_wavenumber", 103, 1, 5, 0, {0, 0, 0, 0, 0, 0, 1.0f, 2.0f}, false, false},
      {"trs_104_wavenumber", 104, 1, 5, 0, {0, 0, 0, 0, 0, 0, 1.0f, 2.0f}, false, false},
      {"trs_105_wavenumber", 105, 1, 5, 0, {0, 0, 0, 0, 0, 3.0f, 2.0f, 0}, false, false},
      {"trs_109_wavenumber", 109, 1, 5, 0, {0, 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"trs_110_wavenumber", 110, 1, 5, 0, {0, 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"trs_111_wavenumber", 111, 1, 5, 0, {0, 0, 0, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_113_wavenumber_no_response", 113, 1, 5, 0, {10.0f, 60.0f, 0, 5.0f, 45.0f, 0, 0, 0}, false, false},
      {"trs_114_wavenumber_levels", 114, 1, 5, 0, {0, 0, 1.0f, 0, 0, 1.0f, 4.0f, 0}, false, true},
      {"trs_115_wavenumber", 115, 1, 5, 0, {0, 0, 0, 0, 0, 0, -30.0f, 2.0f}, false, false},
      {"trs_202_wavenumber", 202, 1, 5, 0, {10.0f, 60.0f, 0, 5.0f, 45.0f, 0, 0, 0}, false, false},
      {"trs_203_wavenumber", 203, 1, 5, 0, {10.0f, 60.0f, 15.0f, 5.0f, 45.0f, 0, 0, 0}, false, false},
      {"trs_204_wavenumber", 204, 1, 5, 0, {0, 0, 30.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_205_wavenumber_products", 205, 1, 5, 0, {0, 0, 0, 0, 0, 1.0f, 10.0f, 0}, false, true},
      {"trs_206_wavenumber", 206, 1, 5, 0, {0, 0, 45.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_207_wavenumber", 207, 1, 5, 0, {0, 0, 45.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_208_wavenumber", 208, 1, 5, 0, {0, 0, 45.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_209_wavenumber", 209, 1, 5, 0, {0, 0, 45.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_210_wavenumber", 210, 1, 5, 0, {0, 0, 45.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_108_wavenumber_slope", 108, 1, 33, 0, {0, 0, 0, 0, 0, 4.0f, 0, 0}, false, false},
      // The space domain.
      {"trs_100_space", 100, 0, 5, 0, {0, 0, 0, 0, 0, 3.0f, 0, 0}, false, false},
      {"trs_101_space_trend", 101, 0, 5, 1, {0, 0, 0, 0, 0, 0, 1.5f, 0}, false, true},
      {"trs_103_space", 103, 0, 5, 0, {0, 0, 0, 0, 0, 0, 1.0f, 2.0f}, false, false},
      {"trs_104_space", 104, 0, 5, 0, {0, 0, 0, 0, 0, 0, 1.0f, 2.0f}, false, false},
      {"trs_105_space", 105, 0, 5, 0, {0, 0, 0, 0, 0, 3.0f, 2.0f, 0}, false, false},
      {"trs_106_space", 106, 0, 5, 0, {0, 0, 0, 0, 0, 0, 0, 0}, false, true},
      {"trs_109_space", 109, 0, 5, 0, {0, 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"trs_111_space", 111, 0, 5, 0, {0, 0, 0, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_114_space_levels", 114, 0, 5, 0, {0, 0, 1.0f, 0, 0, 1.0f, 3.0f, 0}, false, false},
      {"trs_114_space_no_level", 114, 0, 5, 0, {0, 0, 1.0f, 0, 0, 3.0f, 2.0f, 0}, false, false},
      {"trs_201_space", 201, 0, 5, 0, {10.0f, 60.0f, 0, 5.0f, 45.0f, 0, 0, 0}, false, false},
      {"trs_202_space", 202, 0, 5, 0, {10.0f, 60.0f, 0, 5.0f, 45.0f, 0, 0, 0}, false, false},
      {"trs_203_space", 203, 0, 5, 0, {10.0f, 60.0f, 15.0f, 5.0f, 45.0f, 0, 0, 0}, false, false},
      {"trs_205_space_products", 205, 0, 5, 0, {0, 0, 0, 0, 0, 1.0f, 10.0f, 0}, false, true},
      {"trs_206_space", 206, 0, 5, 0, {0, 0, 45.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_207_space", 207, 0, 5, 0, {0, 0, 45.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_208_space", 208, 0, 5, 0, {0, 0, 45.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_209_space", 209, 0, 5, 0, {0, 0, 45.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_210_space", 210, 0, 5, 0, {0, 0, 45.0f, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_115_space_no_design", 115, 0, 5, 0, {0, 0, 0, 0, 0, 0, -30.0f, 2.0f}, false, false},
      {"trs_150_space_no_design", 150, 0, 5, 0, {10.0f, 60.0f, 0, 5.0f, 45.0f, 0, 0, 0}, false, false},
      {"trs_108_slope", 108, 0, 33, 0, {0, 0, 0, 0, 0, 4.0f, 0, 0}, false, true},
      {"trs_108_slope_small_window", 108, 0, 9, 0, {0, 0, 0, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_112_hole_filling_blend_trend", 112, 0, 5, 1, {0, 0, 0, 0, 0, -1.0f, 0, 0}, false, true},
      {"trs_112_hole_filling_leave", 112, 1, 5, 0, {0, 0, 0, 0, 0, 0, 0, 0}, false, true},
      {"trs_107_euler_wavenumber_mode", 107, 1, 5, 0, {-5.0f, 10.0f, 0, 0, 20.0f, 1.0f, 0, 1.0f}, false, true},
      // The spectrum in four scratch files.
      {"trs_102_out_of_core_trend", 102, -1, 7, 1, {0, 0, 0, 0, 0, 1.0f, 0, 0}, true, true},
      {"trs_106_out_of_core", 106, -1, 7, 0, {0, 0, 0, 0, 0, 0, 0, 0}, true, false},
      {"trs_201_out_of_core", 201, -1, 7, 0, {10.0f, 60.0f, 0, 5.0f, 45.0f, 0, 0, 0}, true, false},
      {"trs_error_114_out_of_core", 114, -1, 5, 0, {0, 0, 1.0f, 0, 0, 1.0f, 4.0f, 0}, false, false},
      {"trs_error_205_out_of_core", 205, -1, 5, 0, {0, 0, 0, 0, 0, 1.0f, 10.0f, 0}, false, false},
      // Refused requests.
      {"trs_error_window_2", 101, 1, 2, 0, {0, 0, 0, 0, 0, 0, 2.0f, 0}, false, false},
      {"trs_error_index_99", 99, 1, 5, 0, {0, 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"trs_error_index_211", 211, 1, 5, 0, {0, 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"trs_error_108_window", 108, 0, 7, 0, {0, 0, 0, 0, 0, 1.0f, 0, 0}, false, false},
      {"trs_error_204_order_zero", 204, 1, 5, 0, {0, 0, 30.0f, 0, 0, 0, 0, 0}, false, false},
      {"trs_error_no_input", 101, 1, 5, 0, {0, 0, 0, 0, 0, 0, 2.0f, 0}, false, false},
      // Input grids stored last row first.
      {"trs_101_wavenumber_top_down", 101, 1, 5, 1, {0, 0, 0, 0, 0, 0, 2.0f, 0}, false, true, -2},
      {"trs_204_space_top_down", 204, 0, 5, 0, {0, 0, 30.0f, 0, 0, 1.0f, 0, 0}, false, true, -2},
      {"trs_107_euler_top_down", 107, 0, 7, 0, {0, 0, 0, 0, 20.0f, 2.0f, 0, 2.0f}, false, false, -2},
      {"trs_108_slope_top_down", 108, 0, 33, 0, {0, 0, 0, 0, 0, 4.0f, 0, 0}, false, true, -2},
  };
  std::vector<float> work(2 * 512 * 512);
  for (const Case& c : cases) {
    enter_job(c.folder);
    const int nx = c.big ? 200 : 40, ny = c.big ? 200 : 36;
    if (std::strcmp(c.folder, "trs_error_no_input") != 0)
      write_grid("in.grd", nx, ny, 1.0, 1.0, 100.0, 200.0, c.row_order, source_field(nx, ny, c.holes));
    std::int32_t ihdr[16] = {};
    ihdr[7] = nx;
    ihdr[8] = ny;
    float rhdr[16] = {};
    rhdr[0] = 100.0f;
    rhdr[1] = 100.0f + static_cast<float>(nx - 1);
    rhdr[2] = 200.0f;
    rhdr[3] = 200.0f + static_cast<float>(ny - 1);
    rhdr[4] = std::strcmp(c.folder, "trs_error_dx_zero") == 0 ? 0.0f : 1.0f;
    rhdr[5] = 1.0f;
    std::int32_t ifilt = c.ifilt, itrend = c.itrend, nwin = c.nwin, ifft = c.ifft, ier = 99;
    float par[8];
    std::memcpy(par, c.par, sizeof par);
    float zmin = 0.0f, zmax = 0.0f;
    const char* output = c.ifilt == 107 ? "solutions.txt" : c.ifilt == 108 ? "slopes.txt" : "out.grd";
    Name in("in.grd", true), out(output, true);
    call("TRS", TRS_, in.text, Name::length, ihdr, rhdr, out.text, Name::length, &ifilt, &itrend, &nwin, &ifft,
         work.data(), &par[0], &par[1], &par[2], &par[3], &par[4], &par[5], &par[6], &par[7], &zmin, &zmax, &ier);
    status("IER", ier);
    status("NWIN", nwin);
    // 114 and 205 write headerless grids and no range; 108 writes a table of slopes from log10.
    if (ier >= 0 && (c.ifilt == 114 || c.ifilt == 205)) {
      FILE* f = std::fopen(output, "rb");
      if (f) {
        std::fclose(f);
        record(output, "float32");
      }
    } else if (ier >= 0 && c.ifilt == 108) {
      record(output, "solver-text");
    } else if (ier >= 0 && c.ifilt != 107) {
      record(output, "grid");
      write_array("range.f32", std::vector<float>{zmin, zmax}, "float32");
    }
    leave_job();
  }
}

}  // namespace host
