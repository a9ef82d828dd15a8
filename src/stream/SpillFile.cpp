/*
 * Rows become plain bytes here and wait in a temporary file until their partition is compared. The
 * caller encodes a row into its partition's buffer and calls added(), which lets writeChunk()
 * append a full buffer at the end of the file; flush() must follow the last row, because read()
 * sees only what is in the file. read() joins a partition's chunks into one string, which decode()
 * then walks row by row from offset 0. The counter written_ is both the place of the next chunk
 * and the progress figure other threads read.
 */
#include "stream/SpillFile.h"

#include "db/MessageLanguage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace qv::stream {

using db::MemTable;
using db::Storage;

// ---- rows as bytes --------------------------------------------------------------------------

RowCodec::RowCodec(const std::vector<db::ColumnDef>& columns)
{
    // The bytes carry no column count or types, so rows can be decoded only by a codec made from
    // columns of the same storage in the same order.
    for (const db::ColumnDef& c : columns)
        storage_.push_back(db::storageOf(c.type));
}

void RowCodec::encode(const MemTable& t, uint32_t phys, std::string& out) const
{
    for (size_t c = 0; c < storage_.size(); ++c) {
        const int col = static_cast<int>(c);
        if (t.isNull(phys, col)) {
            out.push_back('\0');
            continue;
        }
        out.push_back('\1');
        switch (storage_[c]) {
        case Storage::Int: {
            const int64_t v = t.intAt(phys, col);
            // The value goes out in the machine's own byte order, and decode() copies it back the
            // same way.
            out.append(reinterpret_cast<const char*>(&v), sizeof v);
            break;
        }
        case Storage::Double: {
            const double v = t.doubleAt(phys, col);
            out.append(reinterpret_cast<const char*>(&v), sizeof v);
            break;
        }
        case Storage::Bytes: {
            const std::string_view v = t.bytesAt(phys, col);
            // The length in 7-bit groups, low first.
            for (uint64_t n = v.size();; n >>= 7) {
                // 300 gives 0xAC (its low 7 bits, 44, with the high bit for "more follows") and
                // then 0x02. The test comes after the loop is entered, so an empty value still
                // writes one 0 byte and stays distinct from NULL, which is a tag alone.
                if (n < 0x80) {
                    out.push_back(static_cast<char>(n));
                    break;
                }
                out.push_back(static_cast<char>((n & 0x7F) | 0x80));
            }
            out.append(v);
            break;
        }
        }
    }
}

// Nothing marks a row's end, so the next row is found only by decoding this one. GroupComparer
// notes each start for that reason, to decode the kept rows a second time.
size_t RowCodec::decode(std::string_view bytes, size_t at, MemTable::Appender& to) const
{
    to.addRow();
    for (size_t c = 0; c < storage_.size(); ++c) {
        const int col = static_cast<int>(c);
        if (bytes[at++] == '\0')
            continue;
        switch (storage_[c]) {
        case Storage::Int: {
            int64_t v;
            // Cells follow each other without padding, so the value may be unaligned and is copied
            // rather than read through a pointer.
            std::memcpy(&v, bytes.data() + at, sizeof v);
            at += sizeof v;
            to.setInt(col, v);
            break;
        }
        case Storage::Double: {
            double v;
            std::memcpy(&v, bytes.data() + at, sizeof v);
            at += sizeof v;
            to.setDouble(col, v);
            break;
        }
        case Storage::Bytes: {
            uint64_t n = 0;
            for (int shift = 0;; shift += 7) {
                const auto b = static_cast<unsigned char>(bytes[at++]);
                // 0xAC, 0x02 gives 44 | (2 << 7) = 300. The cast comes first so that the shift is
                // done in 64 bits.
                n |= static_cast<uint64_t>(b & 0x7F) << shift;
                if (b < 0x80)
                    break;
            }
            to.setBytes(col, bytes.substr(at, n));
            at += n;
            break;
        }
        }
    }
    return at;
}

// ---- the file -------------------------------------------------------------------------------

