// Plain helpers that need no library beyond the standard one: compiled into the command and
// into the formats module alike.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "common.h"
#include "grid_store.h"

namespace devarev::cli {

std::string to_lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string extension_of(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return to_lower(ext);
}

namespace {
// Shortest text that reads back as the same value: plain decimals for ordinary magnitudes (map
// coordinates such as 500000 read better than 5e+05), exponent form for very small or large ones.
template <typename T>
std::string shortest_text(T value) {
  char buffer[128];
  const T magnitude = value < 0 ? -value : value;
  const bool plain = value == 0 || (magnitude >= T(1e-4) && magnitude < T(1e15));
  auto r = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                 : std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}
}  // namespace

std::string float_text(float value) { return shortest_text(value); }
std::string double_text(double value) { return shortest_text(value); }

namespace {
bool is_null(float v) { return !(v > kNullThreshold) || std::isnan(v); }
}  // namespace

GridStats grid_stats(const GridData& grid) {
  GridStats s;
  double sum = 0;
  for (float v : grid.values) {
    if (is_null(v)) {
      ++s.nulls;
      continue;
    }
    if (s.valid == 0) s.zmin = s.zmax = v;
    s.zmin = std::min(s.zmin, v);
    s.zmax = std::max(s.zmax, v);
    sum += v;
    ++s.valid;
  }
  s.mean = s.valid ? sum / static_cast<double>(s.valid) : 0.0;
  double squares = 0;
  for (float v : grid.values)
    if (!is_null(v)) squares += (v - s.mean) * (v - s.mean);
  s.stddev = s.valid ? std::sqrt(squares / static_cast<double>(s.valid)) : 0.0;
  return s;
}

}  // namespace devarev::cli
