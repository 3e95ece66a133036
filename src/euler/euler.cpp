// Euler deconvolution windows, the solution table, the streamed grid road and the layered entry.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "euler/euler.h"
#include "euler/lanes.h"
#include "parallel/parallel.h"

namespace devarev::euler {
namespace {
// First `width` characters of the integer text, blank-padded (the table copies INT2CHAR fields so).
std::string int_field(std::int32_t value, std::size_t width) {
  std::string text = io::int_text(value);
  text.resize(width, ' ');
  return text;
}
}  // namespace

std::string table_heading(bool layered, std::int32_t window, const EulerSettings& s) {
  const bool streamed = !layered;
  std::string out = io::LogLine(34).put(1, "$$DATA$$      4   -1    1  99999").bytes();
  // Columns of the parameter line; the layered form has wider integer and background fields.
  const std::size_t shift = streamed ? 0 : 3;
  io::LogLine line(streamed ? 147 : 157);
  line.put(1, "Euler solutions structural index used : ")
      .put(41, io::real_field(s.structural_index, 3, 1))
      .put(44, ", filter width : ")
      .put(61, int_field(window, streamed ? 3 : 6))
      .put(64 + shift, ", threshold : ")
      .put(78 + shift, io::real_field(s.threshold, 6, 1))
      .put(84 + shift, ", window step : ")
      .put(100 + shift, int_field(s.step, streamed ? 3 : 6))
      .put(103 + 2 * shift, ", back mag : ")
      .put(116 + 2 * shift, streamed ? io::real_field(s.background, 6, 1) : io::real_field(s.background, 10, 2))
      .put(streamed ? 122 : 132, ", sensor height : ")
      .put(streamed ? 140 : 150, io::real_field(s.sensor_height, 6, 2));
  out += line.bytes();
  out += io::LogLine(18).put(1, "XGRDYGRD   Z%FIT").bytes();
  out += io::LogLine(18).put(1, "   2   2   1   1").bytes();
  out += streamed ? io::LogLine(27).put(1, "(f8.0,f9.0,f10.2,1x,f4.1)").bytes()
                  : io::LogLine(28).put(1, "(f9.1,f10.1,f10.2,1x,f4.1)").bytes();
  return out;
}

namespace {

// io::real_field(x, w, d) written into out[0..w) without building strings, for w ≤ 14 and d ≤ 4 (the
// table's fields): |x|·10^d rounded half away from zero on the exact binary value, a minus sign only
// when that is not zero, "0" before the point when there is room, stars when the text does not fit.
void put_real(char* out, float x, int w, int d) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  const bool negative = (bits >> 31) != 0;
  const std::uint32_t biased = (bits >> 23) & 0xFF;
  const std::uint64_t mantissa = biased == 0 ? (bits & 0x7FFFFF) : ((bits & 0x7FFFFF) | 0x800000);
  const int exponent = biased == 0 ? -149 : static_cast<int>(biased) - 150;  // |x| = mantissa·2^exponent
  std::uint64_t scale = 1;
  for (int k = 0; k < d; ++k) scale *= 10;
  bool fits = biased != 0xFF;  // infinities and NaN are stars
  std::uint64_t q = 0;         // |x|·10^d rounded
  if (fits && exponent >= 0) {
    // An integer; 12 digits before the point at most fit a field of 14 with a decimal.
    fits = exponent < 40 && (mantissa << exponent) < (std::uint64_t{1} << 40);
    if (fits) q = (mantissa << exponent) * scale;
  } else if (fits) {
    const std::uint64_t n = mantissa * scale;  // below 2^38
    const int shift = -exponent;
    if (shift < 40) {
      q = n >> shift;
      if (((n >> (shift - 1)) & 1) != 0) ++q;  // the first dropped bit is the half
    }
  }
  char text[32];
  int length = 0;
  if (fits) {
    const std::uint64_t integer = q / scale, fraction = q % scale;
    char digits[24];
    int count = 0;
    for (std::uint64_t v = integer; v != 0; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
    const bool sign = negative && q != 0;
    const int body = count + 1 + d;
    const bool lead_zero = count == 0 && (sign ? 1 : 0) + body + 1 <= w;
    if (sign) text[length++] = '-';
    if (lead_zero) text[length++] = '0';
    while (count > 0) text[length++] = digits[--count];
    text[length++] = '.';
    for (std::uint64_t p = scale / 10, f = fraction; p != 0; p /= 10) {
      text[length++] = static_cast<char>('0' + f / p);
      f %= p;
    }
    fits = length <= w;
  }
  if (!fits) {
    std::memset(out, '*', static_cast<std::size_t>(w));
    return;
  }
  std::memset(out, ' ', static_cast<std::size_t>(w - length));
  std::memcpy(out + (w - length), text, static_cast<std::size_t>(length));
}

}  // namespace

void put_table_line(char* line, float x, float y, float z, float fit) {
  put_real(line, x, 9, 1);
  put_real(line + 9, y, 10, 1);
  put_real(line + 19, z, 14, 4);
  put_real(line + 33, fit, 14, 4);
  line[47] = '\r';
  line[48] = '\n';
}

std::string table_line(float x, float y, float z, float fit) {
  std::string line(kTableLineBytes, ' ');
  put_table_line(line.data(), x, y, z, fit);
  return line;
}

namespace {

constexpr int kUnknowns = 3;
constexpr float kNoDerivative = 1.0e8f;  // start of the running derivative ranges

// The two table layouts differ only in a few field widths.
enum class TableKind { streamed, layered };

class SolutionTable {
 public:
  // The table is written beside its name and replaces it on commit() only; without a file (`write`
  // false) every line is dropped and the table counts as written.
  SolutionTable(const std::string& name, bool write)
      : out_(write ? name : std::string()), file_(write) {
    ok_ = !file_ || out_.ok();
  }
  bool ok() const { return ok_; }
  bool commit() {
    flush();
    ok_ = ok_ && (!file_ || out_.commit());
    return ok_;
  }
  bool writes_file() const { return file_; }

