// Shared helpers of the exported entry points: they only marshal arguments and map outcomes to statuses.
#pragma once

#include <cfenv>
#include <cstdint>
#include <exception>
#include <new>
#include <string>

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "DEVarev32.h"
#include "api/context_state.h"
#include "io/io.h"
#include "status/status.h"

namespace devarev::abi {

// Statuses shared by every entry point where its own table gives none: the common family of
// status/status.h, which the public header mirrors.
using Status = status::common::Status;
using enum status::common::Status;

// The public header mirrors the codes of status/status.h.
static_assert(DEVAREV_DIRECTORY_BUSY == kDirectoryBusy && DEVAREV_INVALID_ARGUMENT == kInvalidArgument &&
              DEVAREV_ALLOCATION_FAILURE == kAllocationFailure && DEVAREV_OUTPUT_FAILURE == kOutputFailure);
static_assert(DEVAREV_MINC_TOO_MANY_BLOCKS == status::minc::kTooManyBlocks &&
              DEVAREV_MINC_GRID_TOO_SMALL == status::minc::kGridTooSmall &&
              DEVAREV_MINC_NO_INPUT == status::minc::kNoInput && DEVAREV_MINC_NO_LAYOUT == status::minc::kNoLayout &&
              DEVAREV_MINC_NO_POINTS == status::minc::kNoPoints && DEVAREV_MINC_BAD_CHAIN == status::minc::kBadChain &&
              DEVAREV_MINC_BAD_COUNT == status::minc::kBadCount &&
              DEVAREV_MINC_BLOCK_SETUP_FIRST == status::minc::kCoarseX &&
              DEVAREV_MINC_BLOCK_SETUP_LAST == status::minc::kPatchMisfit &&
              DEVAREV_MINC_ROW_TOO_WIDE == status::minc::kRowTooWide &&
              DEVAREV_MINC_MASK_ROW_TOO_WIDE == status::minc::kMaskRowTooWide &&
              DEVAREV_MINC_MASK_HALF_WIDTH == status::minc::kMaskHalfWidth);
static_assert(DEVAREV_TRIANGULATE_LAST_NODE_OUTSIDE == status::triangulate::kLastNodeOutside &&
              DEVAREV_TRIANGULATE_LAST_NODE_DEGENERATE == status::triangulate::kLastNodeDegenerate &&
              DEVAREV_TRIANGULATE_NO_MESH == status::triangulate::kNoMesh &&
              DEVAREV_TRIANGULATE_BAD_INPUT_NAME == status::triangulate::kBadInputName);
static_assert(DEVAREV_MESH_OUTSIDE == status::mesh::kOutside && DEVAREV_MESH_TOO_FEW_NODES == status::mesh::kTooFewNodes &&
              DEVAREV_MESH_COLLINEAR == status::mesh::kCollinear && DEVAREV_MESH_SWAP_FAILED == status::mesh::kSwapFailed);
static_assert(DEVAREV_SPLN2G_ALLOCATION_FIRST == status::spline::kMarksAllocation &&
              DEVAREV_SPLN2G_ALLOCATION_LAST == status::spline::kWorkRowsAllocation &&
              DEVAREV_SPLN2G_TOO_FEW_POINTS == status::spline::kTooFewPoints);
static_assert(DEVAREV_TRS_MULTI_ON_FILES == status::transform::kMultiOnFiles &&
              DEVAREV_TRS_CANNOT_OPEN_INPUT == status::transform::kCannotOpenInput &&
              DEVAREV_TRS_BAD_SPACING == status::transform::kBadSpacing &&
              DEVAREV_TRS_EVEN_WINDOW == status::transform::kEvenWindow &&
              DEVAREV_TRS_SMALL_WINDOW == status::transform::kSmallWindow &&
              DEVAREV_TRS_SLOPE_WINDOW == status::transform::kSlopeWindow &&
              DEVAREV_TRS_UNKNOWN_INDEX == status::transform::kUnknownIndex &&
              DEVAREV_TRS_ZERO_ORDER == status::transform::kZeroOrder &&
              DEVAREV_TRS_SHORT_LENGTH == status::transform::kShortLength &&
              DEVAREV_TRS_NO_SPACE_RESPONSE == status::transform::kNoSpaceDesign &&
              DEVAREV_TRS_OUT_OF_CORE_TOO_SMALL == status::transform::kOutOfCoreTooSmall);
static_assert(DEVAREV_EULER_BAD_STEP_OR_WINDOW == status::euler::kBadStepOrWindow &&
              DEVAREV_EULER_BAD_THRESHOLD == status::euler::kBadThreshold &&
              DEVAREV_EULER_BAD_STRUCTURAL_INDEX == status::euler::kBadStructuralIndex);

// The state the entry points carry from call to call: that of the process-wide default context.
inline Context::State& default_state() { return Context::process_default().state(); }

// A caller's text buffer and its length, decoded without reading past the length.
inline std::size_t text_length(std::int32_t length) { return length > 0 ? static_cast<std::size_t>(length) : 0; }

// Puts the host's floating-point environment aside for one call and gives it back afterwards: the
// library computes with round-to-nearest, every exception masked, no flush-to-zero and x87 extended
// precision, whatever the host set (a Delphi host unmasks exceptions; others switch rounding, flush
// denormals to zero or lower the x87 precision). Reading both control words costs a few cycles; they
// are only rewritten when the host's differ from the default.
class DefaultFloatEnvironment {
 public:
  DefaultFloatEnvironment() noexcept {
#if defined(__i386__) || defined(__x86_64__)
    mxcsr_ = _mm_getcsr();
    if ((mxcsr_ & ~kMxcsrFlags) != kDefaultMxcsr) _mm_setcsr(kDefaultMxcsr);
    __asm__ volatile("fnstcw %0" : "=m"(x87_));
    if (x87_ != kDefaultX87) set_x87(kDefaultX87);
#else
    std::fegetenv(&saved_);
    std::fesetenv(FE_DFL_ENV);
#endif
  }
  ~DefaultFloatEnvironment() {
#if defined(__i386__) || defined(__x86_64__)
    if ((mxcsr_ & ~kMxcsrFlags) != kDefaultMxcsr) _mm_setcsr(mxcsr_);
    if (x87_ != kDefaultX87) set_x87(x87_);
#else
    std::fesetenv(&saved_);
#endif
  }
  DefaultFloatEnvironment(const DefaultFloatEnvironment&) = delete;
  DefaultFloatEnvironment& operator=(const DefaultFloatEnvironment&) = delete;

