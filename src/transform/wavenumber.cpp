// Wavenumber-domain filtering: the response step, "power.fft", and the roads through the spectrum in
// memory (WORK) or on the four scratch files.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "parallel/parallel.h"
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

// One response step over a spectrum: scaling, power spectra and response. Each coefficient's
// response and product depend on that coefficient alone, so runs may be formed on several threads
// (each with its own copy of the response context); the power sums are then added bin by bin in the
// order of the coefficients, as one serial pass would.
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
    powers_.resize(static_cast<std::size_t>(count));
    form(context_, scratch_, z, ix, iy, count, along_x, powers_.data());
    add_powers(powers_.data(), count);
  }

  // Every row of a spectrum in memory (nye rows of nxe coefficients) on `threads` threads, a band of
  // rows at a time; the sums of a band are added by one task while the next band is formed.
  void apply_rows(float* z, std::int32_t threads) {
    if (threads <= 1 || factor_ || nye_ < 2) {
      for (std::int64_t iy = 1; iy <= nye_; ++iy, z += 2 * nxe_) apply(z, 1, iy, nxe_, true);
      return;
    }
    parallel::KeptPool kept(threads);
    parallel::Pool& pool = kept.pool();
    const std::int64_t band = std::clamp<std::int64_t>((std::int64_t{1} << 18) / nxe_, 1, nye_);
    std::array<std::vector<Power>, 2> powers;
    for (auto& p : powers) p.resize(static_cast<std::size_t>(band * nxe_));
    std::vector<Scratch> scratch(static_cast<std::size_t>(pool.threads()) + 1);
    std::mutex scratch_mutex;
    std::vector<Scratch*> free_scratch;
    for (Scratch& s : scratch) free_scratch.push_back(&s);
    ResponseContext last = context_;  // the context as the last coefficient leaves it
    std::int64_t done_rows = 0;       // rows of the previous band, whose sums are still to be added
    for (std::int64_t b0 = 1;; b0 += band) {
      const std::int64_t rows = std::max<std::int64_t>(0, std::min(band, nye_ - b0 + 1));
      std::vector<Power>& now = powers[static_cast<std::size_t>((b0 - 1) / band % 2)];
      const Power* previous = powers[static_cast<std::size_t>((b0 - 1) / band % 2 ^ 1)].data();
      const std::int64_t pending = done_rows;
      const std::int64_t items = rows + (pending > 0 ? 1 : 0);
      pool.for_each_index(items, [&](std::int64_t k) {
        if (pending > 0 && k == 0) {
          add_powers(previous, pending * nxe_);
          return;
        }
        const std::int64_t iy = b0 + k - (pending > 0 ? 1 : 0);
        Scratch* s;
        {
          std::lock_guard<std::mutex> lock(scratch_mutex);
          s = free_scratch.back();
          free_scratch.pop_back();
        }
        ResponseContext c = context_;
        form(c, *s, z + 2 * (iy - 1) * nxe_, 1, iy, nxe_, true, now.data() + (iy - b0) * nxe_);
        if (iy == nye_) last = c;
        std::lock_guard<std::mutex> lock(scratch_mutex);
        free_scratch.push_back(s);
      });
      done_rows = rows;
      if (rows == 0) break;
    }
    context_ = last;
  }

 private:
  // Power of a coefficient before and after the response, and its radial bin (-1: none, f >= 0.5).
  struct Power {
    float in, out;
    std::int32_t bin;
  };
  struct Scratch {
    std::vector<float> fx, fy;
    std::vector<std::int32_t> kx, ky;
    std::vector<std::complex<float>> h;
  };

  void form(ResponseContext& context, Scratch& s, float* z, std::int64_t ix, std::int64_t iy, std::int64_t count,
            bool along_x, Power* powers) const {
    s.fx.resize(count);
    s.fy.resize(count);
    s.kx.resize(count);
    s.ky.resize(count);
    s.h.resize(count);
    for (std::int64_t t = 0; t < count; ++t) {
      const std::int64_t x = along_x ? ix + t : ix, y = along_x ? iy : iy + t;
      s.fx[t] = x_.f[x];
      s.fy[t] = y_.f[y];
      s.kx[t] = x_.k[x];
      s.ky[t] = y_.k[y];
    }
    filter_response_run(context, index_, {s.fx, s.fy, s.kx, s.ky}, s.h);
    for (std::int64_t t = 0; t < count; ++t, z += 2) {
      const float fx = s.fx[t], fy = s.fy[t];
      const float f = std::sqrt(fx * fx + fy * fy);
      // Division by NXE·NYE; for a power of two, multiplying by its reciprocal is the same exact operation.
      const float re = exact_reciprocal_ ? z[0] * reciprocal_ : z[0] / count_;
      const float im = exact_reciprocal_ ? z[1] * reciprocal_ : z[1] / count_;
      const std::complex<float> h = factor_ ? s.h[t] * factor_(fx, fy) : s.h[t];
      z[0] = h.real() * re - h.imag() * im;
      z[1] = h.imag() * re + h.real() * im;
      Power& p = powers[t];
      p.bin = f < 0.5f ? static_cast<std::int32_t>(512.0f * f) : -1;
      p.in = re * re + im * im;
      p.out = z[0] * z[0] + z[1] * z[1];
    }
  }

  // The sums of PowerSpectra::add, in the order of the coefficients.
  void add_powers(const Power* powers, std::int64_t count) {
    for (std::int64_t t = 0; t < count; ++t) {
      const Power& p = powers[t];
      if (p.bin < 0) continue;
      power_.in[static_cast<std::size_t>(p.bin)] += p.in;
      power_.out[static_cast<std::size_t>(p.bin)] += p.out;
    }
  }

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
  Scratch scratch_;
  std::vector<Power> powers_;
  float count_, reciprocal_;
  bool exact_reciprocal_;
  PowerSpectra power_;
};

}  // namespace

