// Wavenumber-domain filtering: the response step, "power.fft", and the roads through the spectrum in
// memory (WORK) or on the four scratch files.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "transform/internal.h"

namespace devarev::transform {

void PowerSpectra::add(std::array<float, 256>& bins, float f, float re, float im) {
  if (f < 0.5f) bins[static_cast<std::size_t>(512.0f * f)] += re * re + im * im;
}

bool write_power_file(const std::string& path, const PowerSpectra& p) {
  auto smooth = [](const std::array<float, 256>& v, std::size_t i) {  // i 1-based, 1..255
    if (i == 1) return v[0];
    return 0.5f * v[i - 1] + 0.25f * v[i - 2] + 0.25f * v[i];
  };
  std::string text;
  text.reserve(255 * 39);
  for (std::size_t i = 1; i <= 255; ++i) {
    text += io::LogLine(39)
                .put(1, io::real_field(static_cast<float>(i - 1) / 512.0f, 8, 4).substr(0, 8))
                .put(10, io::real_field(smooth(p.in, i), 12, 4).substr(0, 12))
                .put(25, io::real_field(smooth(p.out, i), 12, 4).substr(0, 12))
                .bytes();
  }
  // A fixed name in the job's folder: created afresh, never through a link planted there.
  io::File f = io::File::create_scratch(path, 0644);
  return f.ok() && f.write(text.data(), text.size());
}

namespace {

// Signed wavenumber of 1-based index i along a dimension of length n.
std::int32_t signed_wavenumber(std::int64_t i, std::int64_t n) {
  return static_cast<std::int32_t>(i <= n / 2 ? i - 1 : i - n - 1);
}

// One response step over a spectrum: scaling, power spectra and response.
class ResponseStep {
 public:
  ResponseStep(ResponseContext& context, std::int32_t index, const FilterVector& fpar, std::int64_t nxe,
               std::int64_t nye, const ResponseFactor& factor = {})
      : context_(context), factor_(factor), index_(index), nxe_(nxe), nye_(nye), x_(axis(nxe)), y_(axis(nye)),
        count_(static_cast<float>(nxe * nye)), reciprocal_(1.0f / count_),
        exact_reciprocal_(((nxe * nye) & (nxe * nye - 1)) == 0) {
    set_response_context(context_, index, fpar, ResponseRoad::wavenumber);
  }
  const PowerSpectra& power() const { return power_; }
  ResponseStep(const ResponseStep&) = delete;
  ResponseStep& operator=(const ResponseStep&) = delete;

  // A run of coefficients z (re, im interleaved) of x indices ix..ix+count-1 at y index iy, or (along
  // = false) of y indices iy..iy+count-1 at x index ix; indices 1-based.
  void apply(float* z, std::int64_t ix, std::int64_t iy, std::int64_t count, bool along_x) {
    run_fx_.resize(count);
    run_fy_.resize(count);
    run_kx_.resize(count);
    run_ky_.resize(count);
    h_.resize(count);
    for (std::int64_t t = 0; t < count; ++t) {
      const std::int64_t x = along_x ? ix + t : ix, y = along_x ? iy : iy + t;
      run_fx_[t] = x_.f[x];
      run_fy_[t] = y_.f[y];
      run_kx_[t] = x_.k[x];
      run_ky_[t] = y_.k[y];
    }
    filter_response_run(context_, index_, {run_fx_, run_fy_, run_kx_, run_ky_}, h_);
    for (std::int64_t t = 0; t < count; ++t, z += 2) {
      const float fx = run_fx_[t], fy = run_fy_[t];
      const float f = std::sqrt(fx * fx + fy * fy);
      // Division by NXE·NYE; for a power of two, multiplying by its reciprocal is the same exact operation.
      const float re = exact_reciprocal_ ? z[0] * reciprocal_ : z[0] / count_;
      const float im = exact_reciprocal_ ? z[1] * reciprocal_ : z[1] / count_;
      power_.add(power_.in, f, re, im);
      const std::complex<float> h = factor_ ? h_[t] * factor_(fx, fy) : h_[t];
      z[0] = h.real() * re - h.imag() * im;
      z[1] = h.imag() * re + h.real() * im;
      power_.add(power_.out, f, z[0], z[1]);
    }
  }

