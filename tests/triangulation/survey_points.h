// Point sets at map coordinates for the triangulation tests: the demo's example survey (made by the
// example generator when it is built), lattices and near-collinear sets at UTM magnitudes.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace devarev::test {

struct MapPoints {
  std::vector<double> x, y;  // map coordinates as the survey gives them
  std::vector<float> z;
};

// The example survey (about 25 000 samples in UTM 33N), written by the demo's generator into `csv` in
// the current directory. Empty when the generator is not part of the build.
inline MapPoints example_survey(const std::string& csv = "survey.csv") {
  MapPoints p;
#ifdef DEVAREV_EXAMPLE_SURVEY_PATH
  const std::string command = std::string("'") + DEVAREV_EXAMPLE_SURVEY_PATH + "' " + csv + " survey_sources.csv";
  if (std::system(command.c_str()) != 0) return p;
  std::ifstream in(csv);
  std::string line;
  while (std::getline(in, line)) {
    int id;
    double x, y, tmi, grav;
    if (std::sscanf(line.c_str(), "%d,%lf,%lf,%lf,%lf", &id, &x, &y, &tmi, &grav) != 5) continue;  // headers
    p.x.push_back(x);
    p.y.push_back(y);
    p.z.push_back(static_cast<float>(tmi));
  }
#else
  (void)csv;
#endif
  return p;
}

// Nodes in single precision, either at their map coordinates or relative to (x0, y0) (the frame the
// devarev command hands the gridding jobs: offsets formed in double, then rounded).
struct FloatPoints {
  std::vector<float> x, y, z;
};
inline FloatPoints in_frame(const MapPoints& p, double x0, double y0) {
  FloatPoints f;
  for (std::size_t i = 0; i < p.x.size(); ++i) {
    f.x.push_back(static_cast<float>(p.x[i] - x0));
    f.y.push_back(static_cast<float>(p.y[i] - y0));
    f.z.push_back(p.z[i]);
  }
  return f;
}

// Values of a plane over map coordinates, so that every triangulation of the points interpolates
// the same surface (lattices have many equally valid Delaunay triangulations).
inline float plane_value(double x, double y) {
  return static_cast<float>(0.01 * (x - 500000.0) - 0.02 * (y - 6600000.0) + 50.0);
}

// A shuffled lattice at UTM magnitude (x near 5e5, y near 6.6e6) with a spacing of 20.1 m, as a survey
// file gives it (decimal map coordinates): along the axes, or rotated along (0.6, 0.8) and (-0.8, 0.6).
inline MapPoints utm_lattice(bool rotated, int side, std::uint32_t seed) {
  MapPoints p;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      const double x = rotated ? 500000.0 + 12.06 * i - 16.08 * j : 500000.0 + 20.1 * i;
      const double y = rotated ? 6600000.0 + 16.08 * i + 12.06 * j : 6600000.0 + 20.1 * j;
      p.x.push_back(x);
      p.y.push_back(y);
      p.z.push_back(plane_value(x, y));
    }
  std::mt19937 rng(seed);
  for (std::size_t i = p.x.size(); i > 1; --i) {
    const std::size_t k = rng() % i;
    std::swap(p.x[i - 1], p.x[k]);
    std::swap(p.y[i - 1], p.y[k]);
    std::swap(p.z[i - 1], p.z[k]);
  }
  return p;
}

// Samples every 2.5 m (to 0.1 m) along a few straight sloping lines at UTM magnitude, the lines far
// apart compared with the sample spacing, as flight lines are; in single precision at map coordinates
// (steps of 1/32 m in x, 1/2 m in y) consecutive samples are collinear only within rounding.
inline MapPoints utm_near_collinear(std::uint32_t seed) {
  MapPoints p;
  std::mt19937 rng(seed);
  for (int line = 0; line < 6; ++line) {
    const double y0 = 6600000.0 + 400.0 * line, slope = 0.0371 + 0.002 * line;
    for (int k = 0; k < 400; ++k) {
      const double x = 500000.0 + 2.5 * k + 0.1 * static_cast<double>(rng() % 7);
      p.x.push_back(x);
      p.y.push_back(std::round((y0 + slope * (x - 500000.0)) * 10.0) / 10.0);
      p.z.push_back(plane_value(p.x.back(), p.y.back()));
    }
  }
  return p;
}

}  // namespace devarev::test
