// run_in_memory: a TRS job over an io::Grid, its log and scratch files in the job's folder and no
// input, output or table file at all.
#include "transform/in_memory.h"
#include "transform/internal.h"

namespace devarev::transform {

MemoryResult run_in_memory(MemoryJob& job) {
  MemoryResult res;
  const io::Grid* in = job.input;
  if (!job.state || !in || in->header.nx < 1 || in->header.ny < 1 || in->header.nx != job.request.nx ||
      in->header.ny != job.request.ny ||
      in->values.size() != static_cast<std::size_t>(in->header.nx) * static_cast<std::size_t>(in->header.ny)) {
    res.status = kInvalidArgument;
    return res;
  }
  TrsRequest& q = job.request;
  const std::string infile = std::move(q.infile), outfile = std::move(q.outfile), folder = std::move(q.folder);
  q.infile.clear();
  q.outfile.clear();
  q.folder = job.folder;
  std::function<void(const EulerRow&)> euler_rows = std::move(q.euler_rows);
  q.euler_rows = job.euler_rows;
  MemoryTarget memory;
  memory.input = in;
  const TrsResult r = TRS(*job.state, q, {}, memory);
  // The request as it was given, but for what the job hands back (index 108: NWIN = (n-1)/2).
  q.infile = infile;
  q.outfile = outfile;
  q.folder = folder;
  q.euler_rows = std::move(euler_rows);

  res.status = r.status;
  res.power_file_failed = r.power_file_failed;
  if (r.range_set) {
    res.zmin = r.zmin;
    res.zmax = r.zmax;
  }
  if (r.status < 0) return res;
  if (r.range_set) res.output = std::move(memory.output);
  if (q.index == 114 || q.index == 205) res.extra = std::move(memory.stack);
  return res;
}

}  // namespace devarev::transform