PowerSpectra FFTRSP(ResponseContext& context, std::int32_t nxe, std::int32_t nye, std::int32_t index,
                    const FilterVector& fpar, std::span<float> spectrum, const ResponseFactor& factor,
                    std::int32_t threads) {
  ResponseStep step(context, index, fpar, nxe, nye, factor);
  step.apply_rows(spectrum.data(), threads);
  return step.power();
}

std::int32_t FOURRSP(ResponseContext& context, FourierFiles& funit, const std::int32_t* nn, std::int32_t index,
                     const FilterVector& fpar, PowerSpectra& power, const ResponseFactor& factor) {
  for (io::File* f : funit) f->seek(0);
  const std::int64_t nxe = nn[0], nye = nn[1], half = nxe / 2;
  // Columns (rows of the transposed files) in blocks of about 4 MiB, never across the halves.
  const std::int64_t block = std::clamp<std::int64_t>((std::int64_t{1} << 19) / nye, 1, std::max<std::int64_t>(half, 1));
  std::vector<float> rows(static_cast<std::size_t>(2 * nye * block));
  const std::int64_t bytes = 2 * nye * 4;
  ResponseStep step(context, index, fpar, nxe, nye, factor);
  std::int32_t status = 0;
  for (std::int64_t i0 = 1; i0 <= nxe && status == 0;) {
    const bool first = i0 <= half;
    const std::int64_t count = std::min(block, (first ? half : nxe) - i0 + 1);
    const std::int64_t offset = ((i0 - 1) % half) * bytes;
    const auto n = static_cast<std::size_t>(count * bytes);
    if (funit[first ? 2 : 3]->read_at(offset, rows.data(), n) != n) {
      status = kOutputFailure;
      break;
    }
    for (std::int64_t k = 0; k < count; ++k) step.apply(&rows[static_cast<std::size_t>(2 * nye * k)], i0 + k, 1, nye, false);
    if (!funit[first ? 0 : 1]->write_at(offset, rows.data(), n)) status = kOutputFailure;
    i0 += count;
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
// that an extended grid held in the first half of the array is read before it is overwritten. In
// memory the rows go on threads in levels: rows ceil(h/2)+1 .. h together (h = NYE, then ceil(h/2),
// ...), whose complex rows start at or beyond grid row h's end and so overwrite no row still to be read.
bool load_extended(TrsRun& run) {
  const std::int64_t nxe = run.sizes.nxe, nye = run.sizes.nye;
  extension::WorkGrid& grid = *run.grid;
  const Spectrum z = run.spectrum();
  auto load = [&](std::int64_t r, std::vector<float>& row) {
    if (!grid.read(r, row)) return false;
    for (std::int64_t c = 0; c < nxe; ++c) {
      z.re(r - 1, c) = row[c];
      z.im(r - 1, c) = 0.0f;
    }
    return true;
  };
  if (!grid.in_memory() || run.request.threads <= 1) {
    std::vector<float> row(nxe);
    for (std::int64_t r = nye; r >= 1; --r)
      if (!load(r, row)) return false;
    return true;
  }
  parallel::KeptPool kept(run.request.threads);
  parallel::Pool& pool = kept.pool();
  for (std::int64_t hi = nye; hi >= 1;) {
    const std::int64_t lo = hi > 1 ? (hi + 1) / 2 : 0;  // rows lo+1 .. hi
    pool.for_each_index(hi - lo, [&](std::int64_t k) {
      std::vector<float> row(nxe);
      load(lo + 1 + k, row);  // a grid in memory holds every row
    });
    hi = lo;
  }
  return true;
}

void transform(TrsRun& run, std::int32_t isign) {
  const std::int32_t nn[2] = {static_cast<std::int32_t>(run.sizes.nxe), static_cast<std::int32_t>(run.sizes.nye)};
  FOURN(run.work.data(), 2, nn, isign, run.request.threads);
}

std::size_t spectrum_bytes(const TrsRun& run) { return static_cast<std::size_t>(run.sizes.nxe * run.sizes.nye) * 8; }

// "~grdml.tmp" of the roads over the spectrum in memory: the forward spectrum at byte 0 and real grids
// after it; in memory for a job over grids in memory (where no caller sees the file, see ScratchGrid).
class SpectrumScratch {
 public:
  explicit SpectrumScratch(const TrsRun& run) {
    if (run.memory == nullptr) {
      file_.emplace(run.named(kMultiGridName));
    } else {
      io::remove_file(run.named(kMultiGridName));
    }
  }
  bool ok() const { return !file_ || file_->ok(); }
  bool write_at(std::int64_t offset, const void* from, std::size_t bytes) {
    if (file_) return file_->file().write_at(offset, from, bytes);
    const auto end = static_cast<std::size_t>(offset) + bytes;
    if (memory_.size() < end) memory_.resize(end);
    std::memcpy(memory_.data() + offset, from, bytes);
    return true;
  }
  bool read_at(std::int64_t offset, void* to, std::size_t bytes) {
    if (file_) return file_->file().read_at(offset, to, bytes) == bytes;
    if (static_cast<std::size_t>(offset) + bytes > memory_.size()) return false;
    std::memcpy(to, memory_.data() + offset, bytes);
    return true;
  }

 private:
  std::optional<io::TempFile> file_;
  std::vector<unsigned char> memory_;
};

bool save_spectrum(TrsRun& run, SpectrumScratch& file) { return file.write_at(0, run.work.data(), spectrum_bytes(run)); }
bool reload_spectrum(TrsRun& run, SpectrumScratch& file) { return file.read_at(0, run.work.data(), spectrum_bytes(run)); }

// Rows per transfer of the scratch grids: about 4 MiB.
std::int64_t rows_per_block(std::int64_t nxe, std::int64_t nye) {
  return std::clamp<std::int64_t>((std::int64_t{1} << 20) / nxe, 1, nye);
}

// Real parts of the spectrum array as a grid at byte `offset` of `file`.
bool store_real_parts(TrsRun& run, SpectrumScratch& file, std::int64_t offset) {
  const std::int64_t nxe = run.sizes.nxe, nye = run.sizes.nye, block = rows_per_block(nxe, nye);
  std::vector<float> rows(static_cast<std::size_t>(block * nxe));
  const Spectrum z = run.spectrum();
  for (std::int64_t r0 = 0; r0 < nye; r0 += block) {
    const std::int64_t count = std::min(block, nye - r0);
    for (std::int64_t r = r0; r < r0 + count; ++r)
      for (std::int64_t c = 0; c < nxe; ++c) rows[static_cast<std::size_t>((r - r0) * nxe + c)] = z.re(r, c);
    if (!file.write_at(offset + r0 * static_cast<std::int64_t>(row_bytes(nxe)), rows.data(),
                       static_cast<std::size_t>(count) * row_bytes(nxe)))
      return false;
  }
  return true;
}

// Calls f(r, rows) for blocks of rows r .. of the real grids at the byte offsets of `file` (row r of
// grid g at rows[g] + (r' - r)·nxe); false when a block cannot be read.
template <std::size_t N, typename F>
bool for_grid_blocks(TrsRun& run, SpectrumScratch& file, const std::array<std::int64_t, N>& offsets, F&& f) {
  const std::int64_t nxe = run.sizes.nxe, nye = run.sizes.nye, block = rows_per_block(nxe, nye);
  std::array<std::vector<float>, N> rows;
  for (auto& v : rows) v.resize(static_cast<std::size_t>(block * nxe));
  for (std::int64_t r0 = 0; r0 < nye; r0 += block) {
    const std::int64_t count = std::min(block, nye - r0);
    std::array<const float*, N> at;
    for (std::size_t g = 0; g < N; ++g) {
      if (!file.read_at(offsets[g] + r0 * static_cast<std::int64_t>(row_bytes(nxe)), rows[g].data(),
                        static_cast<std::size_t>(count) * row_bytes(nxe)))
        return false;
      at[g] = rows[g].data();
    }
    for (std::int64_t r = r0; r < r0 + count; ++r) {
      if (!f(r, at)) return false;
      for (auto& p : at) p += nxe;
    }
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
                          static_cast<std::int32_t>(run.sizes.nye), index, fpar, run.work, factor,
                          run.request.threads));
}

// Total gradient with the spectrum in memory: two horizontal derivatives (x and y, per unit
// distance) kept on "~grdml.tmp", then the vertical derivative, combined node by node.
std::int32_t total_gradient_in_memory(TrsRun& run) {
  const std::int64_t nxe = run.sizes.nxe, nye = run.sizes.nye;
  const std::int64_t n = nxe * nye;
  SpectrumScratch scratch(run);
  if (!scratch.ok() || !save_spectrum(run, scratch)) return kOutputFailure;
  // The directions are those of the grid axes, whatever reference azimuth an earlier call left.
  FilterVector& fpar = run.state.fpar;
  FilterVector axes = fpar;
  axes(1) = 0.0f;
  for (int k = 0; k < 2; ++k) {
    if (k == 1 && !reload_spectrum(run, scratch)) return kOutputFailure;
    fpar(5) = axes(5) = k == 0 ? 90.0f : 0.0f;
    respond(run, 204, axes);
    transform(run, -1);
    if (!store_real_parts(run, scratch, (8 + 4 * k) * n)) return kOutputFailure;
  }
  if (!reload_spectrum(run, scratch)) return kOutputFailure;
  fpar(4) = axes(4) = 0.0f;
  respond(run, 102, axes);
  transform(run, -1);

  const float s = vertical_scale(run);
  extension::WorkGrid& grid = *run.grid;
  std::vector<float> out(nxe);
  const Spectrum z = run.spectrum();
  const bool read = for_grid_blocks<2>(run, scratch, {8 * n, 12 * n}, [&](std::int64_t r, const auto& g) {
    const float* a = g[0];
    const float* b = g[1];
    for (std::int64_t c = 0; c < nxe; ++c) {
      const float t = z.re(r, c) * s;
      const float gx = a[c] / run.request.dx, gy = b[c] / run.request.dy;
      out[c] = std::sqrt(t * t + gx * gx + gy * gy);
    }
    return grid.write(r + 1, out);
  });
  return read ? 0 : kOutputFailure;
}

// Real parts of the spectrum array written over the extended grid (102 scaled per unit distance),
// from the first row on: an extended grid in the first half of the array overwrites only rows
// already read. In memory the rows go on threads in levels: row 0, then rows a .. 2a-1 (a = 1, 2, 4,
// ...), whose grid rows lie below the complex rows of the level.
std::int32_t write_back(TrsRun& run, std::int32_t index) {
  const std::int64_t nxe = run.sizes.nxe, nye = run.sizes.nye;
  const float s = index == 102 ? vertical_scale(run) : 1.0f;
  extension::WorkGrid& grid = *run.grid;
  const Spectrum z = run.spectrum();
  auto put = [&](std::int64_t r, std::vector<float>& row) {
    for (std::int64_t c = 0; c < nxe; ++c) {
      const float re = z.re(r, c);
      row[c] = index == 102 ? re * s : re;
    }
    return grid.write(r + 1, row);
  };
  if (!grid.in_memory() || run.request.threads <= 1) {
    std::vector<float> row(nxe);
    for (std::int64_t r = 0; r < nye; ++r)
      if (!put(r, row)) return kOutputFailure;
    return 0;
  }
  parallel::KeptPool kept(run.request.threads);
  parallel::Pool& pool = kept.pool();
  for (std::int64_t a = 0; a < nye; a = a == 0 ? 1 : 2 * a) {
    const std::int64_t b = std::min(nye, a == 0 ? 1 : 2 * a);
    pool.for_each_index(b - a, [&](std::int64_t k) {
      std::vector<float> row(nxe);
      put(a + k, row);  // a grid in memory takes every row
    });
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
  // Rows move to and from the halves of the files in blocks of about 4 MiB (never across the halves).
  const std::int64_t half = nye / 2, block = std::clamp<std::int64_t>((std::int64_t{1} << 19) / nxe, 1, half);
  std::vector<float> row(nxe), complex_rows(static_cast<std::size_t>(2 * nxe * block));
  const std::int64_t complex_bytes = 2 * nxe * 4;
  auto block_rows = [&](std::int64_t r) { return std::min(block, (r <= half ? half : nye) - r + 1); };
  for (std::int64_t r0 = 1; r0 <= nye;) {
    const std::int64_t count = block_rows(r0);
    for (std::int64_t k = 0; k < count; ++k) {
      if (!grid.read(r0 + k, row)) return kOutputFailure;
      float* complex_row = &complex_rows[static_cast<std::size_t>(2 * nxe * k)];
      for (std::int64_t c = 0; c < nxe; ++c) {
        complex_row[2 * c] = row[c];
        complex_row[2 * c + 1] = 0.0f;
      }
    }
    const std::int64_t at = ((r0 - 1) % half) * complex_bytes;
    if (!funit[r0 <= half ? 0 : 1]->write_at(at, complex_rows.data(), static_cast<std::size_t>(count * complex_bytes)))
      return kOutputFailure;
    r0 += count;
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
  for (std::int64_t r0 = 1; r0 <= nye;) {
    const std::int64_t count = block_rows(r0);
    const std::int64_t at = ((r0 - 1) % half) * complex_bytes;
    const auto bytes = static_cast<std::size_t>(count * complex_bytes);
    if (funit[r0 <= half ? 2 : 3]->read_at(at, complex_rows.data(), bytes) != bytes) return kOutputFailure;
    for (std::int64_t k = 0; k < count; ++k) {
      const std::int64_t r = r0 + k;
      const float* complex_row = &complex_rows[static_cast<std::size_t>(2 * nxe * k)];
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
    r0 += count;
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
  SpectrumScratch scratch(run);
  if (!scratch.ok() || !save_spectrum(run, scratch)) return kOutputFailure;
  GridStack out(run);  // moved over the name after the last grid
  if (!out.ok()) return kOutputFailure;
  run.output_written = true;
  FilterVector& fpar = run.state.fpar;
  const LevelSequence levels = level_sequence(q, SIZE_MAX);  // the driver has bounded their count
  const Spectrum z = run.spectrum();
  fpar(1) = levels.first;
  for (float level : levels.levels) {
    fpar(1) = level;
    if (!reload_spectrum(run, scratch)) return kOutputFailure;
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
  SpectrumScratch scratch(run);
  if (!scratch.ok() || !save_spectrum(run, scratch)) return kOutputFailure;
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
      if (!reload_spectrum(run, scratch)) return kOutputFailure;
      respond(run, p.index, fpar);
      transform(run, -1);
      if (k <= 3 && !store_real_parts(run, scratch, static_cast<std::int64_t>(k + 1) * 4 * n))
        return kOutputFailure;
      if (p.index == 102) scale = s;
    } else {
      // Total gradient from products 1, 2 (horizontal, per unit distance) and 3 (vertical).
      const bool read = for_grid_blocks<3>(run, scratch, {8 * n, 12 * n, 16 * n}, [&](std::int64_t r, const auto& g) {
        const float* ha = g[0];
        const float* hb = g[1];
        const float* vd = g[2];
        for (std::int64_t c = 0; c < nxe; ++c) {
          const float t = vd[c] * s, gx = ha[c] / q.dx, gy = hb[c] / q.dy;
          z.re(r, c) = std::sqrt(t * t + gx * gx + gy * gy);
          z.im(r, c) = 0.0f;
        }
        return true;
      });
      if (!read) return kOutputFailure;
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
