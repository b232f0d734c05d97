// Huge pages for large scratch blocks, with no host API: the entries' scratch
// (entry.h) and kernels that hold scratch of their own both ask for them.
#ifndef LMP_HOST_ENTRY_HUGE_PAGES_H
#define LMP_HOST_ENTRY_HUGE_PAGES_H

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace entry {

// Asks the system to back the whole 2 MiB pages inside a large block with
// huge pages (Linux's transparent huge pages, where they are given on
// request). A fresh block of scratch is first touched by the passes, and
// faulting it in and freeing it 4 KiB at a time cost more than the passes'
// work: 400 MB, as lm_reduce takes at 10^6 observations, took 240 ms to
// touch and 90 ms to free on one thread here, 25 and 3 ms on huge pages.
// No content changes; elsewhere, or where the pages are in use already, it
// does nothing.
inline void prefer_huge_pages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  if (bytes < 8 * kHuge) return;
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1);
  madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace entry

#endif
