// TRS: checks, "trs.log", the catalogue, processing sizes, edge extension, the road of the index and
// the output. The roads are dispatched in run_road(), one function per road.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "parallel/huge_pages.h"
#include "transform/internal.h"

namespace devarev::transform {

void assign_large(std::vector<float>& v, std::size_t n, float value) {
  if (v.capacity() < n) std::vector<float>().swap(v);  // the old array goes before the new one comes
  parallel::reserve_huge(v, n);
  v.assign(n, value);
}

void LargeArrayFree::operator()(float* p) const { parallel::free_aligned(p); }
LargeArray large_array(std::size_t floats) {
  if (floats > SIZE_MAX / sizeof(float)) throw std::bad_alloc();
  return LargeArray(static_cast<float*>(parallel::allocate_aligned(floats * sizeof(float), 64)));
}

namespace {

// The output array of a job in memory, sized (its pages faulted in and zeroed) on a thread of its own
// while the extension and the road run, when the job has threads to spare; TRSOUT then fills it.
class OutputArray {
 public:
  OutputArray() = default;
  ~OutputArray() { wait(); }
  OutputArray(const OutputArray&) = delete;
  OutputArray& operator=(const OutputArray&) = delete;
  void start(std::vector<float>& values, std::size_t n) {
    try {
      thread_ = std::thread([&values, n] {
        try {
          assign_large(values, n, 0.0f);
        } catch (const std::bad_alloc&) {
          std::vector<float>().swap(values);  // TRSOUT tries again and reports the failure
        }
      });
    } catch (const std::system_error&) {
      // no thread to spare: TRSOUT sizes the array itself
    }
  }
  void wait() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// Largest processing grid accepted: the extent tables and row buffers are sized from its sides,
// and its values (4 GiB of float32 on "~grdext.tmp") bound the scratch space a request may take.
constexpr std::int64_t kMaxSide = 65536;
constexpr std::int64_t kMaxValues = std::int64_t{1} << 30;

std::int64_t power_of_two_at_least(std::int64_t n) {
  std::int64_t p = 2;
  while (p < n) p *= 2;
  return p;
}

bool is_power_of_two(std::int64_t n) { return n >= 1 && (n & (n - 1)) == 0; }

// Continuation to several levels (114) writes one grid per level: a request for more levels than
// this (a tiny step over a huge range) would run for hours and fill the disk, so it is refused.
constexpr std::int64_t kMaxLevels = 1000;

// Levels of index 114, counted with the sequence of the roads, up to kMaxLevels + 1.
std::int64_t level_count(const TrsRequest& q) {
  return static_cast<std::int64_t>(level_sequence(q, kMaxLevels + 1).levels.size());
}

constexpr const char* kLogName = "trs.log";

// Scratch files of a run that TRS removes at its end if they exist (some are never written here).
constexpr const char* kRemovedAtEnd[] = {"~extrap.tmp", "~extfft.tmp", "~fft.001", "~fft.002", "~fft.003", "~fft.004"};

// Dispatch of the roads that run on the extended grid; TRSOUT follows unless the road wrote its own
// output.
std::int32_t run_road(Road road, TrsRun& run) {
  switch (road) {
    case Road::spectral_slope: return road_spectral_slope(run);
    case Road::hole_filling: return 0;  // the extended grid already holds the filled grid
    case Road::space_domain: return road_space_domain(run);
    case Road::several_levels: return road_several_levels(run);
    case Road::derived_grids: return road_derived_grids(run);
    case Road::wavenumber: return road_wavenumber(run);
    case Road::euler: break;  // runs before the extension, never through here
  }
  return kInvalidArgument;
}

std::int32_t hole_flag(const TrsRequest& q) {
  if (q.index == 112) {
    const float p = q.par[5];
    if (!std::isfinite(p)) return -1;
    return static_cast<std::int32_t>(std::trunc(std::fmax(std::fmin(p, 1.0e9f), -1.0e9f)));
  }
  return q.index == 108 ? 0 : -1;
}

TrsResult run_request(TransformState& state, TrsRequest& q, std::span<float> work, MemoryTarget* memory) {
  TrsResult res;
  auto fail = [&res](std::int32_t status) {
    res.status = status;
    return res;
  };
  // Checks made before the log exists.
  if (!(q.dx > 0.0f) || !(q.dy > 0.0f) || !std::isfinite(q.dx) || !std::isfinite(q.dy)) return fail(kBadSpacing);
  const std::int32_t n = q.nwin;
  if (q.index == 108) {
    const std::int64_t h = (std::int64_t{n} - 1) / 2;  // 64 bits: NWIN may be INT32_MIN
    if (h < 1 || !is_power_of_two(h)) return fail(kSlopeWindow);
  } else {
    if (n < 3) return fail(kSmallWindow);
    if (n % 2 == 0) return fail(kEvenWindow);
  }
  if (q.nx < 1 || q.ny < 1) return fail(kInvalidArgument);

  io::LogFile log = io::LogFile::create(io::in_folder(q.folder, kLogName));
  log.write(io::LogLine(24).put(1, "Filter index : ").put(17, io::int_text(q.index).substr(0, 6)));
  std::vector<std::optional<io::RemoveOnExit>> removed(std::size(kRemovedAtEnd));
  for (std::size_t k = 0; k < removed.size(); ++k) removed[k].emplace(io::in_folder(q.folder, kRemovedAtEnd[k]));

  const FilterVector previous = state.fpar;
  std::int32_t status = CHECK_FILTER_PARAMETERS(q.index, n, q.dx, q.dy, q.par, state.fpar, &log);
  if (status == 0) {
    // A parameter that is NaN or infinite would spread through every value of the output (and, kept
    // in FPAR, into later calls): refuse it and keep the previous parameters.
    for (float v : state.fpar.values)
      if (!std::isfinite(v)) {
        state.fpar = previous;
        return fail(kInvalidArgument);
      }
  }
  if (status == 0 && (q.index == 114 || q.index == 205) && q.ifft < 0) status = kMultiOnFiles;
  if (status < 0) return fail(status);
  if (q.index == 114 && !(q.par[2] > 0.0f)) return fail(kInvalidArgument);  // level step
  if (q.index == 114 && level_count(q) > kMaxLevels) return fail(kInvalidArgument);
  if (!memory && q.outfile.empty()) return fail(kOutputFailure);

  const ProcessingSizes sizes = processing_sizes(q.index, n, q.ifft, q.nx, q.ny);
  if (sizes.nxe < 1 || sizes.nye < 1 || sizes.nxe > kMaxSide || sizes.nye > kMaxSide ||
      sizes.nxe * sizes.nye > kMaxValues)
    return fail(kInvalidArgument);
  const Road road = road_of(q.index, q.ifft);

  LargeArray own_work;
  const std::int64_t need = work_floats(q.index, n, q.ifft, q.nx, q.ny);
  if (need > 0) {
    const auto size = static_cast<std::size_t>(need);
    if (work.empty() && memory && size <= TransformState::kKeptWorkFloats) {
      work = state.kept_work.at_least(size);
    } else if (work.empty()) {
      own_work = large_array(size);
      work = {own_work.get(), size};
    } else if (static_cast<std::int64_t>(work.size()) < need) {
      return fail(kInvalidArgument);
    }
  }

  io::InputGrid::Error open_error;
  std::optional<io::InputGrid> input = memory ? io::InputGrid::in_memory(*memory->input, q.nx, q.ny, &open_error)
                                              : io::InputGrid::open(q.infile, q.nx, q.ny, &open_error);
  if (!input) return fail(kCannotOpenInput);

  // The input was complete when opened: a row that cannot be read later means it changed under the
  // job, which fails as a missing input (whatever status the road reached meanwhile) and writes nothing.
  auto input_status = [&](std::int32_t status) { return input->short_read() ? kCannotOpenInput : status; };
  TrsRun run{state, q, sizes, *input, log, nullptr, {}, work, hole_flag(q), false};
  run.memory = memory;
  if (road == Road::euler) return fail(input_status(road_euler(run)));

  // In memory the extended grid shares the spectrum array when the road loads it from there once and
  // writes it back at the end (205 reads it again after the forward transform).
  // The space road's extended grid (the only grid of a single filter) is the kept array itself.
  const auto extended_floats = static_cast<std::size_t>(sizes.nxe * sizes.nye);
  const bool in_work = memory && !work.empty() && q.index != 205;
  const bool in_kept = memory && work.empty() && road == Road::space_domain && extended_floats <= TransformState::kKeptWorkFloats;
  ScratchGrid extended(run, extension::kExtendedGridName,
                       in_work ? work.first(extended_floats) : in_kept ? state.kept_work.at_least(extended_floats) : std::span<float>());
  if (!extended.ok()) return fail(kOutputFailure);
  extension::WorkGrid& grid = extended.grid();
  run.grid = &grid;
  OutputArray output_array;
  const bool single_output = road == Road::wavenumber || road == Road::hole_filling ||
                             (road == Road::space_domain && q.index != 114 && q.index != 205);
  if (memory && q.threads > 1 && single_output)
    output_array.start(memory->output.values, static_cast<std::size_t>(q.nx) * static_cast<std::size_t>(q.ny));
  extension::ExtensionRequest e;
  e.nx = q.nx;
  e.ny = q.ny;
  e.dx = q.dx;
  e.dy = q.dy;
  e.ifft = q.ifft;
  e.extn = q.index == 108 ? 8 : n;
  e.padx = static_cast<std::int32_t>(sizes.padx);
  e.pady = static_cast<std::int32_t>(sizes.pady);
  e.nxe = static_cast<std::int32_t>(sizes.nxe);
  e.nye = static_cast<std::int32_t>(sizes.nye);
  e.hflag = run.hflag;
  e.threads = q.threads;
  if (q.index == 108) e.ifft = 0;  // the spectral slope works on the untapered grid
  run.extension = road == Road::hole_filling ? extension::FILGRD(*input, e, grid, &log)
                                             : extension::EXTGRD(*input, e, grid, &log);
  if (run.extension.status < 0) return fail(input_status(run.extension.status));
  // The extension and the in-place roads write the extended grid row by row: one failed write there
  // (a full disk) is a failure of the job, not a grid of stale values.
  if (!grid.flush()) return fail(input_status(kOutputFailure));

  status = input_status(run_road(road, run));
  res.power_file_failed = run.power_file_failed;
  if (status < 0 || run.output_written) return fail(status);
  if (!grid.flush()) return fail(input_status(kOutputFailure));

  Range range;
  output_array.wait();
  const bool written = memory ? TRSOUT(memory->output, *input, q.index, run.hflag, q.itrend, run.geometry(),
                                       grid, run.extension.plane, range, &log, q.threads)
                              : TRSOUT(q.outfile, *input, q.index, run.hflag, q.itrend, run.geometry(),
                                       grid, run.extension.plane, range, &log);
  if (!written) return fail(input_status(kOutputFailure));
  res.zmin = range.zmin;
  res.zmax = range.zmax;
  res.range_set = true;
  return res;
}

}  // namespace

ScratchGrid::ScratchGrid(const TrsRun& run, const char* name, std::span<float> memory) {
  const std::int64_t nxe = run.sizes.nxe, nye = run.sizes.nye;
  if (run.memory == nullptr) {
    file_.emplace(run.named(name));
    if (file_->ok()) grid_.emplace(file_->file(), nxe, nye);
    return;
  }
  io::remove_file(run.named(name));
  const auto values = static_cast<std::size_t>(nxe * nye);
  if (memory.size() < values) {
    own_ = large_array(values);
    memory = {own_.get(), values};
  }
  grid_.emplace(memory, nxe, nye);
}

Road road_of(std::int32_t index, std::int32_t ifft) {
  if (index == 107) return Road::euler;
  if (index == 108) return Road::spectral_slope;
  if (index == 112) return Road::hole_filling;
  if (ifft == 0) return Road::space_domain;
  if (index == 114) return Road::several_levels;
  if (index == 205) return Road::derived_grids;
  return Road::wavenumber;
}

ProcessingSizes processing_sizes(std::int32_t index, std::int32_t nwin, std::int32_t ifft, std::int32_t nx,
                                 std::int32_t ny) {
  ProcessingSizes s;
  const std::int64_t n = nwin;
  if (nx < 1 || ny < 1 || n < 0 || n > kMaxSide) return s;
  if (ifft != 0 && index != 112 && index != 108) {
    s.nxe = power_of_two_at_least(nx + 2 * n);
    s.nye = power_of_two_at_least(ny + 2 * n);
    s.padx = (s.nxe - nx) / 2;
    s.pady = (s.nye - ny) / 2;
  } else if (index == 108 || index == 112) {
    s.nxe = nx;
    s.nye = ny;
  } else {
    s.padx = s.pady = 4 * ((n - 1) / 2);
    s.nxe = nx + 2 * s.padx;
    s.nye = ny + 2 * s.pady;
  }
  return s;
}

std::int64_t work_floats(std::int32_t index, std::int32_t nwin, std::int32_t ifft, std::int32_t nx, std::int32_t ny) {
  if (ifft <= 0) return 0;
  const Road road = road_of(index, ifft);
  if (road != Road::wavenumber && road != Road::several_levels && road != Road::derived_grids) return 0;
  const ProcessingSizes s = processing_sizes(index, nwin, ifft, nx, ny);
  if (s.nxe > kMaxSide || s.nye > kMaxSide || s.nxe * s.nye > kMaxValues) return 0;
  return 2 * s.nxe * s.nye;
}

namespace {

TrsResult guarded(TransformState& state, TrsRequest& request, std::span<float> work, MemoryTarget* memory) {
  try {
    return run_request(state, request, work, memory);
  } catch (const std::bad_alloc&) {
    TrsResult res;
    res.status = kAllocationFailure;
    return res;
  }
}

}  // namespace

TrsResult TRS(TransformState& state, TrsRequest& request, std::span<float> work) {
  return guarded(state, request, work, nullptr);
}

TrsResult TRS(TransformState& state, TrsRequest& request, std::span<float> work, MemoryTarget& memory) {
  return guarded(state, request, work, &memory);
}

}  // namespace devarev::transform
