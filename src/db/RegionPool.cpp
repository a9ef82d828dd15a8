/*
 * Hands out pieces cut one after another from aligned regions, with one open region per piece
 * size. A new region is mapped when the current one is used up, and the destructor unmaps them
 * all, ending the life of every piece. prefault works apart from the pool, on an address range the
 * caller names.
 */
#include "db/RegionPool.h"

#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace qv::db {

RegionPool::~RegionPool()
{
    for (void* r : regions_)
        ::munmap(r, kRegion);
}

unsigned char* RegionPool::take(size_t n)
{
    Fill* f = nullptr;
    for (auto& x : fills_)
        if (x.size == n)
            f = &x;
    if (!f)
        f = &fills_.emplace_back(Fill{n, nullptr, 0});
    if (f->left < n) {
        // Twice the size, then trimmed to one aligned region, so that huge pages can back it.
        void* m = ::mmap(nullptr, 2 * kRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            throw std::bad_alloc();
        const auto b = reinterpret_cast<uintptr_t>(m);
        // With b at 5 MB, a is 6 MB: 1 MB is unmapped below it and 1 MB above the region's end at
        // 8 MB.
        const uintptr_t a = (b + kRegion - 1) & ~(kRegion - 1);
        if (a > b)
            ::munmap(m, a - b);
        if (b + 2 * kRegion > a + kRegion)
            ::munmap(reinterpret_cast<void*>(a + kRegion), b + 2 * kRegion - (a + kRegion));
        f->cur = reinterpret_cast<unsigned char*>(a);
#ifdef MADV_HUGEPAGE
        ::madvise(f->cur, kRegion, MADV_HUGEPAGE);
#endif
        regions_.push_back(f->cur);
        f->left = kRegion;
    }
    unsigned char* p = f->cur;
    f->cur += n;
    f->left -= n;
    return p;
}

void prefault(const void* p, size_t n)
{
#ifdef MADV_POPULATE_WRITE
    static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    uintptr_t b = reinterpret_cast<uintptr_t>(p);
    uintptr_t e = b + n;
    b = (b + page - 1) & ~(page - 1); // whole pages inside the range only
    e &= ~(page - 1);
    // A range that covers no whole page leaves e at or below b, where e - b could wrap.
    if (e > b)
        ::madvise(reinterpret_cast<void*>(b), e - b, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)n;
#endif
}

} // namespace qv::db
