#pragma once
// One side's rows of a partitioned stream comparison, kept on disk by partition.
//
// All partitions of a side share one file: each partition gathers its rows in a buffer of its
// own, and a full buffer is appended to the file as one chunk whose place the partition
// remembers; read() gathers a partition's chunks again. The file never has a name: it is made
// in the given folder with O_TMPFILE, or made and unlinked at once where the file system has
// no such files. So nothing is left behind however the process ends (the end of a run, an
// error, a stop, a signal, a crash), and its space returns to the file system when it is
// closed.
//
// A row is stored cell by cell (RowCodec): a tag byte (0 NULL, 1 a value), then the value as
// its column stores it (8 bytes for an integer or a double, a length and the bytes for a text
// or a byte string).
//
// Thread rules: one thread at a time; bytesWritten() from any thread.
#include "db/MemTable.h"
#include "db/Value.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::stream {

// A spill file that cannot be made or written (a missing folder, a full disk): the message
// names the folder and the cause.
class SpillError : public db::DbError {
public:
    using DbError::DbError;
};

// The rows of a table of fixed columns as bytes, and back.
class RowCodec {
public:
    explicit RowCodec(const std::vector<db::ColumnDef>& columns);
    // Appends the row `phys` of `t` (of the codec's columns) to `out`.
    void encode(const db::MemTable& t, uint32_t phys, std::string& out) const;
    // Appends the row that starts at `at` in `bytes` to the table through `to`; returns where
    // the next row starts.
    size_t decode(std::string_view bytes, size_t at, db::MemTable::Appender& to) const;

private:
    std::vector<db::Storage> storage_;
};

class SpillFile {
public:
    // Throws SpillError when the folder cannot take a file.
    SpillFile(const std::string& folder, int partitions);
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // The buffer of partition p: the caller appends a row's bytes, then calls added(p).
    std::string& buffer(int p) { return buffers_[static_cast<size_t>(p)]; }
    // Writes partition p's buffer out once it is full. Throws SpillError.
    void added(int p)
    {
        if (buffers_[static_cast<size_t>(p)].size() >= kChunkBytes)
            writeChunk(p);
    }
    // Writes every buffer out; read() then sees every row. Throws SpillError.
    void flush();
    // Appends every row of partition p, in the order added (flushed before), to `into`.
    // Throws SpillError.
    void read(int p, std::string& into) const;
    // The bytes of partition p in the file (flushed before).
    uint64_t partitionBytes(int p) const;
    // Bytes written to the file so far.
    uint64_t bytesWritten() const { return written_.load(std::memory_order_relaxed); }

    static constexpr size_t kChunkBytes = 32768;

private:
    void writeChunk(int p);
    [[noreturn]] void fail(int code, bool writing) const;

    std::string folder_;
    int fd_ = -1;
    std::vector<std::string> buffers_;
    std::vector<std::vector<std::pair<uint64_t, uint32_t>>> chunks_; // offset, length
    std::atomic<uint64_t> written_{0};
};

} // namespace qv::stream
