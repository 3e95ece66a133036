// Tier assembly: the blocks' own parts become full rows of "~mincgr.tmp" (values) and of
// "~mincms.tmp" (data-coverage flags), and the record layouts of those files.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "minc/job.h"

namespace devarev::minc {

namespace {

std::int64_t mask_offset(const Job& job, std::int32_t k) {
  return static_cast<std::int64_t>(k) * job.plan.mask_record_words() * 4;
}

}  // namespace

bool ROWDA_write(const Job& job, io::File& mask, std::int32_t k, std::span<const std::int32_t> row) {
  std::vector<std::int32_t> record(row.size() + 1, 0);  // a leading word 0, then the row
  std::copy(row.begin(), row.end(), record.begin() + 1);
  return mask.write_at(mask_offset(job, k), record.data(), record.size() * 4);
}

bool ROWMSK(const Job& job, io::File& mask, std::int32_t k, std::span<std::int32_t> row) {
  std::vector<std::int32_t> record(row.size() + 1);
  const std::size_t bytes = record.size() * 4;
  if (mask.read_at(mask_offset(job, k), record.data(), bytes) != bytes) return false;
  std::copy(record.begin() + 1, record.end(), row.begin());
  return true;
}

bool PADROW(const Job& job, int count, std::int32_t* counter, io::File& mask) {
  const std::vector<std::int32_t> zeros(static_cast<std::size_t>(job.plan.mw()), 0);
  for (int k = 0; k < count; ++k) {
    *counter += 1;
    if (!ROWDA_write(job, mask, *counter, zeros)) return false;
  }
  return true;
}

namespace {

// Assembles one tier in grid mode (T = float, values) or mask mode (T = int32, data flags).
template <typename T>
std::int32_t assemble(Job& job, int tier, bool mask_mode, io::File& blocks, io::File& grid, io::File* mask,
                      std::int32_t* rows_written) {
  const Plan& pl = job.plan;
  const std::int32_t width = mask_mode ? pl.mw() : pl.nxw;
  const std::int32_t first_row = tier == 1 ? 3 : 1;  // the two padding rows of the first tier are skipped
  std::int32_t rt;
  if (pl.nt == 1)
    rt = pl.nyw;
  else if (tier == 1)
    rt = pl.sy - 2;
  else if (tier < pl.nt)
    rt = pl.sy;
  else
    rt = pl.nyw - (pl.nt - 1) * pl.sy + 2;
  const std::int32_t chr = mask_mode ? pl.mask_chunk_rows : pl.chunk_rows;
  if (chr < 1) return kRowTooWide;
  if (rt < 1) return kOk;
  // Chunk rows: RC = min(RT/n + 1, CHR) so that a chunk never exceeds the buffer.
  const std::int32_t chunks = (rt + chr - 1) / chr;
  const std::int32_t rc = rt <= chr ? rt : std::min(rt / chunks + 1, chr);
  const std::int32_t limit = mask_mode ? pl.h + pl.nyw : pl.nyw;
  const T blank = mask_mode ? T(0) : static_cast<T>(job.empty);

  // The assembly buffer: CHR rows, the room the block leaves in the main work array.
  std::vector<T> buffer(static_cast<std::size_t>(rc) * width);
  std::vector<T> block_rows;
  for (std::int32_t done = 0; done < rt; done += rc) {
    const std::int32_t rows = std::min(rc, rt - done);
    std::fill_n(buffer.begin(), static_cast<std::size_t>(rows) * width, blank);
    std::int32_t position = mask_mode ? pl.h : 0;
    const std::int32_t row_end = mask_mode ? pl.h + pl.nxw : pl.nxw;
    for (std::int32_t s = 1; s <= pl.ns && position < row_end; ++s) {
      const std::int32_t c0 = s == 1 ? 3 : 1;
      std::int32_t c1 = s < pl.ns ? pl.sx : (pl.ns == 1 ? pl.nxw + 2 : pl.nxw - (pl.ns - 1) * pl.sx + 2);
      c1 = std::min({c1, c0 + (row_end - position) - 1, pl.bc});  // never beyond the row or the block
      const std::int32_t record = mask_mode ? pl.ns + s : s;
      const std::int64_t offset =
          ((record - 1) * pl.block_nodes() + static_cast<std::int64_t>(first_row + done - 1) * pl.bc) * 4;
      const std::size_t bytes = static_cast<std::size_t>(rows) * pl.bc * 4;
      block_rows.resize(static_cast<std::size_t>(rows) * pl.bc);
      if (blocks.read_at(offset, block_rows.data(), bytes) != bytes) return kFileFailure;
      const std::int32_t n = c1 - c0 + 1;
      for (std::int32_t r = 0; r < rows; ++r) {
        const T* src = block_rows.data() + static_cast<std::ptrdiff_t>(r) * pl.bc;
        T* dst = buffer.data() + static_cast<std::ptrdiff_t>(r) * width + position;
        if (!mask_mode) {
          std::copy_n(src + (c0 - 1), n, dst);
          continue;
        }
        for (std::int32_t c = 0; c < n; ++c)
          if (src[c0 - 1 + c] != 0) dst[c] = 1;
        // The seam column keeps a flag from either side.
        if (s < pl.ns && c1 < pl.bc && position + n < width && src[c1] != 0) dst[n] = 1;
      }
      position += n;
    }
    for (std::int32_t r = 0; r < rows && *rows_written < limit; ++r) {
      T* row = buffer.data() + static_cast<std::ptrdiff_t>(r) * width;
      if constexpr (std::is_same_v<T, std::int32_t>) {
        std::fill_n(row, pl.h, 0);
        std::fill_n(row + width - pl.h, pl.h, 0);
        *rows_written += 1;
        if (!ROWDA_write(job, *mask, *rows_written, std::span<const std::int32_t>(row, width))) return kFileFailure;
      } else {
        if (!grid.write_at(static_cast<std::int64_t>(*rows_written) * width * 4, row, static_cast<std::size_t>(width) * 4))
          return kFileFailure;
        *rows_written += 1;
      }
    }
  }
  return kOk;
}

}  // namespace

std::int32_t ASSEMB(Job& job, int tier, bool mask_mode, io::File& blocks, io::File& grid, io::File* mask,
                    std::int32_t* rows_written) {
  return mask_mode ? assemble<std::int32_t>(job, tier, true, blocks, grid, mask, rows_written)
                   : assemble<float>(job, tier, false, blocks, grid, mask, rows_written);
}

}  // namespace devarev::minc
