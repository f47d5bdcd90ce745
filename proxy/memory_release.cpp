#include "memory_release.h"

#include "html_decomposer.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vantrel {
namespace proxy {

void KeepMemoryReturnable() {
#if defined(__GLIBC__)
    // Blocks of 256 KiB and more (a page held for filtering, a rules file) are mapped alone and
    // unmapped when freed; a heap gives back its free end once it passes 256 KiB, down to the
    // library's pad of 128 KiB, so that the 64 KiB pieces of streamed bodies do not grow and
    // shrink it at every request. The free end of a thread's heap goes back only this way.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 256 * 1024);
    // A trimmed heap keeps no free end of its own: the library's default keeps 128 KiB, pages that
    // a burst touched, in each of the threads' heaps, which its trim at quiet times never reaches.
    ::mallopt(M_TOP_PAD, 0);
#endif
}

void ReturnFreedMemory() {
    // The page parsers kept for the next pages are most of what a burst of pages leaves behind.
    host::ReleaseIdlePageParsers();
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

bool QuietWatch::Tick(const Activity& now) {
    const bool quiet = now == m_last;
    m_last = now;
    if (!quiet || now == m_released) return false;
    m_released = now;
    return true;
}

}  // namespace proxy
}  // namespace vantrel
