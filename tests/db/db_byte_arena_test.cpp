#include "db/ByteArena.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace qv::db;

namespace {

// The bytes of entry i: every byte value occurs, zero bytes included.
std::string pattern(size_t i, size_t len)
{
    std::string s(len, '\0');
    for (size_t j = 0; j < len; ++j)
        s[j] = static_cast<char>((i * 131 + j) & 0xff);
    return s;
}

} // namespace

// Lengths at both ends of each varint length class (1, 2, 3 and 4 bytes) and around the size
// above which a string gets an allocation of its own; many of them, so the arena runs through
// its malloc chunks and, with a pool, on into pooled ones. Every entry must read back as
// written after all the later writes.
TEST(ByteArena, EntriesOfEveryLengthClassStayReadableAcrossChunks)
{
    const size_t ownFrom = ByteArena::kChunk / 4 - 2; // 3 length bytes + this is over a quarter chunk
    const std::vector<size_t> small{1, 2, 127, 128, 300, 16383, 16384, 20000};
    const std::vector<size_t> large{ownFrom - 1, ownFrom, (size_t(1) << 21) - 1, size_t(1) << 21};
    for (const bool pooled : {false, true}) {
        SCOPED_TRACE(pooled ? "pool" : "malloc");
        ByteArena arena(pooled ? std::make_shared<RegionPool>() : nullptr);
        std::vector<std::pair<const unsigned char*, size_t>> entries;
        for (size_t i = 0; i < 3000; ++i) {
            const size_t len = i % 500 == 7 ? large[(i / 500) % large.size()] : small[i % small.size()];
            entries.emplace_back(arena.add(pattern(i, len)), len);
        }
        EXPECT_GT(arena.bytes(), 8 * ByteArena::kChunk); // well past the malloc chunks
        for (size_t i = 0; i < entries.size(); ++i)
            ASSERT_EQ(ByteArena::read(entries[i].first), pattern(i, entries[i].second)) << i;
    }
}

TEST(ByteArena, EmptyAndNullEntriesReadEmptyAndCostNothing)
{
    ByteArena arena;
    EXPECT_EQ(arena.add(""), ByteArena::emptyEntry());
    EXPECT_EQ(ByteArena::read(ByteArena::emptyEntry()), "");
    EXPECT_EQ(ByteArena::read(nullptr), "");
    EXPECT_EQ(arena.keep(""), "");
    EXPECT_EQ(arena.bytes(), 0u);

    const std::string text("a\0b", 3);
    const std::string_view kept = arena.keep(text);
    EXPECT_EQ(kept, text);
    EXPECT_NE(kept.data(), text.data());
}
