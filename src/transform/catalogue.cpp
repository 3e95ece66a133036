// CHECK_FILTER_PARAMETERS: the filter catalogue, FPAR and the catalogue line of "trs.log".
#include <algorithm>
#include <cmath>

#include "transform/internal.h"

namespace devarev::transform {
namespace {

// Row of the catalogue an index takes its settings from: 113 and 116..200 behave as 201 without a
// name, 205 as 204 without a name.
std::int32_t settings_of(std::int32_t index) {
  // The caller tests the range first: an index outside 100..210 would pass through here unchanged.
  if (index == 113 || (index >= 116 && index <= 200)) return 201;
  if (index == 205) return 204;
  return index;
}

// Takes the raw index, not the row from settings_of, so 113, 116..200 and 205 reach the default
// and leave the name columns blank.
const char* name_of(std::int32_t index) {
  switch (index) {
    case 100: return "smoothing filter";
    case 101:
    case 114: return "continuation ";
    case 102: return "vert gradient";
    case 103: return "magnetic layer extraction";
    case 104: return "gravity layer extraction";
    case 105: return "residual     ";
    case 106: return "total gradient";
    case 107: return "Euler deconvolution";
    case 108: return "spectral slope";
    case 109: return "theta map     ";
    case 110: return "magnitude of horizontal gradient";
    case 111: return "vertical integral";
    case 112: return "hole filling filter";
    case 115: return "strike filter";
    case 201: return "reduction to the pole";
    case 202: return "reduction to the equator";
    case 203: return "mag pseudo gravity";
    case 204: return "horizontal grad";
    case 206: return "grad d2dxdz";
    case 207: return "grad d2dydz";
    case 208: return "grad d2dxdy";
    case 209: return "grad izdx";
    case 210: return "grad izdy";
    default: return "";
  }
}

bool in_catalogue(std::int32_t index) { return index >= 100 && index <= 210; }

// The cut to ten characters matches the ten-column spacing of the log line, so a longer number
// cannot run into the next field.
std::string value(float v, int decimals = 4) { return io::real_field(v, 10, decimals).substr(0, 10); }

}  // namespace

// Prints the caller's PAR values, except for the strike filter (115), whose fields come from FPAR;
// that vector must therefore be filled before the call. An unknown index gives an empty string.
std::string catalogue_line(std::int32_t index, std::int32_t nwin, float dx, float dy,
                           const std::array<float, 8>& par, const FilterVector& fpar) {
  if (!in_catalogue(index)) return {};
  // PAR is numbered from 1 here: p(7) reads par[6].
  auto p = [&par](int k) { return par[static_cast<std::size_t>(k - 1)]; };
  io::LogLine line(80);
  line.put(1, name_of(index));
  switch (settings_of(index)) {
    case 101:
    case 114: line.put(20, value(p(7))); break;
    case 102:
    case 111: line.put(20, value(dx)).put(30, value(dy)).put(40, value(p(6), 2)); break;
    case 103:
    case 104: line.put(30, value(p(7))).put(40, value(p(8))); break;
    case 105: line.put(20, value(p(7))).put(30, value(p(6))); break;
    case 108:
      line.put(20, io::int_text(nwin)).put(30, io::int_text(static_cast<std::int32_t>(std::lround(p(6)))));
      break;
    case 115: line.put(30, value(fpar(1))).put(40, value(fpar(2))); break;
    case 201:
    case 202:
    case 203: line.put(30, value(p(2))).put(40, value(p(1))).put(50, value(p(5))).put(60, value(p(4))); break;
    case 204:
    case 206:
    case 207:
    case 208:
    case 209:
    case 210: line.put(20, value(p(7))).put(30, value(p(6))).put(40, value(p(3))); break;
    // 100, 106, 107, 109, 110 and 112 print their name alone.
    default: break;
  }
  return line.bytes();
}

// Returns kUnknownIndex before touching FPAR or the log. A zero order is reported only at the end,
// with FPAR filled and the line written.
std::int32_t CHECK_FILTER_PARAMETERS(std::int32_t index, std::int32_t nwin, float dx, float dy,
                                     const std::array<float, 8>& par, FilterVector& fpar, io::LogFile* log) {
  if (!in_catalogue(index)) return kUnknownIndex;
  auto p = [&par](int k) { return par[static_cast<std::size_t>(k - 1)]; };
  fpar(0) = dx / dy;
  // Keeps the index itself, not its settings row: the operator design rounds it back to choose the
  // response, and CLCFLT takes 200 and above as asymmetric.
  fpar(6) = static_cast<float>(index);
  std::int32_t status = 0;
  switch (settings_of(index)) {
    case 100:
      // Any nonzero p(8) becomes exactly 1, the value FLTSYM compares with to turn the low-pass
      // into a high-pass.
      fpar(2) = p(8) == 0.0f ? 0.0f : 1.0f;
      fpar(3) = std::max(p(6), 2.0f);
      break;
    case 101:
    // Distances become grid intervals along x: p(7) = 500 with dx = 50 gives 10.
    case 114: fpar(1) = p(7) / dx; break;
    case 102:
      fpar(1) = dx;
      fpar(2) = dy;
      fpar(3) = p(6);
      fpar(4) = p(3);
      break;
    case 103:
    case 104:
      fpar(1) = p(7) / dx;
      fpar(2) = p(8) / dx;
      break;
    case 105:
      fpar(1) = p(7) / dx;
      // The order is rounded to a whole number, so 1.6 becomes 2.
      fpar(3) = static_cast<float>(std::lround(p(6)));
      break;
    case 106:
    case 107:
    case 109:
      fpar(3) = 1.0f;
      fpar(4) = 0.0f;
      break;
    case 108:
    case 110: fpar(3) = 1.0f; break;
    case 111:
      fpar(1) = dx;
      fpar(2) = dy;
      fpar(3) = p(6);
      break;
    case 115:
      // -30 becomes 150 and 400 becomes 40.
      fpar(1) = p(7) < 0.0f ? p(7) + 180.0f : std::fmod(p(7), 360.0f);
      // The sign is dropped and 5 is the floor: -20 gives 20, while 3 gives 5.
      fpar(2) = std::max(std::fabs(p(8)), 5.0f);
      fpar(3) = 0.0f;  // transition half-width: a hard wedge
      break;
    case 201:
    case 202:
    case 203:
      fpar(1) = p(1);
      fpar(2) = p(2);
      fpar(3) = p(4);
      fpar(4) = p(5);
      fpar(5) = p(3);
      break;
    case 204:
    case 206:
    case 207:
    case 208:
    case 209:
    case 210:
      fpar(1) = p(7);
      fpar(3) = p(6);
      fpar(5) = p(3);
      // The test is on the magnitude: -0.5 passes, 0.005 does not.
      if (std::fabs(p(6)) < 0.01f) status = kZeroOrder;
      break;
    default: break;  // 112: no settings
  }
  // Must follow the switch, since the line for 115 prints the adjusted fpar(1) and fpar(2).
  if (log) log->write(catalogue_line(index, nwin, dx, dy, par, fpar));
  return status;
}

}  // namespace devarev::transform
