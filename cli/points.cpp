#include "points.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "common.h"
#include "io/io.h"

namespace devarev::cli {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  char delimiter = 0;
  if (line.find(',') != std::string_view::npos) delimiter = ',';
  else if (line.find(';') != std::string_view::npos) delimiter = ';';
  if (delimiter) {
    std::size_t start = 0;
    while (true) {
      std::size_t end = line.find(delimiter, start);
      fields.push_back(trim(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  } else {
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      std::size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j;
    }
  }
  return fields;
}

bool parse_number(std::string_view text, double& value) {
  if (text.empty()) return false;
  if (text.front() == '+') text.remove_prefix(1);
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(value);
}

bool is_comment(std::string_view line) {
  line = trim(line);
  return line.empty() || line[0] == '#' || line[0] == '%' || line[0] == '!' || line[0] == '>' ||
         line.substr(0, 2) == "//";
}

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Index (0-based) of the column chosen by `choice`, or by the first matching default name.
std::size_t choose_column(const std::string& choice, const std::vector<std::string>& header,
                          const std::vector<std::string>& defaults, std::size_t fallback, const std::string& what,
                          const std::string& path) {
  if (!choice.empty()) {
    if (all_digits(choice)) {
      long n = std::strtol(choice.c_str(), nullptr, 10);
      if (n < 1) throw UsageError("--" + what + ": column numbers count from 1");
      return static_cast<std::size_t>(n - 1);
    }
    for (std::size_t i = 0; i < header.size(); ++i)
      if (to_lower(header[i]) == to_lower(choice)) return i;
    if (header.empty()) throw JobError(path + ": no header line, so column '" + choice + "' cannot be found; give a column number");
    throw JobError(path + ": no column named '" + choice + "' in the header");
  }
  for (const auto& name : defaults)
    for (std::size_t i = 0; i < header.size(); ++i)
      if (to_lower(header[i]) == name) return i;
  return fallback;
}

bool is_binary(const std::string& path, const PointOptions& options) {
  if (options.format == "binary") return true;
  if (options.format == "text") return false;
  if (!options.format.empty()) throw UsageError("--points-format must be text or binary");
  std::string ext = extension_of(path);
  return ext == "pnt" || ext == "bin" || ext == "dat";
}

PointSet read_binary(const std::string& path, const PointOptions& options) {
  if (options.channels < 1 || options.channels > 256) throw UsageError("--channels must be from 1 to 256");
  if (options.channel < 1 || options.channel > options.channels)
    throw UsageError("--channel must be from 1 to the number of channels (" + std::to_string(options.channels) + ")");
  if (!io::file_exists(path)) throw JobError(path + ": no such file");
  io::PointReader reader(path, options.channels);
  if (!reader.opened()) throw JobError(path + ": cannot open the point file");
  PointSet set;
  for (auto r = reader.next(); !r.empty(); r = reader.next()) {
    set.x.push_back(r[0]);
    set.y.push_back(r[1]);
    set.z.push_back(r[1 + options.channel]);
  }
  set.description = "binary records of " + std::to_string(options.channels) + " channel(s), channel " +
                    std::to_string(options.channel);
  return set;
}

}  // namespace

PointSet read_points(const std::string& path, const PointOptions& options) {
  if (is_binary(path, options)) return read_binary(path, options);
  if (!io::file_exists(path)) throw JobError(path + ": no such file");
  const std::string text = read_text_file(path);
  std::string_view rest(text);
  std::vector<std::string> header;
  bool header_decided = false;
  std::size_t cx = 0, cy = 1, cz = 2;
  PointSet set;
  std::int64_t line_number = 0;
  auto decide_columns = [&]() {
    cx = choose_column(options.x, header, {"x", "easting", "east", "lon", "longitude", "long"}, 0, "x", path);
    cy = choose_column(options.y, header, {"y", "northing", "north", "lat", "latitude"}, 1, "y", path);
    cz = choose_column(options.z, header, {"z", "value", "tmi", "mag", "grav", "gravity"}, 2, "z", path);
    if (cx == cy || cx == cz || cy == cz) throw UsageError("x, y and z must be three different columns");
    header_decided = true;
  };
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    ++line_number;
    if (is_comment(line)) continue;
    auto fields = split_fields(line);
    if (!header_decided) {
      double probe;
      bool numeric = !fields.empty() && std::all_of(fields.begin(), fields.end(), [&](std::string_view f) {
        return f.empty() || parse_number(f, probe) || to_lower(std::string(f)) == "nan";
      });
      if (!numeric) {
        for (auto f : fields) header.emplace_back(f);
        decide_columns();
        continue;
      }
      decide_columns();
    }
    double x, y, z;
    if (fields.size() <= std::max(cx, cy) || !parse_number(fields[cx], x) || !parse_number(fields[cy], y)) {
      ++set.skipped;
      continue;
    }
    float zv = options.null_value;
    if (cz < fields.size() && parse_number(fields[cz], z)) zv = static_cast<float>(z);
    set.x.push_back(x);
    set.y.push_back(y);
    set.z.push_back(zv);
  }
  auto column_name = [&](std::size_t c) {
    return c < header.size() ? "'" + header[c] + "'" : "column " + std::to_string(c + 1);
  };
  set.description = "x " + column_name(cx) + ", y " + column_name(cy) + ", z " + column_name(cz);
  return set;
}

void write_point_file(const std::string& path, const PointSet& points, double x_offset, double y_offset) {
  io::File file = io::File::create(path);
  if (!file.ok()) throw JobError(path + ": cannot create the point file", -998);
  std::vector<float> buffer;
  buffer.reserve(3 * 16384);
  for (std::size_t k = 0; k < points.size(); ++k) {
    buffer.push_back(static_cast<float>(points.x[k] - x_offset));
    buffer.push_back(static_cast<float>(points.y[k] - y_offset));
    buffer.push_back(points.z[k]);
    if (buffer.size() >= 3 * 16384 || k + 1 == points.size()) {
      if (!file.write(buffer.data(), buffer.size() * sizeof(float))) throw JobError(path + ": cannot write the point file", -998);
      buffer.clear();
    }
  }
}

Extent point_extent(const PointSet& points, float null_value) {
  Extent e;
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (points.z[k] == null_value || !std::isfinite(points.x[k]) || !std::isfinite(points.y[k])) continue;
    if (e.count == 0) {
      e.xmin = e.xmax = points.x[k];
      e.ymin = e.ymax = points.y[k];
    }
    e.xmin = std::min(e.xmin, points.x[k]);
    e.xmax = std::max(e.xmax, points.x[k]);
    e.ymin = std::min(e.ymin, points.y[k]);
    e.ymax = std::max(e.ymax, points.y[k]);
    ++e.count;
  }
  return e;
}

}  // namespace devarev::cli