 private:
  // Signed wavenumbers and frequencies of every index along one dimension (1-based).
  struct Axis {
    std::vector<std::int32_t> k;
    std::vector<float> f;
  };
  static Axis axis(std::int64_t n) {
    Axis a{std::vector<std::int32_t>(n + 1), std::vector<float>(n + 1)};
    for (std::int64_t i = 1; i <= n; ++i) {
      a.k[i] = signed_wavenumber(i, n);
      a.f[i] = static_cast<float>(a.k[i]) / static_cast<float>(n);
    }
    return a;
  }

  ResponseContext& context_;
  const ResponseFactor& factor_;
  std::int32_t index_;
  std::int64_t nxe_, nye_;
  Axis x_, y_;
  std::vector<float> run_fx_, run_fy_;
  std::vector<std::int32_t> run_kx_, run_ky_;
  std::vector<std::complex<float>> h_;
  float count_, reciprocal_;
  bool exact_reciprocal_;
  PowerSpectra power_;
};

}  // namespace

PowerSpectra FFTRSP(ResponseContext& context, std::int32_t nxe, std::int32_t nye, std::int32_t index,
                    const FilterVector& fpar, std::span<float> spectrum, const ResponseFactor& factor) {
  ResponseStep step(context, index, fpar, nxe, nye, factor);
  float* z = spectrum.data();
  for (std::int64_t iy = 1; iy <= nye; ++iy, z += 2 * nxe) step.apply(z, 1, iy, nxe, true);
  return step.power();
}

std::int32_t FOURRSP(ResponseContext& context, FourierFiles& funit, const std::int32_t* nn, std::int32_t index,
                     const FilterVector& fpar, PowerSpectra& power, const ResponseFactor& factor) {
  for (io::File* f : funit) f->seek(0);
  const std::int64_t nxe = nn[0], nye = nn[1];
  std::vector<float> row(2 * nye);
  const std::size_t bytes = row.size() * 4;
  ResponseStep step(context, index, fpar, nxe, nye, factor);
  std::int32_t status = 0;
  for (std::int64_t i = 1; i <= nxe && status == 0; ++i) {
    const bool first = i <= nxe / 2;
    const std::int64_t offset = ((i - 1) % (nxe / 2)) * static_cast<std::int64_t>(bytes);
    if (funit[first ? 2 : 3]->read_at(offset, row.data(), bytes) != bytes) {
      status = kOutputFailure;
      break;
    }
    step.apply(row.data(), i, 1, nye, false);
    if (!funit[first ? 0 : 1]->write_at(offset, row.data(), bytes)) status = kOutputFailure;
  }
  power = step.power();
  return status;
}

const std::array<DerivedProduct, 15>& derived_products() {
  static const std::array<DerivedProduct, 15> table = {{
      {204, 1.0f, std::nullopt, 90.0f},
      {204, 1.0f, std::nullopt, 0.0f},
      {102, 1.0f, 0.0f, std::nullopt},
      {206, 1.0f, std::nullopt, 90.0f},
      {207, 1.0f, std::nullopt, 0.0f},
      {204, 2.0f, std::nullopt, 90.0f},
      {204, 2.0f, std::nullopt, 0.0f},
      {102, 2.0f, std::nullopt, std::nullopt},
      {208, 1.0f, std::nullopt, std::nullopt},
      {111, 1.0f, std::nullopt, std::nullopt},
      {209, 1.0f, std::nullopt, 90.0f},
      {210, 1.0f, std::nullopt, 0.0f},
      {111, 2.0f, std::nullopt, std::nullopt},
      {106, 1.0f, 0.0f, std::nullopt},
      {106, 1.0f, 0.0f, std::nullopt},  // then 111 on the total gradient
  }};
  return table;
}

void apply_product_settings(FilterVector& fpar, const DerivedProduct& product, float par7) {
  fpar(1) = par7;
  fpar(3) = product.fpar3;
  if (product.fpar4) fpar(4) = *product.fpar4;
  if (product.fpar5) fpar(5) = *product.fpar5;
  fpar(6) = static_cast<float>(product.index);
}

LevelSequence level_sequence(const TrsRequest& q, std::size_t limit) {
  LevelSequence s;
  s.first = q.par[5] / q.dx;
  s.top = q.par[6] / q.dx;
  s.step = q.par[2] / q.dx;
  float level = s.first;
  while (level < s.top && s.levels.size() < limit) {
    s.levels.push_back(level);
    const float next = level + s.step;
    if (!(next > level)) break;  // the level no longer grows in float32
    level = next;
  }
  s.after = level;
  return s;
}

double level_fraction(float level, float first, float top, float step) {
  const double span = static_cast<double>(top) - first;
  if (!(step > 0.0f) || !(span > 0.0)) return 1.0;
  const double levels = std::ceil(span / step);
  const double done = std::floor((static_cast<double>(level) - first) / step + 0.5) + 1.0;
  return std::clamp(done / levels, 0.0, 1.0);
}

namespace {

std::size_t row_bytes(std::int64_t n) { return static_cast<std::size_t>(n) * 4; }

// The extended grid into the spectrum array as complex values (value, 0). From the last row up, so
// that an extended grid held in the first half of the array is read before it is overwritten.
bool load_extended(TrsRun& run) {
  const std::int64_t nxe = run.sizes.nxe, nye = run.sizes.nye;
  extension::WorkGrid& grid = *run.grid;
  std::vector<float> row(nxe);
  const Spectrum z = run.spectrum();
  for (std::int64_t r = nye; r >= 1; --r) {
    if (!grid.read(r, row)) return false;
    for (std::int64_t c = 0; c < nxe; ++c) {
      z.re(r - 1, c) = row[c];
      z.im(r - 1, c) = 0.0f;
    }
  }
  return true;
}

void transform(TrsRun& run, std::int32_t isign) {
  const std::int32_t nn[2] = {static_cast<std::int32_t>(run.sizes.nxe), static_cast<std::int32_t>(run.sizes.nye)};
  FOURN(run.work.data(), 2, nn, isign, run.request.threads);
}

std::size_t spectrum_bytes(const TrsRun& run) { return static_cast<std::size_t>(run.sizes.nxe * run.sizes.nye) * 8; }

bool save_spectrum(TrsRun& run, io::File& file) { return file.write_at(0, run.work.data(), spectrum_bytes(run)); }
bool reload_spectrum(TrsRun& run, io::File& file) {
  return file.read_at(0, run.work.data(), spectrum_bytes(run)) == spectrum_bytes(run);
}

// Real parts of the spectrum array as a grid at byte `offset` of `file`.
bool store_real_parts(TrsRun& run, io::File& file, std::int64_t offset) {
  std::vector<float> row(run.sizes.nxe);
  const Spectrum z = run.spectrum();
  for (std::int64_t r = 0; r < run.sizes.nye; ++r) {
    for (std::int64_t c = 0; c < run.sizes.nxe; ++c) row[c] = z.re(r, c);
    if (!file.write_at(offset + r * static_cast<std::int64_t>(row_bytes(run.sizes.nxe)), row.data(), row_bytes(run.sizes.nxe)))
      return false;
  }
  return true;
}

float vertical_scale(const TrsRun& run) { return 1.0f / std::sqrt(run.request.dx * run.request.dy); }

// "power.fft" of a response step, in the request's folder. A failed write is noted in the run and
// leaves the status as it is, as for the log lines.
void write_power(TrsRun& run, const PowerSpectra& power) {
  if (!write_power_file(run.named(kPowerFileName), power)) run.power_file_failed = true;
}

// The response step of the roads: the run's response context, spectrum and sizes, then "power.fft".
void respond(TrsRun& run, std::int32_t index, const FilterVector& fpar, const ResponseFactor& factor = {}) {
  write_power(run, FFTRSP(run.state.response, static_cast<std::int32_t>(run.sizes.nxe),
                          static_cast<std::int32_t>(run.sizes.nye), index, fpar, run.work, factor));
}

// Total gradient with the spectrum in memory: two horizontal derivatives (x and y, per unit
// distance) kept on "~grdml.tmp", then the vertical derivative, combined node by node.
std::int32_t total_gradient_in_memory(TrsRun& run) {
  const std::int64_t nxe = run.sizes.nxe, nye = run.sizes.nye;
  const std::int64_t n = nxe * nye;
  io::TempFile scratch(run.named(kMultiGridName));
  if (!scratch.ok() || !save_spectrum(run, scratch.file())) return kOutputFailure;
  // The directions are those of the grid axes, whatever reference azimuth an earlier call left.
  FilterVector& fpar = run.state.fpar;
  FilterVector axes = fpar;
  axes(1) = 0.0f;
  for (int k = 0; k < 2; ++k) {
    if (k == 1 && !reload_spectrum(run, scratch.file())) return kOutputFailure;
    fpar(5) = axes(5) = k == 0 ? 90.0f : 0.0f;
    respond(run, 204, axes);
    transform(run, -1);
    if (!store_real_parts(run, scratch.file(), (8 + 4 * k) * n)) return kOutputFailure;
  }
  if (!reload_spectrum(run, scratch.file())) return kOutputFailure;
  fpar(4) = axes(4) = 0.0f;
  respond(run, 102, axes);
  transform(run, -1);

  const float s = vertical_scale(run);
  extension::WorkGrid& grid = *run.grid;
  std::vector<float> a(nxe), b(nxe), out(nxe);
  const Spectrum z = run.spectrum();
  for (std::int64_t r = 0; r < nye; ++r) {
    const std::int64_t at = r * static_cast<std::int64_t>(row_bytes(nxe));
    if (scratch.file().read_at(8 * n + at, a.data(), row_bytes(nxe)) != row_bytes(nxe) ||
        scratch.file().read_at(12 * n + at, b.data(), row_bytes(nxe)) != row_bytes(nxe))
      return kOutputFailure;
    for (std::int64_t c = 0; c < nxe; ++c) {
      const float t = z.re(r, c) * s;
      const float gx = a[c] / run.request.dx, gy = b[c] / run.request.dy;
      out[c] = std::sqrt(t * t + gx * gx + gy * gy);
    }
    if (!grid.write(r + 1, out)) return kOutputFailure;
  }
  return 0;
}

// Real parts of the spectrum array written over the extended grid (102 scaled per unit distance),
// from the first row on: an extended grid in the first half of the array overwrites only rows
// already read.
std::int32_t write_back(TrsRun& run, std::int32_t index) {
  const std::int64_t nxe = run.sizes.nxe;
  const float s = index == 102 ? vertical_scale(run) : 1.0f;
  extension::WorkGrid& grid = *run.grid;
  std::vector<float> row(nxe);
  const Spectrum z = run.spectrum();
  for (std::int64_t r = 0; r < run.sizes.nye; ++r) {
    for (std::int64_t c = 0; c < nxe; ++c) {
      const float re = z.re(r, c);
      row[c] = index == 102 ? re * s : re;
    }
    if (!grid.write(r + 1, row)) return kOutputFailure;
  }
  return 0;
}

std::int32_t single_filter_in_memory(TrsRun& run) {
  const std::int32_t index = run.request.index;
  if (!load_extended(run)) return kOutputFailure;
  transform(run, 1);
  if (index == 106) return total_gradient_in_memory(run);
  respond(run, index, run.state.fpar, run.request.response_factor);
  transform(run, -1);
  return write_back(run, index);
}

std::int32_t single_filter_on_files(TrsRun& run) {
  const std::int64_t nxe = run.sizes.nxe, nye = run.sizes.nye;
  const std::int32_t index = run.request.index;
  if (nxe * nye < static_cast<std::int64_t>(kFourierBlock)) return kOutOfCoreTooSmall;
  io::TempFile f1(run.named("~fft.001")), f2(run.named("~fft.002")), f3(run.named("~fft.003")), f4(run.named("~fft.004"));
  if (!f1.ok() || !f2.ok() || !f3.ok() || !f4.ok()) return kOutputFailure;
  FourierFiles funit = {&f1.file(), &f2.file(), &f3.file(), &f4.file()};
  extension::WorkGrid& grid = *run.grid;
  std::vector<float> row(nxe), complex_row(2 * nxe);
  const std::int64_t complex_bytes = static_cast<std::int64_t>(complex_row.size()) * 4;
  for (std::int64_t r = 1; r <= nye; ++r) {
    if (!grid.read(r, row)) return kOutputFailure;
    for (std::int64_t c = 0; c < nxe; ++c) {
      complex_row[2 * c] = row[c];
      complex_row[2 * c + 1] = 0.0f;
    }
    const bool first = r <= nye / 2;
    const std::int64_t at = ((r - 1) % (nye / 2)) * complex_bytes;
    if (!funit[first ? 0 : 1]->write_at(at, complex_row.data(), static_cast<std::size_t>(complex_bytes)))
      return kOutputFailure;
  }
  const std::int32_t forward[2] = {static_cast<std::int32_t>(nxe), static_cast<std::int32_t>(nye)};
  const std::int32_t inverse[2] = {forward[1], forward[0]};
  ProgressSpan forward_part{run.request.progress, 0.0, 0.5}, inverse_part{run.request.progress, 0.5, 1.0};
  if (std::int32_t s = FOURFS(funit, 2, forward, 1, forward_part.sink()); s < 0) return s;
  PowerSpectra power;
  const std::int32_t responded =
      FOURRSP(run.state.response, funit, forward, index, run.state.fpar, power, run.request.response_factor);
  write_power(run, power);
  if (responded < 0) return responded;
  if (std::int32_t s = FOURFS(funit, 2, inverse, -1, inverse_part.sink()); s < 0) return s;
  if (index == 106) HGRADS_GRID(forward[0], forward[1], run.request.dx, run.request.dy, *run.grid);
  const float scale = vertical_scale(run);
  for (std::int64_t r = 1; r <= nye; ++r) {
    const bool first = r <= nye / 2;
    const std::int64_t at = ((r - 1) % (nye / 2)) * complex_bytes;
    if (funit[first ? 2 : 3]->read_at(at, complex_row.data(), static_cast<std::size_t>(complex_bytes)) !=
        static_cast<std::size_t>(complex_bytes))
      return kOutputFailure;
    if (index == 106 && !grid.read(r, row)) return kOutputFailure;
    for (std::int64_t c = 0; c < nxe; ++c) {
      const float re = complex_row[2 * c];
      if (index == 102) {
        row[c] = re * scale;
      } else if (index == 106) {
        const float t = re * scale;
        row[c] = std::sqrt(t * t + row[c]);
      } else {
        row[c] = re;
      }
    }
    if (!grid.write(r, row)) return kOutputFailure;
  }
  return 0;
}

// Appends the input's area of a processed grid to the stack, with the input's nulls restored;
// `value(r, c)` gives the processed value at extended row r and column c (1-based). False when a row
// cannot be read or written, or a node is not writable (writable_node).
template <typename Value>
bool append_input_area(TrsRun& run, GridStack& out, bool add_plane, Value&& value) {
  const OutputGeometry g = run.geometry();
  std::vector<float> in(g.nx), row(g.nx);
  for (std::int64_t r = 1; r <= g.ny; ++r) {
    if (!run.input.read_row(r, in)) return false;
    for (std::int64_t j = 1; j <= g.nx; ++j) {
      if (in[j - 1] <= kNullThreshold) {
        row[j - 1] = kNull;
        continue;
      }
      float v = value(g.offy + r, g.offx + j);
      if (add_plane) v = v + extension::plane_value(run.extension.plane, j - 1, r - 1, g.dx, g.dy);
      if (!writable_node(v, in[j - 1])) return false;
      row[j - 1] = v;
    }
    if (!out.add_row(row)) return false;
  }
  return true;
}

}  // namespace

OutputGeometry TrsRun::geometry() const {
  OutputGeometry g;
  g.nx = request.nx;
  g.ny = request.ny;
  g.nxe = static_cast<std::int32_t>(sizes.nxe);
  g.nye = static_cast<std::int32_t>(sizes.nye);
  g.offx = static_cast<std::int32_t>(sizes.padx);
  g.offy = static_cast<std::int32_t>(sizes.pady);
  g.x0 = request.g[0];
  g.y0 = request.g[2];
  g.dx = request.dx;
  g.dy = request.dy;
  return g;
}

std::int32_t road_wavenumber(TrsRun& run) {
  return run.request.ifft > 0 ? single_filter_in_memory(run) : single_filter_on_files(run);
}

std::int32_t road_several_levels(TrsRun& run) {
  const TrsRequest& q = run.request;
  if (!load_extended(run)) return kOutputFailure;
  transform(run, 1);
  io::TempFile scratch(run.named(kMultiGridName));
  if (!scratch.ok() || !save_spectrum(run, scratch.file())) return kOutputFailure;
  GridStack out(run);  // moved over the name after the last grid
  if (!out.ok()) return kOutputFailure;
  run.output_written = true;
  FilterVector& fpar = run.state.fpar;
  const LevelSequence levels = level_sequence(q, SIZE_MAX);  // the driver has bounded their count
  const Spectrum z = run.spectrum();
  fpar(1) = levels.first;
  for (float level : levels.levels) {
    fpar(1) = level;
    if (!reload_spectrum(run, scratch.file())) return kOutputFailure;
    respond(run, 114, fpar);
    transform(run, -1);
    if (!append_input_area(run, out, q.itrend == 1, [&](std::int64_t r, std::int64_t c) { return z.re(r - 1, c - 1); }))
      return kOutputFailure;
    q.progress(levels.fraction(level));
  }
  fpar(1) = levels.after;
  return out.commit() ? 0 : kOutputFailure;
}

std::int32_t road_derived_grids(TrsRun& run) {
  const TrsRequest& q = run.request;
  const std::int64_t nxe = run.sizes.nxe, nye = run.sizes.nye, n = nxe * nye;
  if (!load_extended(run)) return kOutputFailure;
  transform(run, 1);
  io::TempFile scratch(run.named(kMultiGridName));
  if (!scratch.ok() || !save_spectrum(run, scratch.file())) return kOutputFailure;
  GridStack out(run);  // moved over the name after the last grid
  if (!out.ok()) return kOutputFailure;
  run.output_written = true;

  // Grid 0: the extended input.
  {
    extension::WorkGrid& grid = *run.grid;
    std::vector<float> row(nxe);
    std::int64_t held = 0;
    auto value = [&](std::int64_t r, std::int64_t c) {
      if (held != r) {
        grid.read(r, row);
        held = r;
      }
      return row[c - 1];
    };
    if (!append_input_area(run, out, false, value)) return kOutputFailure;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));

