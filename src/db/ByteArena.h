#pragma once
// ByteArena: byte strings kept side by side in chunks that never move, so that a stored
// string is just a pointer and stays valid for the arena's life.
//
// An entry is a varint length followed by the bytes. The first chunks come from malloc; with
// a region pool, a large arena takes its further chunks from the pool (huge pages, mapped a run
// ahead of the writes). Strings larger than a quarter chunk get an allocation of their own.
// Nothing is freed before the arena goes.
//
// Thread rules: not thread-safe.

#include "db/RegionPool.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace qv::db {

class ByteArena {
public:
    static constexpr size_t kChunk = size_t(1) << 20;

    explicit ByteArena(std::shared_ptr<RegionPool> pool = nullptr) : pool_(std::move(pool)) {}
    ByteArena(const ByteArena&) = delete;
    ByteArena& operator=(const ByteArena&) = delete;

    // Stores v and returns its entry. The empty string takes no memory (a shared entry).
    const unsigned char* add(std::string_view v);
    // The bytes of an entry; a null entry reads as empty.
    static std::string_view read(const unsigned char* entry)
    {
        if (!entry)
            return {};
        uint64_t n = entry[0];
        size_t i = 1;
        if (n & 0x80) {
            n &= 0x7f;
            unsigned shift = 7;
            for (;; ++i, shift += 7) {
                n |= uint64_t(entry[i] & 0x7f) << shift;
                if (!(entry[i] & 0x80))
                    break;
            }
            ++i;
        }
        return {reinterpret_cast<const char*>(entry + i), static_cast<size_t>(n)};
    }
    // Stores v and returns the stored copy.
    std::string_view keep(std::string_view v) { return read(add(v)); }

    // Bytes taken from the system so far.
    size_t bytes() const { return bytes_; }
    // Forgets every string, keeping the first chunk for the strings to come (a table
    // refilled again and again). False, and nothing forgotten, once the arena has taken
    // memory from its pool: that memory goes only with the pool.
    bool clear();

    // The entry of the empty string.
    static const unsigned char* emptyEntry();

private:
    struct FreeDeleter {
        void operator()(unsigned char* p) const;
    };
    std::shared_ptr<RegionPool> pool_;
    std::vector<std::unique_ptr<unsigned char[], FreeDeleter>> chunks_; // chunks of kChunk
    std::vector<std::unique_ptr<unsigned char[], FreeDeleter>> large_;  // strings of their own
    bool pooled_ = false; // a chunk came from the pool
    unsigned char* cur_ = nullptr;
    unsigned char* mapped_ = nullptr; // end of the prefaulted part of the current chunk
    size_t left_ = 0;
    size_t bytes_ = 0;
};

} // namespace qv::db
