// Analytic potential fields with their derivatives for the Euler tests. z points down; the observation
// plane is z = 0 and a source lies at depth h below (x0, y0).
#pragma once

#include <cmath>
#include <string>
#include <vector>

namespace devarev::test {

struct FieldSample {
  double t, tx, ty, tz;  // field and its derivatives (tz downward)
};

// Vertical attraction of a point mass (or sphere), gz = K·h/R³: homogeneous of degree -2 (SI 2).
inline FieldSample sphere_field(double x, double y, double x0, double y0, double h, double k) {
  const double dx = x - x0, dy = y - y0, r2 = dx * dx + dy * dy + h * h, r = std::sqrt(r2);
  const double r3 = r2 * r, r5 = r3 * r2;
  return {k * h / r3, -3 * k * h * dx / r5, -3 * k * h * dy / r5, k * (3 * h * h / r5 - 1 / r3)};
}

// Vertical field of a vertically magnetised point dipole, K·(2h² − ρ²)/R⁵: degree -3 (SI 3).
inline FieldSample dipole_field(double x, double y, double x0, double y0, double h, double k) {
  const double dx = x - x0, dy = y - y0, rho2 = dx * dx + dy * dy, u2 = h * h, r2 = rho2 + u2;
  const double r5 = r2 * r2 * std::sqrt(r2), r7 = r5 * r2;
  return {k * (2 * u2 - rho2) / r5, -k * dx * (12 * u2 - 3 * rho2) / r7, -k * dy * (12 * u2 - 3 * rho2) / r7,
          k * h * (6 * u2 - 9 * rho2) / r7};
}

// One solution line of a table: X, Y, Z, FIT as written in their fixed columns.
struct TableLine {
  double x, y, z, fit;
};

inline std::vector<std::string> crlf_lines(const std::vector<unsigned char>& bytes) {
  std::vector<std::string> lines;
  std::string cur;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    cur.push_back(static_cast<char>(bytes[i]));
    if (bytes[i] == '\n') {
      lines.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

inline std::vector<TableLine> solution_lines(const std::vector<std::string>& lines) {
  std::vector<TableLine> out;
  for (std::size_t i = 5; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    out.push_back({std::stod(l.substr(0, 9)), std::stod(l.substr(9, 10)), std::stod(l.substr(19, 14)),
                   std::stod(l.substr(33, 14))});
  }
  return out;
}

}  // namespace devarev::test
