// Named colour maps of the plot command, each defined by a few control colours in OKLab lightness,
// chroma and hue and interpolated between them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace devarev::cli {

using Rgb = std::array<std::uint8_t, 3>;

class ColourMap {
 public:
  // A map by name ("sequential", "diverging", "rainbow", "grey"); a "-r" suffix reverses it. Throws
  // UsageError naming `option` for an unknown name.
  static ColourMap named(const std::string& name, const std::string& option = "--cmap");
  // Colour of t in [0, 1] (clamped).
  Rgb at(double t) const;
  // Centred on zero: the plot puts the value 0 at t = 0.5.
  bool diverging() const { return diverging_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  bool diverging_ = false;
  std::vector<Rgb> table_;  // 1024 colours from t = 0 to 1
};

// The names with one line each, for --help.
std::string colour_map_help();

}  // namespace devarev::cli