  FilterVector& fpar = run.state.fpar;
  const Spectrum z = run.spectrum();
  const float s = vertical_scale(run);
  const auto& products = derived_products();
  for (std::size_t k = 1; k <= products.size(); ++k) {
    const DerivedProduct& p = products[k - 1];
    apply_product_settings(fpar, p, q.par[6]);
    float scale = 1.0f;
    if (k <= 13) {
      if (!reload_spectrum(run, scratch.file())) return kOutputFailure;
      respond(run, p.index, fpar);
      transform(run, -1);
      if (k <= 3 && !store_real_parts(run, scratch.file(), static_cast<std::int64_t>(k + 1) * 4 * n))
        return kOutputFailure;
      if (p.index == 102) scale = s;
    } else {
      // Total gradient from products 1, 2 (horizontal, per unit distance) and 3 (vertical).
      std::vector<float> ha(nxe), hb(nxe), vd(nxe);
      for (std::int64_t r = 0; r < nye; ++r) {
        const std::int64_t at = r * static_cast<std::int64_t>(row_bytes(nxe));
        if (scratch.file().read_at(8 * n + at, ha.data(), row_bytes(nxe)) != row_bytes(nxe) ||
            scratch.file().read_at(12 * n + at, hb.data(), row_bytes(nxe)) != row_bytes(nxe) ||
            scratch.file().read_at(16 * n + at, vd.data(), row_bytes(nxe)) != row_bytes(nxe))
          return kOutputFailure;
        for (std::int64_t c = 0; c < nxe; ++c) {
          const float t = vd[c] * s, gx = ha[c] / q.dx, gy = hb[c] / q.dy;
          z.re(r, c) = std::sqrt(t * t + gx * gx + gy * gy);
          z.im(r, c) = 0.0f;
        }
      }
      if (k == 15) {
        transform(run, 1);
        fpar(6) = 111.0f;
        respond(run, 111, fpar);
        transform(run, -1);
      }
    }
    if (!append_input_area(run, out, false, [&](std::int64_t r, std::int64_t c) { return z.re(r - 1, c - 1) * scale; }))
      return kOutputFailure;
    q.progress(static_cast<double>(k) / static_cast<double>(products.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return out.commit() ? 0 : kOutputFailure;
}

}  // namespace devarev::transform
