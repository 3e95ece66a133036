// Point data file reader: records of x, y and NCH float32 channels, read in blocks.
#include <algorithm>

#include "io/io.h"

namespace devarev::io {

PointReader::PointReader(const std::string& path, std::int32_t channels)
    : file_(channels >= 0 ? File::open_read(path) : File()),
      channels_(channels >= 0 ? channels : 0),
      reader_(file_, std::size_t{1} << 16),
      record_(static_cast<std::size_t>(channels_) + 2) {
  file_.seek(0);
}

std::span<const float> PointReader::next() {
  const std::size_t bytes = record_.size() * 4;
  if (!file_.ok() || reader_.read(record_.data(), bytes) != bytes) return {};
  return record_;
}

void PointReader::rewind() { reader_.seek(0); }

PointSource::PointSource(const PointArrays* memory, const std::string& path, std::int32_t channels) : memory_(memory) {
  if (!memory_) file_.emplace(path, channels);
}

std::span<const float> PointSource::next() {
  if (file_) return file_->next();
  const std::size_t n = std::min({memory_->x.size(), memory_->y.size(), memory_->z.size()});
  if (next_ >= n) return {};
  record_[0] = memory_->x[next_];
  record_[1] = memory_->y[next_];
  record_[2] = memory_->z[next_];
  ++next_;
  return record_;
}

void PointSource::rewind() {
  if (file_) file_->rewind();
  next_ = 0;
}

}  // namespace devarev::io