  void write_header(TableKind kind, std::int32_t window, const EulerSettings& s) {
    write(table_heading(kind == TableKind::layered, window, s));
  }
  void write_solution(float x, float y, float z, float fit) { write(table_line(x, y, z, fit)); }
  // A solution line formed by put_table_line beforehand.
  void write(const std::string& bytes) { write(bytes.data(), bytes.size()); }
  void write(const char* bytes, std::size_t size) {
    if (!ok_ || !file_) return;
    pending_.append(bytes, size);
    if (pending_.size() >= kFlushBytes) flush();
  }

 private:
  // Lines are handed to the file in blocks, not one system call per solution.
  static constexpr std::size_t kFlushBytes = 1 << 16;
  void flush() {
    if (ok_ && file_ && !pending_.empty()) ok_ = out_.file().write(pending_.data(), pending_.size());
    pending_.clear();
  }
  std::string pending_;
  io::SafeOutput out_;
  bool file_ = true;
  bool ok_ = false;
};

// The end of both routines: the table (header only after a failed setting test, as specified) replaces
// its name unless it could not be written whole or the streamed input changed under the job.
EulerResult finish(SolutionTable& table, EulerResult result, io::InputGrid* input) {
  if (input != nullptr && input->short_read()) {
    result.status = kInputChanged;
    return result;
  }
  if (input != nullptr) input->close();  // a file still open cannot be replaced on Windows
  if (table.ok()) table.commit();
  if (!table.ok() && result.status == kEulerOk) result.status = kTableNotWritten;
  return result;
}

// Parameter tests shared by both routines, in their order; `step_ok` carries the routine's own
// window and step limits.
std::int32_t check_settings(bool step_ok, const EulerSettings& s) {
  if (!step_ok) return kBadStepOrWindow;
  if (s.threshold < 1.0f || s.threshold > 200.0f) return kBadThreshold;
  if (s.structural_index < 0.0f || s.structural_index > 5.0f) return kBadStructuralIndex;
  return kEulerOk;
}

enum class Outcome { accepted, rejected, dropped };

struct Solution {
  float x = 0, y = 0, z = 0, fit = 0;
};

// The least-squares system of one window: columns Tx, Ty, Tz with leading dimension 500.
class WindowSystem {
 public:
  void clear() { count_ = 0; }
  int count() const { return count_; }
  void add(float tx, float ty, float tz, float rhs) {
    if (count_ >= kMaxEquations) return;  // window sizes are limited so that this never happens
    a_[count_] = tx;
    a_[kMaxEquations + count_] = ty;
    a_[2 * kMaxEquations + count_] = tz;
    rhs_[count_] = rhs;
    ++count_;
  }

  // The least-squares fit by DQRDC and DQRSL (job 110: b and the residuals in place of the right side).
  WindowFit fit() {
    WindowFit f;
    std::array<double, kUnknowns> qraux{};
    double dummy = 0;
    DQRDC(a_.data(), kMaxEquations, count_, kUnknowns, qraux.data(), nullptr, nullptr, 0);
    f.info = DQRSL(a_.data(), kMaxEquations, count_, kUnknowns, qraux.data(), rhs_.data(), &dummy, rhs_.data(), f.b,
                   rhs_.data(), &dummy, 110);
    f.r3 = rhs_[2];  // residual of the third equation of the window
    return f;
  }