 private:
#if defined(__i386__) || defined(__x86_64__)
  static constexpr unsigned kDefaultMxcsr = 0x1F80;   // all exceptions masked, round to nearest
  static constexpr unsigned kMxcsrFlags = 0x3F;       // sticky exception flags
  static constexpr unsigned short kDefaultX87 = 0x37F;
  // Clears the x87 exception flags first: a flag raised under masked exceptions would otherwise trap
  // at the host's next x87 instruction once its unmasked control word is back.
  static void set_x87(unsigned short control) { __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(control)); }
  unsigned mxcsr_ = kDefaultMxcsr;
  unsigned short x87_ = kDefaultX87;
#else
  std::fenv_t saved_;
#endif
};

// Runs the core inside try and in the default floating-point environment: an exception never crosses
// the boundary. Returns the status to report.
template <typename Body>
std::int32_t guarded(Body&& body) noexcept {
  DefaultFloatEnvironment environment;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kAllocationFailure;
  } catch (...) {
    return kInvalidArgument;
  }
}

// guarded() for the entry points that use fixed file names in the working directory: the call runs
// only while it holds the directory's lock, and reports kDirectoryBusy when another call holds it.
template <typename Body>
std::int32_t guarded_in_directory(Body&& body) noexcept {
  return guarded([&]() -> std::int32_t {
    const io::DirectoryLock lock;
    if (lock.busy()) return kDirectoryBusy;
    return body();
  });
}

}  // namespace devarev::abi
