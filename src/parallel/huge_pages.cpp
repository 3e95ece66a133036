// Huge-page hints for large arrays (Linux madvise; nothing elsewhere).
#include "parallel/huge_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#ifdef _WIN32
#include <malloc.h>
#else
#include <sys/mman.h>
#endif

namespace devarev::parallel {

void advise_huge_pages(void* p, std::size_t bytes) {
#if !defined(_WIN32) && defined(MADV_HUGEPAGE)
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  // Rounds the start up and the end down, so that only whole huge pages are advised: 6 MiB
  // starting at 3 MiB gives the range 4 to 8 MiB. A range holding no whole page makes no call.
  const std::uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t last = (begin + bytes) / kHugePage * kHugePage;
  if (p && last > first) static_cast<void>(madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
#else
  static_cast<void>(p);
  static_cast<void>(bytes);
#endif
}

#ifdef _WIN32
void* allocate_aligned(std::size_t bytes, std::size_t align) {
  void* p = _aligned_malloc(bytes > 0 ? bytes : 1, align);
  if (!p) throw std::bad_alloc();
  return p;
}
void free_aligned(void* p) { _aligned_free(p); }
#else
void* allocate_aligned(std::size_t bytes, std::size_t align) {
  // Leaves headroom so that the rounding up below cannot wrap around for alignments up to a huge
  // page.
  if (bytes > SIZE_MAX - kHugePage) throw std::bad_alloc();
  if (bytes >= kHugePage) align = kHugePage;
  // The size becomes a multiple of the alignment, and zero bytes still get one unit: 5 MiB becomes
  // 6 MiB.
  const std::size_t rounded = (std::max<std::size_t>(bytes, 1) + align - 1) / align * align;
  void* p = std::aligned_alloc(align, rounded);
  if (!p) throw std::bad_alloc();
  if (align == kHugePage) advise_huge_pages(p, rounded);
  return p;
}
void free_aligned(void* p) { std::free(p); }
#endif

}  // namespace devarev::parallel
