// Point input of the gridding commands: CSV or whitespace-separated text, or the binary point file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

struct Extent {
  double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  std::int64_t count = 0;  // points with a value
};

// What one pass over a point file found.
struct PointScan {
  std::int64_t records = 0;     // points read, with or without a value
  std::int64_t skipped = 0;     // text lines with text in a numeric field or too few columns
  std::int64_t first_skipped = 0;  // line number of the first of them
  Extent extent;                // of the points with a value and finite coordinates
  std::string description;      // which columns were used
  std::string value_name;       // the value column's header name, "" without a header
  std::string defaulted_columns;  // "using x=..., y=..., z=..." when a default chose a column by another
                                  // name than its axis, or by position
};

// Called once per point: coordinates as read (double, so that large map coordinates keep their
// digits) and the value, `null_value` for a missing measurement.
using PointSink = std::function<void(double x, double y, float z)>;

// Reads the points front to back in blocks, holding one line at a time (a line longer than
// kMaxLineBytes is refused). A UTF-8 byte-order mark is skipped; a first line that is not numbers
// names the columns. Lines with text where a number must be, or with too few columns, are skipped,
// counted and, when `report`, reported on stderr; a file with skipped lines and no valid one is
// refused. An empty field, or "nan", in the value column is a missing measurement.
// When `report` and `announce_columns` and a column was chosen by default, says on stderr which
// columns are used.
// Throws JobError naming the file (and line) at fault.
PointScan scan_points(const std::string& path, const PointOptions& options, const PointSink& sink = {},
                      bool report = true, bool announce_columns = true);
inline constexpr std::size_t kMaxLineBytes = 1u << 20;

// Copies standard input into the file `path` (a point file can then be read twice); returns `path`.
std::string spool_standard_input(const std::string& path);

// The points of a (small) file in memory, e.g. Euler solutions.
struct PointSet {
  std::vector<double> x, y;
  std::vector<float> z;
  std::size_t size() const { return x.size(); }
};
PointSet read_points(const std::string& path, const PointOptions& options);

}  // namespace devarev::cli
