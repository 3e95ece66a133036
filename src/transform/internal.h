// Pieces of the grid transform pipeline shared by its files and its tests: the response functions,
// the Fourier engine on scratch files, the wavenumber and space-domain roads, the output writer, the
// catalogue, and what the driver hands to its roads.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "extension/extension.h"
#include "io/input_grid.h"
#include "io/io.h"
#include "progress/progress.h"
#include "transform/transform.h"

namespace devarev::transform {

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

namespace detail {
// FOURN without its twiddle tables and band buffer (the form used when they cannot be allocated):
// the same values with O(1) extra storage.
void fourn_in_place(float* data, std::int32_t ndim, const std::int32_t* nn, std::int32_t isign);
// FOURN's vector kernels: the widest the processor offers (0 SSE2, 1 AVX2, 2 AVX-512), and for tests
// a cap on the one FOURN uses (-1: the widest).
int fourn_simd_level();
void fourn_force_simd(int level);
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

// Response step on a spectrum in memory (nxe × nye complex values, x fastest), times `factor`.
// `context` is the caller's response context, set from FPAR and the index before the first value.
// Returns the radial power spectra of the step, for "power.fft" (write_power_file). The rows are
// formed on `threads` threads (one when a factor is given: it may not be safe to call concurrently);
// the values and the sums are the same for any count.
PowerSpectra FFTRSP(ResponseContext& context, std::int32_t nxe, std::int32_t nye, std::int32_t index,
                    const FilterVector& fpar, std::span<float> spectrum, const ResponseFactor& factor = {},
                    std::int32_t threads = 1);
// Response step on the transposed spectrum of the out-of-core transform: slots 3/4 to slots 1/2.
// nn = (NXE, NYE) as given to the forward transform. Returns 0 or a negative status; `power` receives
// the spectra of the coefficients done.
std::int32_t FOURRSP(ResponseContext& context, FourierFiles& funit, const std::int32_t* nn,
                     std::int32_t index, const FilterVector& fpar, PowerSpectra& power,
                     const ResponseFactor& factor = {});

// Replaces a headerless nxe × nye grid in place by the squared horizontal gradient.
void HGRADS_GRID(std::int32_t nxe, std::int32_t nye, float dx, float dy, extension::WorkGrid& grid);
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
// Every output row of TRSOUT, presented row r (1-based, top-down) with its nx values; false stops
// nothing but makes TRSOUT fail.
using OutputRows = std::function<bool(std::int64_t r, std::span<const float> row)>;
// With `threads` > 1 and both the input and `source` in memory, rows are formed on that many threads
// (the same rows, range and outcome).
bool TRSOUT(const OutputRows& rows, io::InputGrid& input, std::int32_t index, std::int32_t hflag,
            std::int32_t itrend, const OutputGeometry& g, extension::WorkGrid& source, const Plane& plane,
            Range& range, std::int32_t threads = 1);
// The header of TRSOUT's grid file (row order code -2, the range still null).
io::GridHeader output_header(const OutputGeometry& g);
bool TRSOUT(io::File& out, io::InputGrid& input, std::int32_t index, std::int32_t hflag, OutputMode mode,
            std::int32_t itrend, const OutputGeometry& g, io::File& source, const Plane& plane, Range& range,
            io::LogFile* log);
// The grid file `outfile` (new_file form), which is replaced only when complete (see commit_output).
bool TRSOUT(const std::string& outfile, io::InputGrid& input, std::int32_t index, std::int32_t hflag,
            std::int32_t itrend, const OutputGeometry& g, io::File& source, const Plane& plane, Range& range,
            io::LogFile* log);
bool TRSOUT(const std::string& outfile, io::InputGrid& input, std::int32_t index, std::int32_t hflag,
            std::int32_t itrend, const OutputGeometry& g, extension::WorkGrid& source, const Plane& plane,
            Range& range, io::LogFile* log);
// The new_file form into a grid in memory: the header with the range, the values from the smallest y
// (as io::read_grid gives the file back), and the range line in `log`. Values already of the output's
// size are overwritten node by node (the driver may have sized them beforehand).
bool TRSOUT(io::Grid& out, io::InputGrid& input, std::int32_t index, std::int32_t hflag, std::int32_t itrend,
            const OutputGeometry& g, extension::WorkGrid& source, const Plane& plane, Range& range, io::LogFile* log,
            std::int32_t threads = 1);
// Every output of TRS ends here: moved over its name only when every input row read was whole (the
// input releases its handle first, so the output may replace the input itself). False otherwise; the
// temporary is then removed when `out` goes out of scope.
bool commit_output(io::SafeOutput& out, io::InputGrid& input);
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

// The levels of index 114 in grid intervals, in float32 as the roads step FPAR(1): from PAR(6)/DX in
// steps of PAR(3)/DX while below PAR(7)/DX, ending after a level that a step no longer raises.
struct LevelSequence {
  float first = 0, top = 0, step = 0;
  std::vector<float> levels;  // at most `limit` of them
  float after = 0;            // FPAR(1) once every level is done (the driver keeps it for the next call)
  double fraction(float level) const { return level_fraction(level, first, top, step); }
};
LevelSequence level_sequence(const TrsRequest& q, std::size_t limit);

// The spectrum in memory: nxe × nye complex float32 values, x fastest, (re, im) interleaved, as FOURN
// transforms them. Rows and columns 0-based.
class Spectrum {
 public:
  Spectrum(std::span<float> work, std::int64_t nxe, std::int64_t nye) : data_(work.data()), nxe_(nxe), nye_(nye) {}
  float& re(std::int64_t r, std::int64_t c) const { return data_[2 * (r * nxe_ + c)]; }
  float& im(std::int64_t r, std::int64_t c) const { return data_[2 * (r * nxe_ + c) + 1]; }
  std::int64_t nxe() const { return nxe_; }
  std::int64_t nye() const { return nye_; }

