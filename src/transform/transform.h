// Grid transform pipeline: the TRS driver and its filter catalogue, the Fourier engine in memory
// and on scratch files, the wavenumber responses, wavenumber-domain filtering, horizontal-gradient
// grids and the output writer.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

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

// Everything the transform pipeline keeps from one TRS call to the next (zero at load). Each caller
// owns one (the entry points: the process-wide default context's) and hands it to every job.
struct TransformState {
  FilterVector fpar;
  ResponseContext response;
  SpaceDesign design;
};

// Which caller sets the context: the sign of the directional angle differs between them.
enum class ResponseRoad { wavenumber, space };
void set_response_context(ResponseContext& context, std::int32_t index, const FilterVector& fpar,
                          ResponseRoad road);

// ---------------------------------------------------------------- response functions
// fx, fy in cycles per grid interval; f = sqrt(fx² + fy²), k = 2π f.

float GSMTH(const ResponseContext& c, float fx, float fy);
float GPROL(const ResponseContext& c, float fx, float fy);
float GVERT(const ResponseContext& c, float fx, float fy);
float GDERI(const ResponseContext& c, float fx, float fy);
float RESTE(const ResponseContext& c, float fx, float fy);
float GSTR(const ResponseContext& c, float fx, float fy);
float GINV(const ResponseContext& c, float fx, float fy);
float AMINV(const ResponseContext& c, float fx, float fy);
std::complex<float> HDERV(const ResponseContext& c, float fx, float fy);
std::complex<float> RPOLE(const ResponseContext& c, float fx, float fy);
std::complex<float> REQUA(const ResponseContext& c, float fx, float fy);
std::complex<float> INTGR(const ResponseContext& c, float fx, float fy);

// Response of a catalogue index at one wavenumber, as the wavenumber road multiplies it (taper and
// combinations included). kx, ky are the signed integer wavenumbers (for index 111). `context` may
// be changed (index 208 leaves (CANG, SANG) = (1, 0)). Indices without a response give 1.
std::complex<float> filter_response(ResponseContext& context, std::int32_t index, float fx, float fy,
                                    std::int32_t kx, std::int32_t ky);
// filter_response for a run of coefficients (wavenumbers fx, fy and indices kx, ky per element);
// the same values, with the choice of formula made once for the run.
struct WavenumberRun {
  std::span<const float> fx, fy;
  std::span<const std::int32_t> kx, ky;
};
void filter_response_run(ResponseContext& context, std::int32_t index, const WavenumberRun& run,
                         std::span<std::complex<float>> out);
// TAPER of the derivative responses at radial wavenumber f.
float derivative_taper(float f);

// ---------------------------------------------------------------- Fourier engine

// In-place radix-2 transform of interleaved complex float32 data, first dimension fastest, no
// normalisation: isign +1 gives X(k) = Σ x(j)·exp(+2πi·jk/N) per dimension, -1 the conjugate kernel.
// A length that is not a power of two leaves the data unchanged.
void FOURN(float* data, std::int32_t ndim, const std::int32_t* nn, std::int32_t isign);

namespace detail {
// FOURN without its twiddle tables and band buffer (the form used when they cannot be allocated):
// the same values with O(1) extra storage.
void fourn_in_place(float* data, std::int32_t ndim, const std::int32_t* nn, std::int32_t isign);
}  // namespace detail

// Out-of-core transform in whole blocks of kFourierBlock floats with at most three blocks in memory.
inline constexpr std::size_t kFourierBlock = 65536;
using FourierFiles = std::array<io::File*, 4>;
// Rewinds the four files and swaps slots 1<->3 and 2<->4.
void FOUREW(FourierFiles& funit);
// Data enter as halves in slots 1 and 2 and leave transformed in slots 3 and 4 with the dimensions
// in reverse order. Returns 0, kShortLength, kOutOfCoreTooSmall, or kOutputFailure-like -998 on a
// failed transfer. `progress` (optional) hears the fraction of passes done after each pass.
std::int32_t FOURFS(FourierFiles& funit, std::int32_t ndim, const std::int32_t* nn, std::int32_t isign,
                    const ProgressSink& progress = {});

// ---------------------------------------------------------------- wavenumber filtering

// Radial power spectra of one response step and their file "power.fft".
struct PowerSpectra {
  std::array<float, 256> in{};
  std::array<float, 256> out{};
  void add(std::array<float, 256>& bins, float f, float re, float im);
};
inline constexpr const char* kPowerFileName = "power.fft";
// Writes the 255 lines of the spectra to `path` (created afresh); false when the file could not be
// created or written whole.
bool write_power_file(const std::string& path, const PowerSpectra& p);

// A real factor of the wavenumbers fx, fy (cycles per grid interval) applied on top of a response;
// empty for none.
using ResponseFactor = std::function<float(float fx, float fy)>;

// Response step on a spectrum in memory (nxe × nye complex values, x fastest), times `factor`.
// `context` is the caller's response context, set from FPAR and the index before the first value.
// Returns the radial power spectra of the step, for "power.fft" (write_power_file).
PowerSpectra FFTRSP(ResponseContext& context, std::int32_t nxe, std::int32_t nye, std::int32_t index,
                    const FilterVector& fpar, std::span<float> spectrum, const ResponseFactor& factor = {});
// Response step on the transposed spectrum of the out-of-core transform: slots 3/4 to slots 1/2.
// nn = (NXE, NYE) as given to the forward transform. Returns 0 or a negative status; `power` receives
// the spectra of the coefficients done.
std::int32_t FOURRSP(ResponseContext& context, FourierFiles& funit, const std::int32_t* nn,
                     std::int32_t index, const FilterVector& fpar, PowerSpectra& power,
                     const ResponseFactor& factor = {});

