// Point input of the gridding commands: CSV or whitespace-separated text, or the binary point file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devarev::cli {

struct PointOptions {
  std::string x, y, z;     // column names (from the header line) or 1-based column numbers; "" for defaults
  std::string format;      // "text", "binary" or "" (by extension: .pnt, .bin, .dat are binary)
  std::int32_t channels = 1;  // binary: channels per record
  std::int32_t channel = 1;   // binary: channel to grid
  float null_value = -1.0e32f;  // value that marks a missing measurement
};

struct PointSet {
  std::vector<double> x, y;    // as read (double, so that large map coordinates keep their digits)
  std::vector<float> z;        // the null value for a missing measurement
  std::int64_t skipped = 0;    // text lines whose coordinates could not be read
  std::string description;     // which columns were used
  std::size_t size() const { return x.size(); }
};

// Reads the points; throws JobError naming the file and line at fault.
PointSet read_points(const std::string& path, const PointOptions& options);
// Writes (x - x_offset, y - y_offset, z) as a binary point file of one channel.
void write_point_file(const std::string& path, const PointSet& points, double x_offset = 0, double y_offset = 0);

struct Extent {
  double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  std::int64_t count = 0;  // points with a value
};
Extent point_extent(const PointSet& points, float null_value);

}  // namespace devarev::cli