SpillFile::SpillFile(const std::string& folder, int partitions)
    : folder_(folder), buffers_(static_cast<size_t>(partitions)), chunks_(static_cast<size_t>(partitions))
{
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These codes mean that the file system or the kernel does not offer O_TMPFILE. Other causes,
    // such as a missing folder, skip the second attempt and are reported as they are.
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No unnamed files here: a named one, unlinked before anything is written to it.
        std::string path = folder + "/quorvantelis-spill-XXXXXX";
        // mkostemp replaces the X's inside `path` itself, so the unlink below gets the real name.
        fd_ = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd_ >= 0)
            ::unlink(path.c_str());
    }
    if (fd_ < 0)
        fail(errno, false);
}

SpillFile::~SpillFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void SpillFile::writeChunk(int p)
{
    std::string& buf = buffers_[static_cast<size_t>(p)];
    if (buf.empty())
        return;
    // Relaxed order is enough: only the thread that writes chunks changes the counter.
    const uint64_t at = written_.load(std::memory_order_relaxed);
    size_t done = 0;
    while (done < buf.size()) {
        const ssize_t n = ::pwrite(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 sets no errno, so it is reported as a full disk.
        if (n <= 0)
            fail(n < 0 ? errno : ENOSPC, true);
        done += static_cast<size_t>(n);
    }
    // The chunk is recorded only once it is wholly written; a failure above leaves both the list
    // and the counter as they were. A chunk is the whole buffer, so no row is split: 32,700 bytes
    // plus a 100-byte row make one chunk of 32,800.
    chunks_[static_cast<size_t>(p)].emplace_back(at, static_cast<uint32_t>(buf.size()));
    written_.store(at + buf.size(), std::memory_order_relaxed);
    buf.clear();
}

void SpillFile::flush()
{
    for (size_t p = 0; p < buffers_.size(); ++p) {
        writeChunk(static_cast<int>(p));
        std::string().swap(buffers_[p]); // the buffers' memory goes too
    }
}

uint64_t SpillFile::partitionBytes(int p) const
{
    uint64_t n = 0;
    for (const auto& chunk : chunks_[static_cast<size_t>(p)])
        n += chunk.second;
    return n;
}

void SpillFile::read(int p, std::string& into) const
{
    // `into` is added to, not cleared, so that a group of partitions can be gathered in one
    // string.
    for (const auto& [at, length] : chunks_[static_cast<size_t>(p)]) {
        const size_t start = into.size();
        into.resize(start + length);
        size_t done = 0;
        while (done < length) {
            const ssize_t n =
                ::pread(fd_, into.data() + start + done, length - done, static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR)
                continue;
            // A result of 0 means the file ended inside a recorded chunk; errno says nothing then,
            // so EIO stands in.
            if (n <= 0)
                fail(n < 0 ? errno : EIO, false);
            done += static_cast<size_t>(n);
        }
    }
}

// The error code comes as an argument because the calls that build the message may change errno.
// The byte count in the message covers finished chunks only.
void SpillFile::fail(int code, bool writing) const
{
    const bool full = code == ENOSPC || code == EDQUOT || code == EFBIG;
    const std::string cause = std::strerror(code);
    if (full)
        throw SpillError(
            db::englishMessages()
                ? "The temporary folder '" + folder_ +
                      "' has no room for the rows of the stream comparison (" + cause + " after " +
                      std::to_string(written_.load()) +
                      " bytes of one side). Free some space there or choose another temporary folder."
                : "Во временной папке '" + folder_ + "' нет места для строк сравнения потоком (" + cause +
                      " после " + std::to_string(written_.load()) +
                      " байт одной стороны). Освободите место или выберите другую временную папку.");
    throw SpillError(db::englishMessages()
                         ? std::string("Cannot ") + (writing ? "write" : "make or read") +
                               " a temporary file of the stream comparison in the folder '" + folder_ +
                               "': " + cause
                         : std::string("Не удалось ") + (writing ? "записать" : "создать или прочитать") +
                               " временный файл сравнения потоком в папке '" + folder_ + "': " + cause);
}

} // namespace qv::stream
