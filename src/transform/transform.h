// Grid transform pipeline, as other subsystems use it: the TRS request and driver, the state a
// caller keeps between calls, and the Fourier engine. The pieces its roads share with one another and
// with its tests are in transform/internal.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "extension/extension.h"
#include "io/io.h"
#include "progress/progress.h"
#include "status/status.h"

namespace devarev::transform {

// ---------------------------------------------------------------- statuses

// Statuses of TRS: family 6 of status/status.h, and the common family (-996 .. -999).
using TransformStatus = status::transform::Status;
using enum status::transform::Status;
using enum status::common::Status;

// ---------------------------------------------------------------- state kept between calls

// Shared constants of the responses, in float32 as the filters define them.
inline constexpr float kPi = 3.1415927f;
inline constexpr float kTwoPi = 2.0f * kPi;
inline constexpr float kDegToRad = kPi / 180.0f;

// Filter parameter vector FPAR(0..6): (0) DX/DY, (1)..(5) filter parameters set by the catalogue,
// (6) the filter index as a real. Elements a call does not set keep the previous call's values.
struct FilterVector {
  std::array<float, 7> values{};
  float& operator()(int i) { return values[static_cast<std::size_t>(i)]; }
  float operator()(int i) const { return values[static_cast<std::size_t>(i)]; }
};

// Values read by the response functions, set from FPAR and the index before the first response of
// a grid. Angles and direction cosines keep their values for indices that do not set them.
struct ResponseContext {
  float rp1 = 0, rp2 = 0, rp3 = 0;  // RP1..RP3 = FPAR(1..3)
  std::int32_t nrp3 = 0;            // nint(FPAR(3))
  float rang = 0, cang = 0, sang = 0;
  float bl = 0, bm = 0, bn = 0;     // main-field direction (201-203)
  float ml = 0, mm = 0, mn = 0;     // magnetisation direction (201-203)
  float bn2 = 0, mn2 = 0, bnmn = 0;
  bool smooth_derivative = false;   // GDERI applies its sinc factor (indices 102, 106, 107, 109)
};

// Half-widths of the last space-domain operator design.
struct SpaceDesign {
  std::int32_t m1 = 0, m2 = 0;
};

// Uninitialised float arrays of a lattice. Large ones are asked to be backed by transparent huge pages
// (Linux, where the system allows it): faulting in a fresh 64 MiB array page by page on many threads
// costs more than the transform itself. Throws std::bad_alloc.
struct LargeArrayFree {
  void operator()(float* p) const;
};
using LargeArray = std::unique_ptr<float[], LargeArrayFree>;
LargeArray large_array(std::size_t floats);

// v as n copies of `value` in an array of its own, asked (as large_array) to be on huge pages when it is
// freshly allocated: the hint must come before the pages are first touched.
void assign_large(std::vector<float>& v, std::size_t n, float value);

// An array kept from one job to the next, so that a later job writes into pages already in place: a
// fresh array of some MiB costs more in page faults than a small job's arithmetic. Its contents are
// never read before a job writes them; one job uses it at a time.
struct KeptArray {
  LargeArray data;
  std::size_t size = 0;
  // At least `floats` values (the array grows when it is smaller). Throws std::bad_alloc.
  std::span<float> at_least(std::size_t floats) {
    if (size < floats) {
      data.reset();
      size = 0;
      data = large_array(floats);
      size = floats;
    }
    return {data.get(), floats};
  }
};

// Everything the transform pipeline keeps from one TRS call to the next (zero at load). Each caller
// owns one (the entry points: the process-wide default context's) and hands it to every job.
struct TransformState {
  FilterVector fpar;
  ResponseContext response;
  SpaceDesign design;
  // The spectrum array of the last job over a grid in memory (or the extended grid of a space-domain
  // filter), kept for the next one when it is at most kKeptWorkFloats.
  KeptArray kept_work;
  // The input of a space-domain convolution read from a grid file (at most 64 MiB, see SYMM).
  KeptArray kept_input;
  static constexpr std::size_t kKeptWorkFloats = std::size_t{1} << 24;  // 64 MiB
};

// ---------------------------------------------------------------- Fourier engine

// In-place radix-2 transform of interleaved complex float32 data, first dimension fastest, no
// normalisation: isign +1 gives X(k) = Σ x(j)·exp(+2πi·jk/N) per dimension, -1 the conjugate kernel.
// A length that is not a power of two leaves the data unchanged.
// `threads` transform independent bands of sequences at once; the values are the same for any count.
void FOURN(float* data, std::int32_t ndim, const std::int32_t* nn, std::int32_t isign, std::int32_t threads = 1);

// ---------------------------------------------------------------- wavenumber filtering

// A real factor of the wavenumbers fx, fy (cycles per grid interval) applied on top of a response;
// empty for none.
using ResponseFactor = std::function<float(float fx, float fy)>;

// ---------------------------------------------------------------- the driver

// One line of the spectral-slope table (index 108) as numbers: the centre of its window in presented
// nodes (1-based column, and row counted from the top as the job presents the input; a half-integer,
// since the window side is even) and the three slopes as computed.
struct SlopeRow {
  double column = 0, row = 0;
  float low = 0, medium = 0, high = 0;
};

// One Euler solution as the Euler road (107) writes it into its table (the job's frame and units).
struct EulerRow {
  float x = 0, y = 0, z = 0, fit = 0;
};

// One TRS request as the host passes it.
struct TrsRequest {
  std::string infile;
  std::string outfile;
  // Folder of the fixed names: "trs.log", "power.fft" and the scratch files ("" = working directory).
  std::string folder;
  std::int32_t nx = 0, ny = 0;
  std::array<float, 4> g{};  // G1..G4
  float dx = 0, dy = 0;
  std::int32_t index = 0;
  std::int32_t itrend = 0;
  std::int32_t nwin = 0;     // in/out: index 108 leaves (n-1)/2
  std::int32_t ifft = 0;
  std::array<float, 8> par{};
  // Threads of the roads that run in parallel (the Euler windows); the results are the same for any count.
  std::int32_t threads = 1;
  // Optional (interfaces above the entry points): the fraction done after each product (205), level
  // (114), out-of-core pass, or row of Euler windows (107). Other jobs report nothing.
  ProgressSink progress;
  // Optional (interfaces above the entry points): hears every line the spectral-slope road writes.
  std::function<void(const SlopeRow&)> slope_rows;
  // Optional (interfaces above the entry points): hears every solution the Euler road writes.
  std::function<void(const EulerRow&)> euler_rows;
  // Optional (interfaces above the entry points): a real factor multiplied into the response of a
  // single filter in the wavenumber domain, at the wavenumbers fx, fy the response is evaluated at.
  ResponseFactor response_factor;
};

struct TrsResult {
  std::int32_t status = 0;
  float zmin = 0, zmax = 0;
  bool range_set = false;  // ZMIN, ZMAX come from TRSOUT
  // "power.fft" of some response step could not be written whole. Like the log lines, this leaves the
  // status as it is (the entry point's outputs do not depend on it); interfaces above may report it.
  bool power_file_failed = false;
};

// Processing sizes of a request (step 5 of the driver).
struct ProcessingSizes {
  std::int64_t nxe = 0, nye = 0, padx = 0, pady = 0;
};
ProcessingSizes processing_sizes(std::int32_t index, std::int32_t nwin, std::int32_t ifft,
                                 std::int32_t nx, std::int32_t ny);
// Floats of the caller's WORK array that a request uses (the spectrum in memory), 0 when none.
std::int64_t work_floats(std::int32_t index, std::int32_t nwin, std::int32_t ifft, std::int32_t nx,
                         std::int32_t ny);

// Runs a request on the caller's state. `work` is the caller's work array (the spectrum in memory);
// when it is empty the driver allocates its own.
TrsResult TRS(TransformState& state, TrsRequest& request, std::span<float> work);
}  // namespace devarev::transform