 private:
  std::array<double, kUnknowns * kMaxEquations> a_{};
  std::array<double, kMaxEquations> rhs_{};
  int count_ = 0;
};

// The tests of a window's fit, for the window centred on column cc, row rc; `centre_height` is added
// to Z (0 for a flat observation surface). Fills `out` for an accepted window.
Outcome judge(const WindowFit& f, std::int64_t cc, std::int64_t rc, float x0, float y0, float dx, float dy,
              float centre_height, const EulerSettings& s, Solution& out) {
  if (f.info != 0) return Outcome::rejected;
  const double r3 = f.r3;
  float z = static_cast<float>(static_cast<double>(s.sensor_height) - f.b[2]);
  if (!(std::fabs(r3) < static_cast<double>(std::fabs(z) * s.threshold / 100.0f))) return Outcome::rejected;
  const bool in_range = (s.z_low <= z && z <= s.z_high) || s.z_high <= s.z_low;
  if (!(z > -10000.0f && z <= 50.0f && in_range)) return Outcome::dropped;
  out.x = static_cast<float>(static_cast<double>(static_cast<float>(cc - 1) * dx + x0) + f.b[0]);
  out.y = static_cast<float>(static_cast<double>(static_cast<float>(rc - 1) * dy + y0) + f.b[1]);
  z += centre_height;
  out.z = z;
  out.fit = static_cast<float>(100.0 * std::fabs(r3) / std::fabs(static_cast<double>(z)));
  return Outcome::accepted;
}

// Ring of the 3m+1 most recent grid rows: field, derivatives, usable-node mask and, per row, whether a
// null lies within m columns of each node.
class RowRing {
 public:
  RowRing(std::int64_t nx, std::int64_t rows)
      : nx_(nx), rows_(rows),
        t_(nx * rows), tx_(nx * rows), ty_(nx * rows), tz_(nx * rows), mask_(nx * rows), near_null_(nx * rows) {}
  std::int64_t slot(std::int64_t r) const { return ((r - 1) % rows_) * nx_; }
  float* t(std::int64_t r) { return &t_[slot(r)]; }
  float* tx(std::int64_t r) { return &tx_[slot(r)]; }
  float* ty(std::int64_t r) { return &ty_[slot(r)]; }
  float* tz(std::int64_t r) { return &tz_[slot(r)]; }
  std::uint8_t* mask(std::int64_t r) { return &mask_[slot(r)]; }
  std::uint8_t* near_null(std::int64_t r) { return &near_null_[slot(r)]; }