 private:
  float* data_;
  std::int64_t nxe_, nye_;
};

// Which road an index takes through the driver.
enum class Road { euler, spectral_slope, hole_filling, several_levels, derived_grids, space_domain, wavenumber };
Road road_of(std::int32_t index, std::int32_t ifft);

// Scratch grids of the roads of 106, 114 and 205 (the second for the two-pass product of 205).
inline constexpr const char* kMultiGridName = "~grdml.tmp";
inline constexpr const char* kSecondPassGridName = "~grdml2.tmp";

// Where a job over grids in memory (run_in_memory) reads and writes: the input from `input`, the
// output grid and the stacks of 114 and 205 kept here, tables only through the request's callbacks.
struct MemoryTarget {
  const io::Grid* input = nullptr;
  io::Grid output;               // TRSOUT's grid (the roads that end in TRSOUT)
  std::vector<io::Grid> stack;   // 114 and 205: every grid of the stack, in order
};

// Everything one TRS call hands from the driver to its roads.
struct TrsRun {
  TransformState& state;  // the caller's FPAR, response context and space design
  TrsRequest& request;
  ProcessingSizes sizes;
  io::InputGrid& input;
  io::LogFile& log;
  // The extended grid (NYE rows of NXE floats): on "~grdext.tmp", or in memory for a job over grids
  // in memory. Every road reaches it through this one handle.
  extension::WorkGrid* grid = nullptr;
  extension::ExtensionResult extension;
  std::span<float> work;         // the spectrum in memory (2·NXE·NYE floats) when IFFT > 0
  std::int32_t hflag = -1;
  bool output_written = false;   // the road wrote its own output (no TRSOUT)
  bool power_file_failed = false;
  MemoryTarget* memory = nullptr;  // set when the job runs over grids in memory
  OutputGeometry geometry() const;
  Spectrum spectrum() const { return {work, sizes.nxe, sizes.nye}; }
  // A fixed name placed in the request's folder.
  std::string named(const char* name) const { return io::in_folder(request.folder, name); }
};

// A scratch grid of the processing size by a fixed name in the request's folder: on that file, or, for
// a job over grids in memory (where no caller sees it), in memory: in `memory` when given (at least
// NXE·NYE floats), else in a buffer of its own. In memory a stale file of the name is removed as the
// file road would have replaced and removed it, so both leave the same files.
class ScratchGrid {
 public:
  ScratchGrid(const TrsRun& run, const char* name, std::span<float> memory = {});
  bool ok() const { return grid_.has_value(); }
  extension::WorkGrid& grid() { return *grid_; }

 private:
  std::optional<io::TempFile> file_;
  LargeArray own_;  // on huge pages where the system gives them: fewer page faults
  std::optional<extension::WorkGrid> grid_;
};

// The headerless stack of 114 and 205 (grids of the input's size, rows top-down, one after the
// other): written beside the output name and moved over it by commit() when the job has files, or
// kept as grids of the memory target (each with TRSOUT's header and its own range).
class GridStack {
 public:
  explicit GridStack(TrsRun& run);
  bool ok() { return run_.memory != nullptr || out_.file().ok(); }
  // The next row (nx values) of the stack.
  bool add_row(std::span<const float> row);
  // Files: the stack replaces the output name (commit_output); memory: true.
  bool commit();

 private:
  TrsRun& run_;
  io::SafeOutput out_;
  std::int64_t rows_ = 0;  // rows of the current grid in memory
};

// The roads, one function each; a road returns 0 or a negative status.
std::int32_t road_wavenumber(TrsRun& run);       // single filters, IFFT != 0
std::int32_t road_several_levels(TrsRun& run);   // 114, spectrum in memory
std::int32_t road_derived_grids(TrsRun& run);    // 205, spectrum in memory
std::int32_t road_space_domain(TrsRun& run);     // IFFT = 0
std::int32_t road_euler(TrsRun& run);            // 107
std::int32_t road_spectral_slope(TrsRun& run);   // 108

// TRS over grids in memory: the same checks, logs, roads and values, with the input read from and the
// outputs kept in `memory` (request.infile and request.outfile are not used).
TrsResult TRS(TransformState& state, TrsRequest& request, std::span<float> work, MemoryTarget& memory);

}  // namespace devarev::transform
