// Point data file reader: records of x, y and NCH float32 channels, read in blocks.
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

}  // namespace devarev::io