// Replaces a headerless nxe × nye grid file in place by the squared horizontal gradient.
void HGRADS_GRID(std::int32_t nxe, std::int32_t nye, float dx, float dy, io::File& grid);

// ---------------------------------------------------------------- output

using extension::Plane;

// Geometry of the processed grid against the input grid.
struct OutputGeometry {
  std::int32_t nx = 0, ny = 0, nxe = 0, nye = 0, offx = 0, offy = 0;
  float x0 = 0, y0 = 0, dx = 0, dy = 0;
};

struct Range {
  float zmin = 1.0e7f, zmax = -1.0e7f;
};

enum class OutputMode { new_file, append };

// Cuts the input area out of the processed grid `source`, restores input nulls (hflag < 0), adds the
// plane back (itrend 1, index not 112), and writes into `out` at its position a grid file (new_file:
// header, rows and range line in "trs.log") or headerless rows (append). `source` is closed. Returns
// false when the output could not be fully written, an input row could not be read, or a node is not
// writable (writable_node).
bool TRSOUT(io::File& out, extension::InputGrid& input, std::int32_t index, std::int32_t hflag, OutputMode mode,
            std::int32_t itrend, const OutputGeometry& g, io::File& source, const Plane& plane, Range& range,
            io::LogFile* log);
// The grid file `outfile` (new_file form), which is replaced only when complete (see commit_output).
bool TRSOUT(const std::string& outfile, extension::InputGrid& input, std::int32_t index, std::int32_t hflag,
            std::int32_t itrend, const OutputGeometry& g, io::File& source, const Plane& plane, Range& range,
            io::LogFile* log);
// Every output of TRS ends here: moved over its name only when every input row read was whole (the
// input releases its handle first, so the output may replace the input itself). False otherwise; the
// temporary is then removed when `out` goes out of scope.
bool commit_output(io::SafeOutput& out, extension::InputGrid& input);
// The 51-byte range line of "trs.log".
std::string range_line(const Range& range);
// True when an output node can be written: a finite value above -1.0e30, the null value itself, or a
// finite value at or below -1.0e30 where the input node is null (kept null). A NaN, an infinity or a
// value that an overflow pushed to -1.0e30 or below means the transform exceeded float32.
bool writable_node(float value, float input);

// ---------------------------------------------------------------- catalogue and driver

// Fills FPAR for the index, writes its 80-byte catalogue line to `log` and returns 0 or a status.
std::int32_t CHECK_FILTER_PARAMETERS(std::int32_t index, std::int32_t nwin, float dx, float dy,
                                     const std::array<float, 8>& par, FilterVector& fpar,
                                     io::LogFile* log);
// The 80-byte catalogue line of an index (empty for an index outside the catalogue).
std::string catalogue_line(std::int32_t index, std::int32_t nwin, float dx, float dy,
                           const std::array<float, 8>& par, const FilterVector& fpar);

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

// The fifteen products of index 205 (both domains): the product's index and the FPAR elements it
// sets after FPAR(1) = PAR(7), FPAR(3) = 1 (the others keep the previous product's values).
struct DerivedProduct {
  std::int32_t index;
  float fpar3 = 1.0f;
  std::optional<float> fpar4, fpar5;
};
const std::array<DerivedProduct, 15>& derived_products();
void apply_product_settings(FilterVector& fpar, const DerivedProduct& product, float par7);
// Fraction of the levels of index 114 done once `level` (in grid intervals) is written: the levels
// run from `first` in steps of `step` while below `top`.
double level_fraction(float level, float first, float top, float step);

// Which road an index takes through the driver.
enum class Road { euler, spectral_slope, hole_filling, several_levels, derived_grids, space_domain, wavenumber };
Road road_of(std::int32_t index, std::int32_t ifft);

// Scratch grids of the roads of 106, 114 and 205 (the second for the two-pass product of 205).
inline constexpr const char* kMultiGridName = "~grdml.tmp";
inline constexpr const char* kSecondPassGridName = "~grdml2.tmp";

// Everything one TRS call hands from the driver to its roads.
struct TrsRun {
  TransformState& state;  // the caller's FPAR, response context and space design
  TrsRequest& request;
  ProcessingSizes sizes;
  extension::InputGrid& input;
  io::LogFile& log;
  io::File* extended = nullptr;  // the extended grid "~grdext.tmp" (NYE rows of NXE floats)
  extension::ExtensionResult extension;
  std::span<float> work;         // the spectrum in memory (2·NXE·NYE floats) when IFFT > 0
  std::int32_t hflag = -1;
  bool output_written = false;   // the road wrote its own output (no TRSOUT)
  bool power_file_failed = false;
  OutputGeometry geometry() const;
  // A fixed name placed in the request's folder.
  std::string named(const char* name) const { return io::in_folder(request.folder, name); }
};

// The roads, one function each; a road returns 0 or a negative status.
std::int32_t road_wavenumber(TrsRun& run);       // single filters, IFFT != 0
std::int32_t road_several_levels(TrsRun& run);   // 114, spectrum in memory
std::int32_t road_derived_grids(TrsRun& run);    // 205, spectrum in memory
std::int32_t road_space_domain(TrsRun& run);     // IFFT = 0
std::int32_t road_euler(TrsRun& run);            // 107
std::int32_t road_spectral_slope(TrsRun& run);   // 108

// Runs a request on the caller's state. `work` is the caller's work array (the spectrum in memory);
// when it is empty the driver allocates its own.
TrsResult TRS(TransformState& state, TrsRequest& request, std::span<float> work);

}  // namespace devarev::transform
