// Every status the jobs return, in numbered families, with one sentence per code.
//
// Statuses are 0 or positive on success and negative on failure. The codes are those the entry
// points return; each job has its own family because the same number means different things in
// different jobs (-999 is "grid too small" for MINC and "input unreadable" for TRS). A code missing
// from a job's family is looked up in the common family (1).
//
// The sentences are templates: "{key|words}" names a parameter or file, and is rendered as `words`
// unless the caller gives its own words for `key` (a command passes its option names). An entry's
// subject is the file the sentence is about; a front end may prefix that file's name.
#pragma once

#include <cstdint>
#include <span>

namespace devarev::status {

// ---------------------------------------------------------------- families

enum class Family : std::uint8_t {
  common = 1,         // shared by every job where its own family gives no code
  minc = 2,           // minimum-curvature gridding (MINC)
  triangulate = 3,    // gridding on a triangulation (TRIANGULATE)
  mesh = 4,           // the mesh and its interpolant (TRMESH, INTRC0, COORDS)
  spline = 5,         // smoothing-spline gridding (SPLN2G)
  transform = 6,      // grid transforms (TRS), including those passed on from the Fourier engine
  euler = 7,          // Euler deconvolution (EULER_DECON, EULGRD)
  fourier = 8,        // the Fourier engine on scratch files (FOURFS; FOURN itself has no status)
  rotation = 9,       // rotation and quarter turn (GEOROT, GEOFLIP: no status at the entry points)
};

// ---------------------------------------------------------------- 1. common: -995 .. -999

namespace common {
enum Status : std::int32_t {
  kDirectoryBusy = -995,      // another call is running in the same folder of logs and scratch files
  kInvalidArgument = -996,    // an argument outside its domain (null pointer, size < 1)
  kAllocationFailure = -997,  // a work array could not be allocated
  kOutputFailure = -998,      // an output file could not be created or fully written
  kInputFailure = -999,       // an input could not be read
};
}  // namespace common

// ---------------------------------------------------------------- 2. MINC: -2, -999 .. -1014

namespace minc {
enum Status : std::int32_t {
  kOk = 0,
  kTooManyBlocks = -2,
  kGridTooSmall = -999,
  kNoInput = -1000,       // unusable input name, or no valid point for a rotated grid
  kNoLayout = -1001,
  kNoPoints = -1002,      // no valid point inside the padded grid
  kBadChain = -1003,      // a bin chain names a record outside those written
  kBadCount = -1004,      // a bin record claims more than 900 points or a negative count
  kCoarseX = -1005,
  kCoarseY = -1006,
  kFineTooLarge = -1007,
  kBlockBeforeFine = -1008,
  kBlockBeyondFine = -1009,
  kNothingToFill = -1010,
  kPatchMisfit = -1011,
  kRowTooWide = -1012,    // a work-grid row leaves no room for the assembly buffer
  kMaskRowTooWide = -1013,
  kMaskHalfWidth = -1014,
};
}  // namespace minc

// ---------------------------------------------------------------- 3. TRIANGULATE: 1, -1, -2, -1000

namespace triangulate {
enum Status : std::int32_t {
  kLastNodeOutside = 1,     // written; the last node lies outside the hull (0: inside)
  kLastNodeDegenerate = -2, // written; the last node lies in a degenerate triangle
  kNoMesh = -1,             // fewer than three points accepted, or no triangulation
  kBadInputName = -1000,    // the input name is unusable
};
}  // namespace triangulate

// ---------------------------------------------------------------- 4. mesh: -1, -2, -4, -996; 1

namespace mesh {
enum Status : std::int32_t {
  kOk = 0,
  kOutside = 1,           // INTRC0: the point lies outside the hull; COORDS: collinear vertices
  kTooFewNodes = -1,      // fewer than three nodes, or zero extent in x or in y (INTRC0: N < 3, bad IST)
  kCollinear = -2,        // all nodes on one line (INTRC0: degenerate triangle)
  kSwapFailed = -4,       // a swap or the triangle search met an inconsistent structure (the geometric
                          // tests decide exactly where rounding cannot, so rounding no longer leads here)
  kInvalidNodes = -996,   // a coordinate is NaN or infinite, or the extent overflows
};
}  // namespace mesh

// ---------------------------------------------------------------- 5. SPLN2G: -1001 .. -1010

namespace spline {
enum Status : std::int32_t {
  kMarksAllocation = -1001,     // the int16 per-node array
  kOutputGrid = -1002,          // the coupling array, or the output grid or its row buffer
  kRhsAllocation = -1003,       // the right-hand side
  kCoefficientAllocation = -1004,
  kWorkRowsAllocation = -1005,
  kTooFewPoints = -1010,        // fewer than three points stored
  kInvalid = -996,              // geometry or channel outside its domain
  kOutput = -998,               // grid file or a scratch store not written
};
}  // namespace spline

// ---------------------------------------------------------------- 6. TRS: -1, -999 .. -3003

namespace transform {
enum Status : std::int32_t {
  kMultiOnFiles = -1,          // index 114 or 205 with the spectrum on files
  kCannotOpenInput = -999,     // the input grid cannot be opened, or is shorter than its header says
  kBadSpacing = -1001,         // DX <= 0 or DY <= 0
  kEvenWindow = -1002,         // window size even (index other than 108)
  kSmallWindow = -1003,        // window size below 3 (index other than 108)
  kSlopeWindow = -1005,        // index 108 and (n-1)/2 not a power of two
  kUnknownIndex = -2001,       // index outside 100..210
  kZeroOrder = -2204,          // index 204-210 with |order| < 0.01
  kShortLength = -3001,        // a transform length below 2; or a symmetric design outside 100..199
  kNoSpaceDesign = -3002,      // the space-domain design has no response for the index
  kOutOfCoreTooSmall = -3003,  // out-of-core transform of fewer than 65536 values, or a length not 2^k
};
}  // namespace transform

// ---------------------------------------------------------------- 7. Euler: -996 .. -1006

namespace euler {
enum Status : std::int32_t {
  kBadStepOrWindow = -1003,
  kBadThreshold = -1004,
  kBadStructuralIndex = -1005,
  kGridTooSmall = -1006,
  kInvalidSetting = -996,   // a work size that does not match the window (core callers only)
  kTableNotWritten = -998,  // the solution table could not be created or fully written
  kInputChanged = -999,     // EULGRD: an input row could no longer be read (the file changed under the job)
};
}  // namespace euler

// ---------------------------------------------------------------- 8. Fourier engine: -998, -3001, -3003

namespace fourier {
enum Status : std::int32_t {
  kShortLength = -3001,       // a transform length below 2
  kOutOfCoreTooSmall = -3003, // fewer than 65536 values, or a length not a power of two
};
}  // namespace fourier

// ---------------------------------------------------------------- 9. rotation

namespace rotation {
enum Status : std::int32_t {
  kUnreadable = -1,  // GEOFLIP: the input cannot be read whole or its header is invalid
};
}  // namespace rotation

// ---------------------------------------------------------------- sentences

enum class Subject : std::uint8_t { none, input, output };

struct Entry {
  Family family;
  std::int32_t code;
  Subject subject;
  const char* text;  // a template: "{key|words}"
};

// Code used for a family's sentence for codes it does not list.
inline constexpr std::int32_t kOther = INT32_MIN;

inline constexpr Entry kEntries[] = {
    // 1. common
    {Family::common, common::kDirectoryBusy, Subject::none,
     "another job is running in the same folder of logs and scratch files"},
    {Family::common, common::kInvalidArgument, Subject::none, "an argument is outside its domain"},
    {Family::common, common::kAllocationFailure, Subject::none, "not enough memory for the job"},
    {Family::common, common::kOutputFailure, Subject::output, "the output could not be fully written"},
    {Family::common, common::kInputFailure, Subject::input, "the input could not be read"},
    {Family::common, kOther, Subject::none, "the job failed"},

    // 2. MINC
    {Family::minc, minc::kTooManyBlocks, Subject::none,
     "the grid needs more than 3600 blocks; give a larger {spacing|grid spacing} or a smaller "
     "{region|grid area}"},
    {Family::minc, minc::kGridTooSmall, Subject::none,
     "the grid is too small for the block overlap; give at least 6 nodes along x and y"},
    {Family::minc, minc::kNoInput, Subject::input,
     "no valid point for the rotated grid ({angle|rotation angle})"},
    {Family::minc, minc::kNoLayout, Subject::none, "no block layout fits this grid size"},
    {Family::minc, minc::kNoPoints, Subject::input, "no valid point inside the grid area"},
    {Family::minc, minc::kBadChain, Subject::input, "binning of the points or the regional surface failed"},
    {Family::minc, minc::kBadCount, Subject::input, "binning of the points or the regional surface failed"},
    {Family::minc, minc::kCoarseX, Subject::none, "the block set-up of the minimum-curvature gridding failed"},
    {Family::minc, minc::kCoarseY, Subject::none, "the block set-up of the minimum-curvature gridding failed"},
    {Family::minc, minc::kFineTooLarge, Subject::none, "the block set-up of the minimum-curvature gridding failed"},
    {Family::minc, minc::kBlockBeforeFine, Subject::none,
     "the block set-up of the minimum-curvature gridding failed"},
    {Family::minc, minc::kBlockBeyondFine, Subject::none,
     "the block set-up of the minimum-curvature gridding failed"},
    {Family::minc, minc::kNothingToFill, Subject::none, "the block set-up of the minimum-curvature gridding failed"},
    {Family::minc, minc::kPatchMisfit, Subject::none, "the block set-up of the minimum-curvature gridding failed"},
    {Family::minc, minc::kRowTooWide, Subject::none, "a row of the grid is too wide for the assembly buffer"},
    {Family::minc, minc::kMaskRowTooWide, Subject::none, "the search-radius masking failed"},
    {Family::minc, minc::kMaskHalfWidth, Subject::none, "the search-radius masking failed"},
    {Family::minc, common::kAllocationFailure, Subject::none, "not enough memory for the minimum-curvature gridding"},
    {Family::minc, common::kOutputFailure, Subject::output, "the grid file could not be fully written"},
    {Family::minc, kOther, Subject::none, "the minimum-curvature gridding failed"},

    // 3. TRIANGULATE
    {Family::triangulate, triangulate::kLastNodeDegenerate, Subject::none,
     "the grid was written; its last node lies in a degenerate triangle"},
    {Family::triangulate, triangulate::kNoMesh, Subject::input,
     "fewer than three valid points inside the grid area, or all of them on one line"},
    {Family::triangulate, triangulate::kBadInputName, Subject::input, "the input name is unusable"},
    {Family::triangulate, common::kInvalidArgument, Subject::none,
     "the grid geometry or the channel is outside its domain"},
    {Family::triangulate, common::kAllocationFailure, Subject::none, "not enough memory for the triangulation"},
    {Family::triangulate, common::kOutputFailure, Subject::output, "the grid file could not be fully written"},
    {Family::triangulate, kOther, Subject::output, "the triangulation job failed"},

    // 4. mesh
    {Family::mesh, mesh::kTooFewNodes, Subject::none,
     "fewer than three nodes, or the nodes have no extent in x or in y"},
    {Family::mesh, mesh::kCollinear, Subject::none, "all nodes lie on one line, or the triangle is degenerate"},
    {Family::mesh, mesh::kSwapFailed, Subject::none, "the triangulation met an inconsistent structure"},
    {Family::mesh, mesh::kInvalidNodes, Subject::none, "a node coordinate is NaN or infinite"},
    {Family::mesh, kOther, Subject::none, "the triangulation failed"},

    // 5. SPLN2G
    {Family::spline, spline::kMarksAllocation, Subject::none, "not enough memory for the spline lattice"},
    {Family::spline, spline::kOutputGrid, Subject::none, "not enough memory for the spline lattice"},
    {Family::spline, spline::kRhsAllocation, Subject::none, "not enough memory for the spline lattice"},
    {Family::spline, spline::kCoefficientAllocation, Subject::none, "not enough memory for the spline lattice"},
    {Family::spline, spline::kWorkRowsAllocation, Subject::none, "not enough memory for the spline lattice"},
    {Family::spline, spline::kTooFewPoints, Subject::input, "fewer than three valid points inside the grid area"},
    {Family::spline, spline::kInvalid, Subject::none, "the grid geometry or the channel is outside its domain"},
    {Family::spline, spline::kOutput, Subject::output, "the grid file could not be fully written"},
    {Family::spline, kOther, Subject::none, "the spline gridding failed"},

    // 6. TRS
    {Family::transform, transform::kMultiOnFiles, Subject::none,
     "this product needs {fft-or-space|the spectrum in memory or the space domain}"},
    {Family::transform, transform::kCannotOpenInput, Subject::input, "the grid cannot be read by the transform"},
    {Family::transform, transform::kBadSpacing, Subject::input, "the grid spacing is not positive"},
    {Family::transform, transform::kEvenWindow, Subject::none, "{window|the window} must be odd"},
    {Family::transform, transform::kSmallWindow, Subject::none, "{window|the window} must be at least 3"},
    {Family::transform, transform::kSlopeWindow, Subject::none,
     "{window|the window} must be 2^k·2 + 1 (for example 33 or 65) for the spectral slope"},
    {Family::transform, transform::kUnknownIndex, Subject::none, "the filter index must be from 100 to 210"},
    {Family::transform, transform::kZeroOrder, Subject::none, "{order|the order} must not be 0"},
    {Family::transform, transform::kShortLength, Subject::none,
     "the filter cannot be designed for this domain and window"},
    {Family::transform, transform::kNoSpaceDesign, Subject::none,
     "the filter cannot be designed for this domain and window"},
    {Family::transform, transform::kOutOfCoreTooSmall, Subject::input,
     "too small for {fft-out-of-core|the out-of-core transform} (needs 65536 processing nodes); use "
     "{fft|the transform in memory}"},
    {Family::transform, common::kAllocationFailure, Subject::none, "not enough memory for the transform"},
    {Family::transform, common::kOutputFailure, Subject::output, "the output could not be fully written"},
    {Family::transform, kOther, Subject::none, "the transform failed"},

    // 7. Euler
    {Family::euler, euler::kBadStepOrWindow, Subject::none, "{step|the window step} must be from 1 to 20"},
    {Family::euler, euler::kBadThreshold, Subject::none, "{threshold|the threshold} must be from 1 to 200 percent"},
    {Family::euler, euler::kBadStructuralIndex, Subject::none,
     "{structural-index|the structural index} must be from 0 to 5"},
    {Family::euler, euler::kGridTooSmall, Subject::none,
     "the grid is too small for the Euler window; give a smaller {window|window}"},
    {Family::euler, euler::kInvalidSetting, Subject::none, "the work size does not match the window"},
    {Family::euler, euler::kTableNotWritten, Subject::output, "the solution table could not be written"},
    {Family::euler, euler::kInputChanged, Subject::input, "an input row could no longer be read"},
    {Family::euler, kOther, Subject::none, "the Euler deconvolution failed"},

    // 8. Fourier engine
    {Family::fourier, fourier::kShortLength, Subject::none, "a transform length is below 2"},
    {Family::fourier, fourier::kOutOfCoreTooSmall, Subject::none,
     "the out-of-core transform needs at least 65536 values and lengths that are powers of two"},
    {Family::fourier, common::kOutputFailure, Subject::none, "a scratch file of the transform could not be written"},
    {Family::fourier, kOther, Subject::none, "the Fourier transform failed"},

    // 9. rotation
    {Family::rotation, rotation::kUnreadable, Subject::input, "the grid cannot be read whole or its header is invalid"},
    {Family::rotation, kOther, Subject::none, "the rotation failed"},
};

// The entry of a failure status (negative): the family's own, else the common one, else the family's
// sentence for other codes. Null for 0 and positive statuses.
constexpr const Entry* find(Family family, std::int32_t code) {
  if (code >= 0) return nullptr;
  for (const Entry& e : kEntries)
    if (e.family == family && e.code == code) return &e;
  for (const Entry& e : kEntries)
    if (e.family == Family::common && e.code == code) return &e;
  for (const Entry& e : kEntries)
    if (e.family == family && e.code == kOther) return &e;
  return nullptr;
}

// Every code a family lists (for tests and documentation).
constexpr std::span<const Entry> entries() { return kEntries; }

}  // namespace devarev::status
