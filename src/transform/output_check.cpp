// Check of the values a transform writes: no NaN, infinity or false null under a success status.
#include <cmath>

#include "transform/internal.h"

namespace devarev::transform {

bool writable_node(float value, float input) {
  if (!std::isfinite(value)) return false;
  return value > kNullThreshold || value == kNull || input <= kNullThreshold;
}

}  // namespace devarev::transform
