// Point data file reader: records of x, y and NCH float32 channels, read in blocks.
#include <algorithm>

#include "io/io.h"

namespace devarev::io {

// Members initialise in declaration order, which this relies on: reader_ keeps a reference to
// file_, and record_ takes its width from channels_. A negative channel count opens no file, so
// every pass is empty.
PointReader::PointReader(const std::string& path, std::int32_t channels)
    : file_(channels >= 0 ? File::open_read(path) : File()),
      channels_(channels >= 0 ? channels : 0),
      reader_(file_, std::size_t{1} << 16),
      record_(static_cast<std::size_t>(channels_) + 2) {
  file_.seek(0);
}

// The span views record_, so the next call overwrites what it shows; copy a record to keep it.
std::span<const float> PointReader::next() {
  const std::size_t bytes = record_.size() * 4;
  if (!file_.ok() || reader_.read(record_.data(), bytes) != bytes) return {};
  return record_;
}

std::size_t PointReader::next_records(std::vector<float>& block, std::size_t max_records) {
  const std::size_t width = record_.size();
  // The block keeps this full size even when fewer records arrive, so callers must go by the
  // returned count, not block.size().
  block.resize(max_records * width);
  if (!file_.ok() || max_records == 0) return 0;
  // A read falls short only at the end of the file, where a partial record is dropped.
  const std::size_t bytes = reader_.read(block.data(), max_records * width * 4);
  // Whole records only: with one channel a record is 12 bytes, so 30 bytes read count as 2.
  return bytes / (width * 4);
}

std::int64_t PointReader::record_bound() const {
  const std::int64_t length = file_.ok() ? file_.size() : 0;
  return length > 0 ? length / static_cast<std::int64_t>(record_.size() * 4) : 0;
}

void PointReader::rewind() { reader_.seek(0); }

PointSource::PointSource(const PointArrays* memory, const std::string& path, std::int32_t channels) : memory_(memory) {
  // Built in place because the reader inside refers to its own object's file_, a reference that a
  // move would leave pointing at the old object.
  if (!memory_) file_.emplace(path, channels);
}

std::span<const float> PointSource::next() {
  if (file_) return file_->next();
  // The shortest array sets the end, so unequal lengths never read out of bounds.
  const std::size_t n = std::min({memory_->x.size(), memory_->y.size(), memory_->z.size()});
  if (next_ >= n) return {};
  record_[0] = memory_->x[next_];
  record_[1] = memory_->y[next_];
  record_[2] = memory_->z[next_];
  ++next_;
  return record_;
}

std::size_t PointSource::record_width() const { return file_ ? static_cast<std::size_t>(file_->channels()) + 2 : 3; }

std::size_t PointSource::next_records(std::vector<float>& block, std::size_t max_records) {
  if (file_) return file_->next_records(block, max_records);
  const std::size_t n = std::min({memory_->x.size(), memory_->y.size(), memory_->z.size()});
  // The inner min keeps the unsigned subtraction from wrapping. With n = 10, next_ = 8 and
  // max_records = 4, count is 2.
  const std::size_t count = std::min(max_records, n - std::min(n, next_));
  block.resize(3 * count);
  for (std::size_t i = 0; i < count; ++i, ++next_) {
    block[3 * i] = memory_->x[next_];
    block[3 * i + 1] = memory_->y[next_];
    block[3 * i + 2] = memory_->z[next_];
  }
  return count;
}

std::int64_t PointSource::record_bound() const {
  if (file_) return file_->record_bound();
  return static_cast<std::int64_t>(std::min({memory_->x.size(), memory_->y.size(), memory_->z.size()}));
}

void PointSource::rewind() {
  if (file_) file_->rewind();
  next_ = 0;
}

}  // namespace devarev::io
