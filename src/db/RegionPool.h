#pragma once
// Large, zeroed memory for big tables, and a way to map fresh memory ahead of writing it.
//
// Memory of a large table comes in 2 MB regions marked for huge pages: writing a table of a
// million rows through 4 KB pages spends most of its time on page-table work (on a virtual
// machine above all). Small tables never use it. A region is given back when the pool goes;
// pieces handed out earlier are not freed alone.
//
// Thread rules: not thread-safe; a pool belongs to one table.

#include <cstddef>
#include <vector>

namespace qv::db {

class RegionPool {
public:
    static constexpr size_t kRegion = size_t(2) << 20;

    RegionPool() = default;
    RegionPool(const RegionPool&) = delete;
    RegionPool& operator=(const RegionPool&) = delete;
    ~RegionPool();

    // n bytes of zeroed memory; n divides kRegion. Each size fills regions of its own, so no
    // region is left with a gap too small for the next piece. Throws std::bad_alloc.
    unsigned char* take(size_t n);

private:
    struct Fill {
        size_t size;
        unsigned char* cur;
        size_t left;
    };
    std::vector<void*> regions_;
    std::vector<Fill> fills_;
};

// Maps the pages of [p, p + n) in one call. Memory of a large table is written front to back;
// taking its fresh pages a run at a time instead of one fault per page makes loading markedly
// faster on virtual machines. A kernel without the call just faults as usual.
void prefault(const void* p, size_t n);

// How far ahead of the writes fresh memory is mapped.
inline constexpr size_t kPrefaultBytes = 64 * 1024;

} // namespace qv::db