 private:
  std::int64_t nx_, rows_;
  std::vector<float> t_, tx_, ty_, tz_;
  std::vector<std::uint8_t> mask_, near_null_;
};

struct Range {
  float low = kNoDerivative, high = -kNoDerivative;
  void fold(float v) {
    if (v < low) low = v;
    if (v > high) high = v;
  }
  // The range of later values, folded as they would be one by one.
  void fold(const Range& later) {
    if (later.low < low) low = later.low;
    if (later.high > high) high = later.high;
  }
};

}  // namespace

std::string table_name(const char* text, std::size_t length) {
  const std::size_t span = std::min<std::size_t>(length, 255);
  if (text == nullptr) return {};
  return io::name_until_blank(text, span);
}

namespace {

// The outcome of one window, kept until the windows before it are handed on.
struct WindowOutcome {
  Outcome outcome = Outcome::dropped;
  Solution solution;
};

// What a block of windows (a piece of one row) hands on: its counts and, for a job with a table file,
// the table lines of its accepted windows in window order.
struct BlockOutcome {
  std::int64_t first = 0, end = 0;  // its windows
  std::int32_t accepted = 0, rejected = 0;
  std::string lines;
};

// Scratch of one thread: the system of a window solved alone and kLanes systems solved together.
struct Scratch {
  WindowSystem system;
  std::vector<double> lanes = std::vector<double>(static_cast<std::size_t>(4 * kMaxEquations * kLanes));
};

// Solves windows 0..count-1 of `windows` (rows of `row_length` windows) on the pool into `outcomes`
// (window order), a block of neighbouring windows of one row at a time; `blocks` receives the blocks
// in order, row by row. `windows` supplies:
//   equations(k)  the equations of window k, or -1 when the window is dropped unsolved;
//   minimum()     the equations a window needs beyond this count to be solved;
//   assemble(k, put)  put(tx, ty, tz, rhs) for each equation of window k, in order;
//   assemble_lanes(ks, a, n)  optionally fills the lane systems of windows ks[0..kLanes) at once (true)
//                 or declines (false, then each lane is assembled by assemble);
//   judge(k, fit, solution)   the outcome of window k's fit.
// Windows of a block with the same number of equations are solved kLanes at a time (solve_lanes, the
// operations of DQRDC and DQRSL per lane), the rest one by one; the outcome of a window does not depend
// on which road it took. The table lines of a block's accepted windows are formed there too, when
// `lines`. `alongside`, when given, is called by each pool thread before it takes blocks (work shared
// out by a counter of its own, or done once by the first caller).
template <typename Windows>
void solve_windows(parallel::Pool& pool, std::int64_t count, std::int64_t row_length,
                   std::vector<WindowOutcome>& outcomes, std::vector<BlockOutcome>& blocks, bool lines,
                   const Windows& windows, const std::function<void()>& alongside = {}) {
  constexpr std::int64_t kBlock = 64;
  outcomes.resize(static_cast<std::size_t>(count));
  if (count <= 0 || row_length <= 0) {
    blocks.clear();
    if (alongside) alongside();
    return;
  }
  const std::int64_t per_row = (row_length + kBlock - 1) / kBlock;
  const std::int64_t block_count = count / row_length * per_row;
  blocks.resize(static_cast<std::size_t>(block_count));
  std::atomic<std::int64_t> next{0};
  const int minimum = windows.minimum();
  auto finish_window = [&](std::int64_t k, Outcome outcome) {
    outcomes[static_cast<std::size_t>(k)].outcome = outcome;
  };
  auto solve_alone = [&](Scratch& scratch, std::int64_t k) {
    WindowSystem& system = scratch.system;
    system.clear();
    windows.assemble(k, [&](float tx, float ty, float tz, float rhs) { system.add(tx, ty, tz, rhs); });
    finish_window(k, windows.judge(k, system.fit(), outcomes[static_cast<std::size_t>(k)].solution));
  };
  auto solve_block = [&](Scratch& scratch, std::int64_t block) {
    const std::int64_t row_start = block / per_row * row_length;
    const std::int64_t first = row_start + block % per_row * kBlock;
    const std::int64_t end = std::min(row_start + row_length, first + kBlock);
    std::array<int, kBlock> equations{};
    std::array<bool, kBlock> waiting{};
    for (std::int64_t k = first; k < end; ++k) {
      const int n = windows.equations(k);
      const std::size_t at = static_cast<std::size_t>(k - first);
      equations[at] = n;
      waiting[at] = n > minimum;
      if (n < 0) finish_window(k, Outcome::dropped);
      else if (n <= minimum) finish_window(k, Outcome::rejected);
    }
    for (std::int64_t k = first; k < end; ++k) {
      if (!waiting[static_cast<std::size_t>(k - first)]) continue;
      const int n = equations[static_cast<std::size_t>(k - first)];
      // The next kLanes waiting windows with n equations, this one first.
      std::array<std::int64_t, kLanes> ks{};
      int found = 0;
      for (std::int64_t q = k; q < end && found < kLanes; ++q)
        if (waiting[static_cast<std::size_t>(q - first)] && equations[static_cast<std::size_t>(q - first)] == n)
          ks[static_cast<std::size_t>(found++)] = q;
      if (found < kLanes || n < 4) {
        waiting[static_cast<std::size_t>(k - first)] = false;
        solve_alone(scratch, k);
        continue;
      }
      double* a = scratch.lanes.data();
      if (!windows.assemble_lanes(ks, a, n)) {
        for (int lane = 0; lane < kLanes; ++lane) {
          int row = 0;
          windows.assemble(ks[static_cast<std::size_t>(lane)], [&](float tx, float ty, float tz, float rhs) {
            a[lane_index(n, row, 0, lane)] = tx;
            a[lane_index(n, row, 1, lane)] = ty;
            a[lane_index(n, row, 2, lane)] = tz;
            a[lane_index(n, row, 3, lane)] = rhs;
            ++row;
          });
        }
      }
      std::array<WindowFit, kLanes> fits;
      std::array<bool, kLanes> alone{};
      solve_lanes(a, n, fits.data(), alone.data());
      for (int lane = 0; lane < kLanes; ++lane) {
        const std::int64_t q = ks[static_cast<std::size_t>(lane)];
        waiting[static_cast<std::size_t>(q - first)] = false;
        if (alone[static_cast<std::size_t>(lane)]) {
          solve_alone(scratch, q);  // a column norm off the plain road: the reference routines decide
          continue;
        }
        finish_window(q, windows.judge(q, fits[static_cast<std::size_t>(lane)], outcomes[static_cast<std::size_t>(q)].solution));
      }
    }
    BlockOutcome& b = blocks[static_cast<std::size_t>(block)];
    b.first = first;
    b.end = end;
    b.accepted = b.rejected = 0;
    b.lines.clear();
    for (std::int64_t k = first; k < end; ++k) {
      const WindowOutcome& o = outcomes[static_cast<std::size_t>(k)];
      b.rejected += o.outcome == Outcome::rejected;
      if (o.outcome != Outcome::accepted) continue;
      ++b.accepted;
      if (!lines) continue;
      const std::size_t at = b.lines.size();
      b.lines.resize(at + kTableLineBytes);
      put_table_line(&b.lines[at], o.solution.x, o.solution.y, o.solution.z, o.solution.fit);
    }
  };
  // One item per thread, each with its own scratch, taking blocks in turn.
  pool.for_each_index(std::min<std::int64_t>(pool.threads(), block_count), [&](std::int64_t item) {
    (void)item;
    if (alongside) alongside();
    Scratch scratch;
    for (std::int64_t block = next.fetch_add(1); block < block_count; block = next.fetch_add(1))
      solve_block(scratch, block);
  });
}

// One block's outcome in table order: counted and its solutions heard (its lines go to the table
// apart, see write_lines).
void hand_on(const BlockOutcome& b, const std::vector<WindowOutcome>& outcomes, const EulerSettings& settings,
             EulerResult& result) {
  result.rejected += b.rejected;
  result.solutions += b.accepted;
  if (!settings.solutions || b.accepted == 0) return;
  for (std::int64_t k = b.first; k < b.end; ++k) {
    const WindowOutcome& o = outcomes[static_cast<std::size_t>(k)];
    if (o.outcome == Outcome::accepted) settings.solutions({o.solution.x, o.solution.y, o.solution.z, o.solution.fit});
  }
}

// The table lines of blocks, in order.
void write_lines(const std::vector<BlockOutcome>& blocks, SolutionTable& table) {
  for (const BlockOutcome& b : blocks) table.write(b.lines.data(), b.lines.size());
}

// The windows of one row of the streamed road, centred on row rc of the ring.
struct RowWindows {
  RowRing& ring;
  const std::uint8_t* centre_mask;
  std::int64_t rc, m;
  int least;
  const StreamedGrid& grid;
  const EulerSettings& settings;
  std::int64_t centre(std::int64_t k) const { return m + 1 + k * settings.step; }
  int minimum() const { return least; }
  int equations(std::int64_t k) const {
    const std::int64_t cc = centre(k);
    if (centre_mask[cc - 1] != 1) return -1;
    int n = 0;
    for (std::int64_t b = rc - m; b <= rc + m; ++b) {
      const std::uint8_t* bm = ring.mask(b);
      for (std::int64_t a = cc - m; a <= cc + m; ++a) n += bm[a - 1] == 1;
    }
    return n;
  }
  template <typename Put>
  void assemble(std::int64_t k, Put&& put) const {
    const std::int64_t cc = centre(k);
    for (std::int64_t b = rc - m; b <= rc + m; ++b) {
      const std::uint8_t* bm = ring.mask(b);
      const float* bt = ring.t(b);
      const float* bx = ring.tx(b);
      const float* by = ring.ty(b);
      const float* bz = ring.tz(b);
      const float y = static_cast<float>(b - rc) * grid.dy;
      for (std::int64_t a = cc - m; a <= cc + m; ++a) {
        if (bm[a - 1] != 1) continue;
        const float x = static_cast<float>(a - cc) * grid.dx;
        float rhs = x * bx[a - 1];
        rhs += y * by[a - 1];
        rhs += settings.structural_index * (bt[a - 1] - settings.background);
        put(bx[a - 1], by[a - 1], bz[a - 1], rhs);
      }
    }
  }
  bool assemble_lanes(const std::array<std::int64_t, kLanes>&, double*, int) const { return false; }
  Outcome judge(std::int64_t k, const WindowFit& fit, Solution& solution) const {
    return euler::judge(fit, centre(k), rc, grid.x0, grid.y0, grid.dx, grid.dy, 0.0f, settings, solution);
  }
};

// The windows of a band of rows of the layered road; window k of the band lies in band row k / columns.
// A node is usable when all five of its layers are; `good` (1 or 0) and `prefix` (usable nodes among
// columns 1..i, at i = 0..NX) cover the band's node rows from j0 on.
struct LayerWindows {
  std::span<const float> layers;
  const LayeredGrid& grid;
  const EulerSettings& settings;
  std::int64_t w, columns, first, j0;
  const std::vector<std::uint8_t>& good;
  const std::vector<std::int32_t>& prefix;

