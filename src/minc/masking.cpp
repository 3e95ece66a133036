// Search-radius masking of the work grid: isolated data removed (RADREM), nodes near data covered
// (RADMSK), coverage trimmed to a smoothed outline of the data (MSKTRM), then the grid blanked where
// the mask is 0 (TEMPLAT). The mask rows live on "~mincms.tmp" (0 none, 1 data, 2 covered).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "minc/job.h"
#include "minc/outline.h"

namespace devarev::minc {

namespace {

// Reads the mask size from the header record and checks it against the plan.
bool mask_header(const Job& job, io::File& mask, std::int32_t* mw, std::int32_t* mh) {
  std::int32_t words[2];
  if (mask.read_at(0, words, sizeof words) != sizeof words) return false;
  *mw = words[0];
  *mh = words[1];
  return *mw == job.plan.mw() && *mh == job.plan.mh();
}

// Sweeps rows H+1..MH-H with a ring of the 2H+1 rows around each and their column sums; the window
// sum at a node counts the original mask values of the step in its (2H+1)² window.
std::int32_t window_sweep(Job& job, io::File& mask, bool remove, std::int32_t mincnt) {
  std::int32_t mw = 0, mh = 0;
  if (!mask_header(job, mask, &mw, &mh)) return kFileFailure;
  const std::int32_t h = job.plan.h;
  const std::int32_t w = 2 * h + 1;
  if (h < 1) return kMaskHalfWidth;
  if (mw > kWorkCapacity / (w + 2)) return kMaskRowTooWide;  // ring, column sums and one row
  mincnt = std::clamp(mincnt, 1, w * w);
  std::vector<std::int32_t> ring(static_cast<std::size_t>(w) * mw), sums(mw, 0), row(mw);
  auto slot = [&](std::int32_t j) { return ring.data() + static_cast<std::ptrdiff_t>((j - 1) % w) * mw; };
  auto load = [&](std::int32_t j) {
    std::span<std::int32_t> r(slot(j), mw);
    if (!ROWMSK(job, mask, j, r)) return false;
    for (std::int32_t i = 0; i < mw; ++i) sums[i] += r[i];
    return true;
  };
  for (std::int32_t j = 1; j < w; ++j)
    if (!load(j)) return kFileFailure;
  for (std::int32_t j = h + 1; j <= mh - h; ++j) {
    if (!load(j + h)) return kFileFailure;
    const std::int32_t* original = slot(j);
    std::copy_n(original, mw, row.begin());
    bool changed = false;
    std::int64_t s = 0;
    for (std::int32_t i = 0; i < w - 1; ++i) s += sums[i];
    for (std::int32_t i = h; i < mw - h; ++i) {  // 0-based node i is node i+1
      s += sums[i + h];
      if (remove) {
        if (original[i] != 0 && s <= 1) {
          row[i] = 0;
          changed = true;
        }
      } else if (original[i] == 0 && s >= mincnt) {
        row[i] = 2;
        changed = true;
      }
      s -= sums[i - h];
    }
    if ((remove || changed) && !ROWDA_write(job, mask, j, row)) return kFileFailure;
    const std::int32_t* leaving = slot(j - h);
    for (std::int32_t i = 0; i < mw; ++i) sums[i] -= leaving[i];
  }
  return kOk;
}

std::int32_t RADREM(Job& job, io::File& mask) { return window_sweep(job, mask, true, 1); }
std::int32_t RADMSK(Job& job, io::File& mask, std::int32_t mincnt) { return window_sweep(job, mask, false, mincnt); }

std::int32_t MSKTRM(Job& job, io::File& mask) {
  const std::int32_t h = job.plan.h, mw = job.plan.mw(), mh = job.plan.mh();
  OutlineFrame frame{h, mw, mh};
  Extents ext = make_extents(frame);
  std::vector<std::int32_t> row(mw);
  for (std::int32_t j = frame.row_lo(); j <= frame.row_hi(); ++j) {
    if (!ROWMSK(job, mask, j, row)) return kFileFailure;
    for (std::int32_t i = frame.col_lo(); i <= frame.col_hi(); ++i)
      if (row[i - 1] == 1) add_data_node(frame, ext, i, j);
  }
  trim_outline(frame, ext);
  for (std::int32_t j = frame.row_lo(); j <= frame.row_hi(); ++j) {
    if (!ROWMSK(job, mask, j, row)) return kFileFailure;
    bool changed = false;
    for (std::int32_t i = frame.col_lo(); i <= frame.col_hi(); ++i) {
      const bool inside = ext.row_first[j] <= i && i <= ext.row_last[j] && ext.col_first[i] <= j && j <= ext.col_last[i];
      if (!inside && row[i - 1] != 0) {
        row[i - 1] = 0;
        changed = true;
      }
    }
    if (changed && !ROWDA_write(job, mask, j, row)) return kFileFailure;
  }
  return kOk;
}

std::int32_t TEMPLAT(Job& job, io::File& mask, io::File& grid, io::File& masked) {
  const Plan& pl = job.plan;
  if (pl.mw() < pl.nxw + pl.h || pl.mh() < pl.nyw + pl.h) return kOk;  // the grid does not fit the mask
  std::vector<std::int32_t> flags(pl.mw());
  std::vector<float> values(pl.nxw);
  const std::size_t bytes = values.size() * 4;
  for (std::int32_t j = 1; j <= pl.nyw; ++j) {
    const std::int64_t offset = static_cast<std::int64_t>(j - 1) * pl.nxw * 4;
    if (!ROWMSK(job, mask, pl.h + j, flags) || grid.read_at(offset, values.data(), bytes) != bytes)
      return kFileFailure;
    for (std::int32_t i = 0; i < pl.nxw; ++i)
      if (flags[pl.h + i] == 0) values[i] = job.empty;
    if (!masked.write_at(offset, values.data(), bytes)) return kFileFailure;
  }
  return kOk;
}

}  // namespace

std::int32_t mask_work_grid(Job& job, io::File& mask, io::File& grid, io::File& masked) {
  std::int32_t status = RADREM(job, mask);
  if (status == kOk) status = RADMSK(job, mask, 1);
  if (status == kOk) status = MSKTRM(job, mask);
  if (status == kOk) status = TEMPLAT(job, mask, grid, masked);
  return status;
}

}  // namespace devarev::minc
