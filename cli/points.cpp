/*
 * Turns a point file, text or binary, into a stream of (x, y, value) calls to a sink while it
 * gathers the extent and the counts. scan_points picks the route: binary records are taken one by
 * one from the library's reader, while text goes from LineReader to split_fields to parse_number.
 * Both routes fill the same PointScan and hand over each accepted point at once, so memory does
 * not grow with the number of points unless the sink stores them, as read_points does. The text
 * route fixes its columns once, at the first line that is neither blank nor a comment, and uses
 * them for all later lines.
 */
#include "points.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common.h"
#include "io/io.h"

namespace devarev::cli {
namespace {

// Blanks outside the quotes go first, then one pair of quotes; blanks inside the quotes stay. The
// result is a view into the caller's text, not a copy.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// Fields of a line into `fields` (reused from line to line): split at commas, else at semicolons,
// else at runs of blanks.
void split_fields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  char delimiter = 0;
  // One comma anywhere decides for the whole line, so semicolons and blanks then stay inside the
  // fields.
  if (line.find(',') != std::string_view::npos) delimiter = ',';
  else if (line.find(';') != std::string_view::npos) delimiter = ';';
  if (delimiter) {
    std::size_t start = 0;
    while (true) {
      std::size_t end = line.find(delimiter, start);
      // Empty fields are kept, so "5,6," gives three fields with the last one empty. That is how a
      // missing value keeps its column and the later columns keep their index.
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
      // Blanks at either end or in runs give no empty field here, so a missing value in
      // blank-separated text has to be written as "nan".
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j;
    }
  }
}

// Lines of a text file, read in blocks into one buffer of kMaxLineBytes: memory stays the same
// whatever the file's size, and a file without newlines is refused after its first megabyte.
class LineReader {
 public:
  explicit LineReader(const std::string& path) : path_(path), file_(io::File::open_read(path)), buffer_(kMaxLineBytes) {}
  bool ok() const { return file_.ok(); }
  std::int64_t line_number() const { return line_number_; }
  // The next line without its newline; false at the end of the file.
  bool next(std::string_view& line) {
    // The returned view points into buffer_ and holds only until the next call, which may move or
    // overwrite those bytes.
    while (true) {
      const char* begin = buffer_.data() + begin_;
      // The search resumes after the bytes already seen without a newline, so a long line that
      // takes several reads is not scanned from its start each time.
      const void* newline = std::memchr(begin + scanned_, '\n', end_ - begin_ - scanned_);
      if (newline) {
        const char* nl = static_cast<const char*>(newline);
        line = std::string_view(begin, static_cast<std::size_t>(nl - begin));
        begin_ += line.size() + 1;
        scanned_ = 0;
        ++line_number_;
        return true;
      }
      scanned_ = end_ - begin_;
      if (at_end_) {
        // A last line without a newline is still returned once; a file that ends in a newline
        // gives no extra empty line.
        if (begin_ == end_) return false;
        line = std::string_view(begin, end_ - begin_);
        begin_ = end_;
        scanned_ = 0;
        ++line_number_;
        return true;
      }
      if (begin_ > 0) {  // keep the partial line, make room behind it
        std::memmove(buffer_.data(), begin, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      }
      // After the shift a full buffer means that one line fills all of it. The check also keeps
      // the read below from asking for zero bytes, whose result of 0 would pass for the end of the
      // file.
      if (end_ == buffer_.size())
        throw JobError(path_ + ": line " + std::to_string(line_number_ + 1) + " is longer than " +
                       std::to_string(kMaxLineBytes >> 20) + " MiB; this is not a point file of text lines");
      const std::size_t got = file_.read(buffer_.data() + end_, buffer_.size() - end_);
      if (got == 0) at_end_ = true;
      end_ += got;
    }
  }

 private:
  std::string path_;
  io::File file_;
  std::vector<char> buffer_;
  // The unread bytes are [begin_, end_) of buffer_, and the first scanned_ of them are known to
  // hold no newline. scanned_ must return to 0 whenever begin_ moves past a line.
  std::size_t begin_ = 0, end_ = 0, scanned_ = 0;
  bool at_end_ = false;
  std::int64_t line_number_ = 0;
};

void add_to_extent(Extent& e, double x, double y, float z, float null_value) {
  // The comparison with null_value is exact, so the value must arrive as the same float, not a
  // recomputed one.
  if (z == null_value || !std::isfinite(x) || !std::isfinite(y)) return;
  // The first point sets all four bounds; otherwise the initial zeros would count as a corner of
  // the extent.
  if (e.count == 0) {
    e.xmin = e.xmax = x;
    e.ymin = e.ymax = y;
  }
  e.xmin = std::min(e.xmin, x);
  e.xmax = std::max(e.xmax, x);
  e.ymin = std::min(e.ymin, y);
  e.ymax = std::max(e.ymax, y);
  ++e.count;
}

// The whole text must be one finite number: "12m", "nan" and "inf" all fail. from_chars does not
// accept a leading plus, so it is removed first. `value` is meaningful only when the result is
// true.
bool parse_number(std::string_view text, double& value) {
  if (text.empty()) return false;
  if (text.front() == '+') text.remove_prefix(1);
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(value);
}

// Blank lines count as comments too. Column names on a line that starts with '#' are therefore
// passed over and do not serve as the header.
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
    // Digits are read as a position even if a header name consists of digits: "3" gives index 2.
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
  // The order of `defaults` is the order of preference, whatever the order in the file: with the
  // header "lon,x", x wins over lon. Only the header side is lowered, so the default names must be
  // in lower case.
  for (const auto& name : defaults)
    for (std::size_t i = 0; i < header.size(); ++i)
      if (to_lower(header[i]) == name) return i;
  return fallback;
}

bool is_binary(const std::string& path, const PointOptions& options) {
  // A stated format wins over the extension; the extension counts only when the format is empty.
  if (options.format == "binary") return true;
  if (options.format == "text") return false;
  if (!options.format.empty()) throw UsageError("--points-format must be text or binary");
  std::string ext = extension_of(path);
  return ext == "pnt" || ext == "bin" || ext == "dat";
}

PointScan scan_binary(const std::string& path, const PointOptions& options, const PointSink& sink) {
  if (options.channels < 1 || options.channels > 256) throw UsageError("--channels must be from 1 to 256");
  if (options.channel < 1 || options.channel > options.channels)
    throw UsageError("--channel must be from 1 to the number of channels (" + std::to_string(options.channels) + ")");
  if (!io::file_exists(path)) throw JobError(path + ": no such file");
  io::PointReader reader(path, options.channels);
  if (!reader.opened()) throw JobError(path + ": cannot open the point file");
  PointScan scan;
  for (auto r = reader.next(); !r.empty(); r = reader.next()) {
    // x and y come before the channels in a record, so channel 1 is r[2]. The range checks above
    // keep this index inside the record.
    const float z = r[1 + options.channel];
    ++scan.records;
    add_to_extent(scan.extent, r[0], r[1], z, options.null_value);
    if (sink) sink(r[0], r[1], z);
  }
  scan.description = "binary records of " + std::to_string(options.channels) + " channel(s), channel " +
                     std::to_string(options.channel);
  return scan;
}

PointScan scan_text(const std::string& path, const PointOptions& options, const PointSink& sink) {
  if (!io::file_exists(path)) throw JobError(path + ": no such file");
  LineReader reader(path);
  if (!reader.ok()) throw JobError(path + ": cannot open the file for reading");
  std::vector<std::string> header;
  std::vector<std::string_view> fields;
  bool header_decided = false;
  std::size_t cx = 0, cy = 1, cz = 2, needed = 3;
  PointScan scan;
  auto decide_columns = [&]() {
    cx = choose_column(options.x, header, {"x", "easting", "east", "lon", "longitude", "long"}, 0, "x", path);
    cy = choose_column(options.y, header, {"y", "northing", "north", "lat", "latitude"}, 1, "y", path);
    cz = choose_column(options.z, header, {"z", "value", "tmi", "mag", "grav", "gravity"}, 2, "z", path);
    // This can also happen through a default: without a header, choosing only x as "2" gives index
    // 1, which is the fallback of y as well.
    if (cx == cy || cx == cz || cy == cz) throw UsageError("x, y and z must be three different columns");
    needed = std::max({cx, cy, cz}) + 1;
    header_decided = true;
  };
  std::string_view line;
  while (reader.next(line)) {
    // Left in place, the mark would make the first field text, and a first line of numbers would
    // be taken for the header.
    if (reader.line_number() == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);  // UTF-8 mark
    if (is_comment(line)) continue;
    split_fields(line, fields);
    if (!header_decided) {
      double probe;
      // Empty and "nan" fields pass as numbers, so a first point with a missing value is not
      // mistaken for a header. One field of other text is enough to make the line a header.
      bool numeric = !fields.empty() && std::all_of(fields.begin(), fields.end(), [&](std::string_view f) {
        return f.empty() || parse_number(f, probe) || to_lower(std::string(f)) == "nan";
      });
      if (!numeric) {
        // The names are copied because the fields are views into a buffer that the next line
        // overwrites.
        for (auto f : fields) header.emplace_back(f);
        decide_columns();
        continue;
      }
      // No `continue` here: this line is already the first point and is read below.
      decide_columns();
    }
    double x, y, z;
    // The field count is tested first, so the indexing here and of fields[cz] below stays in
    // range.
    bool valid = fields.size() >= needed && parse_number(fields[cx], x) && parse_number(fields[cy], y);
    float zv = options.null_value;
    if (valid && parse_number(fields[cz], z)) zv = static_cast<float>(z);
    else if (valid && !fields[cz].empty() && to_lower(std::string(fields[cz])) != "nan") valid = false;
    if (!valid) {
      if (scan.skipped++ == 0) scan.first_skipped = reader.line_number();
      continue;
    }
    ++scan.records;
    add_to_extent(scan.extent, x, y, zv, options.null_value);
    if (sink) sink(x, y, zv);
  }
  auto column_name = [&](std::size_t c) {
    return c < header.size() ? "'" + header[c] + "'" : "column " + std::to_string(c + 1);
  };
  scan.description = "x " + column_name(cx) + ", y " + column_name(cy) + ", z " + column_name(cz);
  if (cz < header.size()) scan.value_name = header[cz];
  // Said when a default chose a column by another name (easting for x) or by its position; a column
  // named as its axis ("x") needs no word.
  auto short_name = [&](std::size_t c) { return c < header.size() ? header[c] : "column " + std::to_string(c + 1); };
  // With the header "Easting,Northing,Z" and no choices, x and y count as guessed and z does not;
  // the message then names all three columns.
  auto guessed = [&](const std::string& choice, std::size_t c, const char* axis) {
    return choice.empty() && (c >= header.size() || to_lower(header[c]) != axis);
  };
  if (guessed(options.x, cx, "x") || guessed(options.y, cy, "y") || guessed(options.z, cz, "z"))
    scan.defaulted_columns = "using x=" + short_name(cx) + ", y=" + short_name(cy) + ", z=" + short_name(cz);
  return scan;
}

}  // namespace