  static bool usable(float v) { return v > kNullThreshold; }
  float layer(int k, std::int64_t i, std::int64_t j) const {
    return layers[static_cast<std::size_t>((std::int64_t{k - 1} * grid.ny + (j - 1)) * grid.nx + (i - 1))];
  }
  std::int64_t row_centre(std::int64_t k) const { return w + 1 + (first + k / columns) * settings.step; }
  std::int64_t column_centre(std::int64_t k) const { return w + 1 + (k % columns) * settings.step; }
  int minimum() const { return 3; }
  int equations(std::int64_t k) const {
    const std::int64_t rc = row_centre(k), cc = column_centre(k);
    if (!usable(layer(5, cc, rc))) return -1;  // z of every node is measured from this height
    std::int64_t n = 0;
    for (std::int64_t j = rc - w; j <= rc + w; ++j) {
      const std::int32_t* p = &prefix[static_cast<std::size_t>((j - j0) * (grid.nx + 1))];
      n += p[cc + w] - p[cc - w - 1];
    }
    return static_cast<int>(n);
  }
  template <typename Put>
  void assemble(std::int64_t k, Put&& put) const {
    const std::int64_t rc = row_centre(k), cc = column_centre(k);
    const float centre_height = layer(5, cc, rc);
    for (std::int64_t j = rc - w; j <= rc + w; ++j) {
      const float y = static_cast<float>(j - rc) * grid.dy;
      const std::uint8_t* g = &good[static_cast<std::size_t>((j - j0) * grid.nx)];
      for (std::int64_t i = cc - w; i <= cc + w; ++i) {
        if (!g[i - 1]) continue;
        const float tx = layer(1, i, j), ty = layer(2, i, j), tz = layer(3, i, j);
        const float t = layer(4, i, j), height = layer(5, i, j);
        const float x = static_cast<float>(i - cc) * grid.dx;
        const float z = height - centre_height;
        float rhs = x * tx;
        rhs += y * ty;
        rhs += z * tz;
        rhs += settings.structural_index * (t - settings.background);
        put(tx, ty, tz, rhs);
      }
    }
  }
  // kLanes neighbouring windows of one row without unusable nodes: their equations side by side, lane
  // by lane the values that assemble gives.
  bool assemble_lanes(const std::array<std::int64_t, kLanes>& ks, double* a, int n) const {
    const std::int64_t side = 2 * w + 1;
    if (n != side * side || ks[kLanes - 1] - ks[0] != kLanes - 1 || ks[0] / columns != ks[kLanes - 1] / columns)
      return false;
    if (settings.step == 1) fill_lanes<1>(ks[0], a, n);
    else fill_lanes<0>(ks[0], a, n);
    return true;
  }
  // Unit: 1 when neighbouring windows are one node apart (contiguous loads), else 0 (the step is read).
  template <int Unit>
  void fill_lanes(std::int64_t k0, double* a, int n) const {
    const std::int64_t rc = row_centre(k0), cc0 = column_centre(k0);
    const std::int64_t step = Unit ? 1 : settings.step;
    const std::size_t plane = static_cast<std::size_t>(grid.nx) * static_cast<std::size_t>(grid.ny);
    const float* l1 = layers.data();
    const float* l2 = l1 + plane;
    const float* l3 = l2 + plane;
    const float* l4 = l3 + plane;
    const float* l5 = l4 + plane;
    float centre_height[kLanes];
    for (int k = 0; k < kLanes; ++k) centre_height[k] = layer(5, cc0 + k * step, rc);
    const float si = settings.structural_index, background = settings.background;
    const int side = static_cast<int>(2 * w + 1);
    int row = 0;
    for (std::int64_t j = rc - w; j <= rc + w; ++j, row += side) {
      const float y = static_cast<float>(j - rc) * grid.dy;
      const std::size_t base = static_cast<std::size_t>((j - 1) * grid.nx + cc0 - w - 1);
      if (Unit) {
        fill_lane_row(l1 + base, l2 + base, l3 + base, l4 + base, l5 + base, side, y, grid.dx, centre_height, si,
                      background, a, n, row);
        continue;
      }
      for (std::int64_t d = -w; d <= w; ++d) {
        const float x = static_cast<float>(d) * grid.dx;
        const int r = row + static_cast<int>(d + w);
        for (int k = 0; k < kLanes; ++k) {
          const std::size_t at = base + static_cast<std::size_t>(d + w + k * step);
          const float tx = l1[at], ty = l2[at], tz = l3[at], t = l4[at];
          const float z = l5[at] - centre_height[k];
          float rhs = x * tx;
          rhs += y * ty;
          rhs += z * tz;
          rhs += si * (t - background);
          a[lane_index(n, r, 0, k)] = tx;
          a[lane_index(n, r, 1, k)] = ty;
          a[lane_index(n, r, 2, k)] = tz;
          a[lane_index(n, r, 3, k)] = rhs;
        }
      }
    }
  }
  Outcome judge(std::int64_t k, const WindowFit& fit, Solution& solution) const {
    const std::int64_t rc = row_centre(k), cc = column_centre(k);
    return euler::judge(fit, cc, rc, grid.x0, grid.y0, grid.dx, grid.dy, layer(5, cc, rc), settings, solution);
  }
};

}  // namespace

EulerResult EULGRD(const std::string& table_name, io::InputGrid& input, const StreamedGrid& grid, std::int32_t n,
                   std::span<const float> fcoef, const EulerSettings& settings, io::LogFile* log) {
  EulerResult result;
  SolutionTable table(table_name, settings.write_table);
  if (!table.ok()) return {kTableNotWritten, 0, 0};
  table.write_header(TableKind::streamed, n, settings);
  const std::int64_t m = (static_cast<std::int64_t>(n) - 1) / 2;
  const bool step_ok = settings.step >= 1 && settings.step <= 20 && n >= 3 && n <= kMaxGridWindow;
  result.status = check_settings(step_ok, settings);
  if (result.status == kEulerOk && (input.nx() < 8 * m || input.ny() < 8 * m)) result.status = kGridTooSmall;
  if (result.status == kEulerOk && fcoef.size() < static_cast<std::size_t>((m + 1) * (m + 1)))
    result.status = kInvalidSetting;
  if (result.status != kEulerOk) return finish(table, result, &input);

  const std::int64_t nx = input.nx(), ny = input.ny(), ring_rows = 3 * m + 1;
  // One row more than a window row and its derivatives need: the windows of a row are solved while
  // the next row's derivatives are formed.
  RowRing ring(nx, ring_rows + 1);
  auto C = [&](std::int64_t k, std::int64_t l) { return fcoef[static_cast<std::size_t>(k + l * (m + 1))]; };
  const float root_area = std::sqrt(grid.dx * grid.dy);
  const int minimum = static_cast<int>(2 * (2 * m + 1) * (2 * m + 1) / 3);
  Range range_x, range_y, range_z;
  parallel::Pool pool(settings.threads);
  std::vector<WindowOutcome> outcomes;
  std::vector<BlockOutcome> blocks;
  constexpr std::int64_t kPiece = 128;  // columns of derivatives per pool item
  const std::int64_t first = m + 1, last = nx - m;
  std::vector<const float*> rows(static_cast<std::size_t>(2 * m + 1));
  std::vector<std::array<Range, 3>> piece_ranges;
  // The windows of the window row completed by reading row rw (centred on row rw − 2m), solved on the
  // pool while each thread first does its share of `alongside`; then handed on.
  auto solve_window_row = [&](std::int64_t rw, const std::function<void()>& alongside) {
    const std::int64_t rc = rw - 2 * m;
    const std::uint8_t* centre_mask = ring.mask(rc);
    const std::int64_t columns = nx - m >= m + 1 ? (nx - 2 * m - 1) / settings.step + 1 : 0;
    const RowWindows windows{ring, centre_mask, rc, m, minimum, grid, settings};
    solve_windows(pool, columns, columns, outcomes, blocks, table.writes_file(), windows, alongside);
    write_lines(blocks, table);
    for (const BlockOutcome& b : blocks) hand_on(b, outcomes, settings, result);
    settings.progress(static_cast<double>(rw) / static_cast<double>(ny));
  };

  for (std::int64_t r = 1; r <= ny; ++r) {
    // Row r (y = Y0 + (r−1)·DY) is presented row NY−r+1 of the top-down reader; a short read is null.
    float* row = ring.t(r);
    if (!input.read_row(ny - r + 1, std::span<float>(row, static_cast<std::size_t>(nx))))
      std::fill(row, row + nx, grid.znull);

    // Which nodes of row r have a null within m columns.
    std::uint8_t* near = ring.near_null(r);
    std::fill(near, near + nx, 0);
    for (std::int64_t c = 1; c <= nx; ++c) {
      if (std::fabs(row[c - 1] - grid.znull) < 0.001f) {
        for (std::int64_t k = std::max<std::int64_t>(1, c - m); k <= std::min(nx, c + m); ++k) near[k - 1] = 1;
      }
    }
    // Mask of row r from the nulls of rows r−m..r; the nulls of row r also clear rows r−m..r−1.
    std::uint8_t* mask = ring.mask(r);
    std::fill(mask, mask + nx, 0);
    if (r > m) {
      for (std::int64_t c = m + 1; c <= nx - m; ++c) mask[c - 1] = 1;
      for (std::int64_t rr = std::max<std::int64_t>(1, r - m); rr <= r; ++rr) {
        const std::uint8_t* other = ring.near_null(rr);
        for (std::int64_t c = 1; c <= nx; ++c)
          if (other[c - 1]) mask[c - 1] = 0;
      }
    }
    for (std::int64_t rr = std::max<std::int64_t>(1, r - m); rr < r; ++rr) {
      std::uint8_t* earlier = ring.mask(rr);
      for (std::int64_t c = 1; c <= nx; ++c)
        if (near[c - 1]) earlier[c - 1] = 0;
    }

    // Derivatives of row d = r − m, whose mask is now final, formed in pieces of columns on the pool
    // together with the windows of the previous window row (centred on row r − 1 − 2m), which read
    // only rows up to d − 1. Each node keeps its serial arithmetic; the pieces' ranges are folded in
    // column order (the first of equal extremes stays, as when folding node by node).
    std::int64_t d = 0, pieces = 0;
    const std::uint8_t* dmask = nullptr;
    float *wx = nullptr, *wy = nullptr, *wz = nullptr;
    if (r > m) {
      d = r - m;
      wx = ring.tx(d);
      wy = ring.ty(d);
      wz = ring.tz(d);
      std::fill(wx, wx + nx, grid.znull);
      std::fill(wy, wy + nx, grid.znull);
      std::fill(wz, wz + nx, grid.znull);
      dmask = ring.mask(d);
      if (d > m) pieces = last >= first ? (last - first) / kPiece + 1 : 0;
    }
    for (std::int64_t q = -m; q <= m && pieces > 0; ++q) rows[static_cast<std::size_t>(q + m)] = ring.t(d + q);
    piece_ranges.assign(static_cast<std::size_t>(pieces), {});
    std::atomic<std::int64_t> next_piece{0};
    auto derivatives = [&] {
      auto T = [&](std::int64_t row, std::int64_t col) { return rows[static_cast<std::size_t>(row - d + m)][col - 1]; };
      for (std::int64_t piece = next_piece.fetch_add(1); piece < pieces; piece = next_piece.fetch_add(1)) {
        std::array<Range, 3>& pr = piece_ranges[static_cast<std::size_t>(piece)];
        const std::int64_t from = first + piece * kPiece, to = std::min(last, from + kPiece - 1);
        for (std::int64_t k0 = from; k0 <= to; ++k0) {
          if (dmask[k0 - 1] != 1) continue;
          float sx = 0, sy = 0;
          for (std::int64_t b = d - 1; b <= d + 1; ++b) sx += T(b, k0 + 1) - T(b, k0 - 1);
          for (std::int64_t a = k0 - 1; a <= k0 + 1; ++a) sy += T(d + 1, a) - T(d - 1, a);
          float sz = C(0, 0) * T(d, k0);
          for (std::int64_t k = 1; k <= m; ++k)
            for (std::int64_t l = 0; l <= m; ++l)
              sz += C(k, l) * (T(d + k, k0 + l) + T(d - k, k0 - l) + T(d - l, k0 + k) + T(d + l, k0 - k));
          wx[k0 - 1] = sx / 3.0f / grid.dx / 2.0f;
          wy[k0 - 1] = sy / 3.0f / grid.dy / 2.0f;
          wz[k0 - 1] = sz / root_area;
          pr[0].fold(wx[k0 - 1]);
          pr[1].fold(wy[k0 - 1]);
          pr[2].fold(wz[k0 - 1]);
        }
      }
    };
    // Windows centred on row r − 1 − 2m when row r − 1 completed a window row; they only read the
    // ring, and are handed on in column order.
    const bool windows_due = r - 1 >= ring_rows && (r - 1) % settings.step == 0;
    if (windows_due) solve_window_row(r - 1, derivatives);
    else if (pieces > 0) pool.for_each_index(pool.threads(), [&](std::int64_t) { derivatives(); });
    for (const auto& pr : piece_ranges) {
      range_x.fold(pr[0]);
      range_y.fold(pr[1]);
      range_z.fold(pr[2]);
    }
  }
  // The window row completed by the last row.
  if (ny >= ring_rows && ny % settings.step == 0) solve_window_row(ny, [] {});

  if (log != nullptr) {
    auto range_line = [](const char* label, const Range& range) {
      return io::LogLine(43).put(1, label).put(18, io::real_field(range.low, 12, 4)).put(30, io::real_field(range.high, 12, 4));
    };
    log->write(range_line(" x deriv range : ", range_x));
    log->write(range_line(" y deriv range : ", range_y));
    log->write(range_line(" z deriv range : ", range_z));
    log->write(io::LogLine(38).put(1, "Total number of solutions : ").put(29, int_field(result.solutions, 8)));
    log->write(io::LogLine(34).put(1, "Total number rejected : ").put(25, int_field(result.rejected, 8)));
  }
  return finish(table, result, &input);
}

EulerResult EULER_DECON(const std::string& table_name, std::int32_t half_width, const LayeredGrid& grid,
                        std::span<const float> layers, const EulerSettings& settings) {
  EulerResult result;
  SolutionTable table(table_name, settings.write_table);
  if (!table.ok()) return {kTableNotWritten, 0, 0};
  table.write_header(TableKind::layered, half_width, settings);
  const bool step_ok = settings.step >= 1 && half_width >= 1 && half_width <= kMaxDeconHalfWidth;
  result.status = check_settings(step_ok, settings);
  const std::int64_t nx = grid.nx, ny = grid.ny, w = half_width;
  // Five layers of NX·NY values must be there (sizes too large to count are refused as well).
  if (result.status == kEulerOk && nx > 0 && ny > 0 &&
      (nx > (std::int64_t{1} << 40) / ny || layers.size() < static_cast<std::size_t>(5 * nx * ny)))
    result.status = kInvalidSetting;
  if (result.status != kEulerOk) return finish(table, result, nullptr);

  auto usable = [](float v) { return v > kNullThreshold; };
  // A grid narrower than one window has no window in any row: the rows are not walked (NY may be huge).
  const std::int64_t columns = nx - w >= w + 1 ? (nx - 2 * w - 1) / settings.step + 1 : 0;
  const std::int64_t rows = columns > 0 && ny - w >= w + 1 ? (ny - 2 * w - 1) / settings.step + 1 : 0;
  // Rows of windows go to the pool a band at a time (a few thousand windows per thread), then their
  // outcomes are handed on row by row in the order of the table.
  parallel::Pool pool(settings.threads);
  const std::int64_t band = std::max<std::int64_t>(1, 2048 * pool.threads() / std::max<std::int64_t>(columns, 1));
  std::vector<WindowOutcome> outcomes;
  std::vector<BlockOutcome> band_blocks[2];
  int current = 0;
  std::vector<std::uint8_t> good;
  std::vector<std::int32_t> prefix;
  const std::size_t plane = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
  for (std::int64_t first = 0; first < rows; first += band) {
    const std::int64_t band_rows = std::min(band, rows - first);
    // Usable nodes of the band's node rows, and their running counts along each row.
    const std::int64_t j0 = 1 + first * settings.step;
    const std::int64_t node_rows = (band_rows - 1) * settings.step + 2 * w + 1;
    good.resize(static_cast<std::size_t>(node_rows * nx));
    prefix.resize(static_cast<std::size_t>(node_rows * (nx + 1)));
    pool.for_each_index(node_rows, [&](std::int64_t r) {
      const std::size_t at = static_cast<std::size_t>((j0 - 1 + r) * nx);
      std::uint8_t* g = &good[static_cast<std::size_t>(r * nx)];
      std::int32_t* p = &prefix[static_cast<std::size_t>(r * (nx + 1))];
      p[0] = 0;
      for (std::int64_t i = 0; i < nx; ++i) {
        const std::size_t node = at + static_cast<std::size_t>(i);
        g[i] = usable(layers[node]) && usable(layers[plane + node]) && usable(layers[2 * plane + node]) &&
               usable(layers[3 * plane + node]) && usable(layers[4 * plane + node]);
        p[i + 1] = p[i] + g[i];
      }
    });
    const LayerWindows windows{layers, grid, settings, w, columns, first, j0, good, prefix};
    // The previous band's lines go to the table on one thread while the others solve this band.
    std::vector<BlockOutcome>& blocks = band_blocks[current];
    std::vector<BlockOutcome>& previous = band_blocks[1 - current];
    std::atomic<bool> taken{false};
    solve_windows(pool, band_rows * columns, columns, outcomes, blocks, table.writes_file(), windows, [&] {
      if (!taken.exchange(true)) write_lines(previous, table);
    });
    const std::size_t per_row = blocks.size() / static_cast<std::size_t>(band_rows);
    for (std::int64_t r = 0; r < band_rows; ++r) {
      for (std::size_t q = 0; q < per_row; ++q)
        hand_on(blocks[static_cast<std::size_t>(r) * per_row + q], outcomes, settings, result);
      const std::int64_t rc = w + 1 + (first + r) * settings.step;
      settings.progress(static_cast<double>(rc - w) / static_cast<double>(ny - 2 * w));
    }
    current = 1 - current;
  }
  write_lines(band_blocks[1 - current], table);
  return finish(table, result, nullptr);
}

}  // namespace devarev::euler
