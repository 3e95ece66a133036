// Writes a synthetic aeromagnetic and gravity survey for the devarev demo: east-west flight lines
// every 200 m with north-south tie lines every 1000 m, samples every 20 m, over buried spheres
// magnetised by induction in a field of inclination 60° and declination 25°, with a regional trend
// and noise. Coordinates: x east, y north, z down, metres, written as UTM zone 33N eastings and
// northings (EPSG:32633) of an area from (500000, 6650000); the sensor plane is z = 0.
//
// Usage: devarev-example-survey SURVEY.csv SOURCES.csv [TRUTH.xyz]
// TRUTH.xyz, when named, receives the noise-free total field on a 50 m grid (x y value per line).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kWidth = 10000, kHeight = 8000;
constexpr double kEasting = 500000, kNorthing = 6650000;  // map position of the local origin

struct Sphere {
  double x, y, depth, radius, susceptibility, density_contrast;
};

// The bodies of the survey: their centres are what Euler deconvolution should find.
const Sphere kBodies[] = {
    {3000, 3000, 450, 220, 0.06, 300},
    {6500, 5200, 650, 260, 0.05, 250},
    {7600, 1900, 350, 160, 0.08, 350},
};

struct Field {
  double ux, uy, uz;  // unit vector of the main field (x east, y north, z down)
  double intensity;   // nT
};

Field main_field(double inclination_deg, double declination_deg, double intensity) {
  const double i = inclination_deg * kPi / 180, d = declination_deg * kPi / 180;
  return {std::cos(i) * std::sin(d), std::cos(i) * std::cos(d), std::sin(i), intensity};
}

// Total-field anomaly (nT) of a uniformly magnetised sphere (a dipole at its centre) magnetised
// along the main field: ΔT = F̂·B, B = k·V·F/(4π r³)·(3(F̂·r̂)r̂ − F̂).
double total_field(const Sphere& s, const Field& f, double x, double y) {
  const double rx = x - s.x, ry = y - s.y, rz = 0.0 - s.depth;
  const double r = std::sqrt(rx * rx + ry * ry + rz * rz);
  const double volume = 4.0 / 3.0 * kPi * s.radius * s.radius * s.radius;
  const double strength = s.susceptibility * volume * f.intensity / (4 * kPi * r * r * r);
  const double fr = (f.ux * rx + f.uy * ry + f.uz * rz) / r;
  return strength * (3 * fr * fr - 1.0);
}

// Vertical gravity attraction (mGal) of the sphere: g = G·M·depth / r³.
double gravity(const Sphere& s, double x, double y) {
  constexpr double G = 6.674e-11;
  const double rx = x - s.x, ry = y - s.y, rz = s.depth;
  const double r = std::sqrt(rx * rx + ry * ry + rz * rz);
  const double mass = 4.0 / 3.0 * kPi * s.radius * s.radius * s.radius * s.density_contrast;
  return G * mass * rz / (r * r * r) * 1e5;
}

// Deterministic Gaussian noise: a 64-bit linear congruential generator and Box–Muller.
class Noise {
 public:
  double next() {
    double u1 = uniform(), u2 = uniform();
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * kPi * u2);
  }

 private:
  double uniform() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return ((state_ >> 11) + 0.5) / 9007199254740992.0;
  }
  std::uint64_t state_ = 20261222;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s SURVEY.csv SOURCES.csv [TRUTH.xyz]\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  std::FILE* truth = std::fopen(argv[2], "w");
  if (!out || !truth) {
    std::fprintf(stderr, "cannot create %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  const Field field = main_field(60, 25, 50000);
  Noise noise;
  std::fprintf(out, "# synthetic survey, UTM 33N (EPSG:32633): field inclination 60, declination 25, intensity 50000 nT\n");
  std::fprintf(out, "line,x,y,tmi,grav\n");
  auto sample = [&](int line, double x, double y) {
    double t = 0.0015 * x + 0.0008 * y + 15.0;  // regional trend, nT
    double g = 0.0002 * x - 0.0001 * y;         // regional gravity, mGal
    for (const Sphere& s : kBodies) {
      t += total_field(s, field, x, y);
      g += gravity(s, x, y);
    }
    t += 0.3 * noise.next();
    g += 0.002 * noise.next();
    std::fprintf(out, "%d,%.1f,%.1f,%.3f,%.4f\n", line, kEasting + x, kNorthing + y, t, g);
  };
  int line = 1000;
  for (double y = 0; y <= kHeight; y += 200, line += 10)
    for (double x = 0; x <= kWidth; x += 20) sample(line, x, y + 5.0 * std::sin(x / 900.0));  // lines drift a little
  line = 9000;
  for (double x = 0; x <= kWidth; x += 1000, line += 10)
    for (double y = 0; y <= kHeight; y += 20) sample(line, x + 4.0 * std::sin(y / 700.0), y);
  std::fprintf(truth, "x,y,depth\n");
  for (const Sphere& s : kBodies) std::fprintf(truth, "%.1f,%.1f,%.1f\n", kEasting + s.x, kNorthing + s.y, s.depth);
  std::fclose(out);
  std::fclose(truth);
  if (argc == 4) {
    std::FILE* grid = std::fopen(argv[3], "w");
    if (!grid) {
      std::fprintf(stderr, "cannot create %s\n", argv[3]);
      return 1;
    }
    for (double y = kHeight; y >= 0; y -= 50)  // rows from north to south, each from west to east
      for (double x = 0; x <= kWidth; x += 50) {
        double t = 0;
        for (const Sphere& s : kBodies) t += total_field(s, field, x, y);
        std::fprintf(grid, "%.1f %.1f %.4f\n", kEasting + x, kNorthing + y, t);
      }
    std::fclose(grid);
  }
  return 0;
}