PointScan scan_points(const std::string& path, const PointOptions& options, const PointSink& sink, bool report,
                      bool announce_columns) {
  PointScan scan = is_binary(path, options) ? scan_binary(path, options, sink) : scan_text(path, options, sink);
  if (scan.skipped > 0) {
    const std::string what = std::to_string(scan.skipped) + (scan.skipped == 1 ? " line" : " lines") +
                             " skipped (text in a numeric field or too few columns; the first is line " +
                             std::to_string(scan.first_skipped) + ")";
    // Thrown even when `report` is false. A file with no point lines at all has skipped == 0, so
    // it does not come here and returns with zero records.
    if (scan.records == 0) throw JobError(path + ": no valid point line; " + what);
    if (report) std::fprintf(stderr, "devarev: %s: %s\n", path.c_str(), what.c_str());
  }
  if (report && announce_columns && !scan.defaulted_columns.empty()) std::fprintf(stderr, "devarev: %s\n", scan.defaulted_columns.c_str());
  return scan;
}

std::string spool_standard_input(const std::string& path) {
  io::File file = io::File::create(path);
  if (!file.ok()) throw JobError(path + ": cannot create the copy of standard input", -998);
  std::vector<char> buffer(1 << 16);
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), stdin)) > 0;)
    if (!file.write(buffer.data(), n)) throw JobError(path + ": cannot write the copy of standard input", -998);
  // fread returns 0 both at the end of input and on an error, so only this test tells a complete
  // copy from a broken one.
  if (std::ferror(stdin)) throw JobError("standard input: read error");
  return path;
}

// The three vectors grow together, so one index addresses one point, in file order. Missing
// measurements are kept as null_value, which callers must test for. Skipped lines are reported,
// the choice of columns is not.
PointSet read_points(const std::string& path, const PointOptions& options) {
  PointSet set;
  scan_points(path, options, [&](double x, double y, float z) {
    set.x.push_back(x);
    set.y.push_back(y);
    set.z.push_back(z);
  }, true, false);
  return set;
}

}  // namespace devarev::cli
