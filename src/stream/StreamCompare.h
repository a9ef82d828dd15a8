#pragma once
// Comparing results larger than memory: both queries are read as streams and only the rows
// that differ are kept. Two methods match the rows of the two streams:
//
// Merge. Each side runs one statement: the pane's query wrapped as a pane wraps it (the
// row-mark and marker columns included) and ordered by the key columns in an order every kind
// of database can produce (texts by their bytes, everything else by value, NULLs first; see
// streamOrderBy). The client checks that each stream really arrives in ascending key
// order under the comparison's own key rule (the rule that decides two keys are equal),
// so the merge of the two streams can only pair the rows a whole-table comparison pairs.
// A key that arrives out of order (a server collation that disagrees, keys of different
// kinds on the two sides) stops the run with an error that names the key and the two
// values; a key that repeats on one side stops it with the comparison's duplicate-key
// message. Neither ever gives a wrong result.
//
// Partition. Each side runs the wrapped query as it stands, in whatever order its server
// gives the rows (no sort on the server, so the first rows come at once and a stop never
// waits behind one). Each row goes into one of kPartitions partitions by a hash of its key in
// the form the comparison matches keys by (engine/KeyReader.h: two keys the comparison calls
// equal have equal bytes there, whatever the two columns' types), so rows that can match
// each other, and the rows of a repeated key, always share a partition. The partitions are
// kept in one unnamed temporary file per side (SpillFile.h) in the temporary folder. Once
// both sides are read, the partitions are loaded a group at a time (neighbouring partitions
// up to a fixed size of file per side) and the rows a whole-table comparison would mark are
// found with the engine's own pieces: its key index, key rule and value rules under the
// options; those rows are kept. A key repeated on either side has the group compared by
// engine::compareTables, which refuses it with the whole-table comparison's message. A
// partition of either side holds about 1/kPartitions of its rows; memory holds one group.
//
// Auto picks the merge when the servers' own order of every key column is the comparison's
// (integers, decimals, floating point, dates and times, byte strings on both sides; texts on
// two SQLite sides whose plans read the rows in their bytes' order as stored, a table without
// rowid keyed by them say, in UTF-8 databases), and the partition otherwise (a text or uuid
// key whose byte order costs a sort of the whole result or a look-up per row; key columns of
// unlike kinds, also when the first rows of a column without a declared type show it).
// method() says which the run uses.
//
// Either way the rows that are equal under the comparison's value rules and options are
// dropped and the others kept: the rows of a changed key on both sides, and the rows found on
// one side only. They end in two small tables with the columns a pane's normal load gives
// (cursor on the first row, rows in key order), which the caller then compares with
// engine::compareTables as after a normal load: counts, markers, stepping and scripts
// come from the one engine. Memory is the kept rows plus a fixed budget of row batches (and,
// partitioning, one group of partitions of each side and the partitions' write buffers).
//
// Thread rules: as PaneLoad's. Every member function is called from the owner's thread;
// the two queries (and their connections) belong to the run from start() until finish()
// or abandon() returns. onDone runs on a worker thread as its last act.

#include "db/Connection.h"
#include "db/DbKind.h"
#include "db/Defaults.h"
#include "db/MemTable.h"
#include "engine/CompareOptions.h"
#include "stream/StreamMethod.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv::stream {

// The text of the statement a side streams: `paneSql` (a pane's statement as
// load::wrapPaneQuery makes it) ordered by the key columns. `keyColumns` are the key
// columns' names as the result names them, `keyTypes` their types as a load of the same
// statement reports them. Texts are ordered by their bytes (PostgreSQL: collate "C";
// MySQL: a binary cast of the UTF-8 text; SQLite: collate binary), other types by value,
// NULLs first. Empty for no kind.
std::string streamOrderBy(const std::string& paneSql, std::optional<db::DbKind> kind,
                          const std::vector<std::string>& keyColumns,
                          const std::vector<db::FieldType>& keyTypes);

class StreamCompare {
public:
    enum class Outcome { Done, Failed, Cancelled };

    StreamCompare();
    ~StreamCompare(); // a run still going is cancelled and waited for
    StreamCompare(const StreamCompare&) = delete;
    StreamCompare& operator=(const StreamCompare&) = delete;

    // Starts the run. Each query's connection is open and its text is the pane's query text
    // as typed (its parameters set); the run wraps the text itself and sets the query's text
    // to the statement it streams. `keyFields` are the key columns (the key dialog's list),
    // found by name on both sides as the comparison finds them. Throws std::logic_error when
    // a run is still to be collected.
    void start(db::Query& first, db::Query& second, std::vector<std::string> keyFields,
               const engine::CompareOptions& options = {}, std::function<void()> onDone = {});

    // The method of the next run (default Auto), and the folder of its temporary files when
    // it partitions ("" : the system's, TMPDIR or /tmp). Called before start().
    void setMethod(StreamMethod method) { method_ = method; }
    void setTempFolder(std::string folder) { tempFolder_ = std::move(folder); }
    // The method the run uses: Auto until both sides' columns are known.
    StreamMethod method() const;

    // Started and not yet collected by finish().
    bool active() const;
    // The run has ended; finish() will not wait.
    bool done() const;
    // Rows read from side 0 (first) or 1 (second) so far, and rows of it kept so far.
    int64_t rowsRead(int side) const;
    int64_t rowsKept(int side) const;
    // Bytes of side 0 or 1 written to its temporary file so far (partitioning).
    uint64_t spillBytes(int side) const;

    // Asks both statements to stop under the stop policy of db/StatementStop.h (asked again
    // until they end, a stop before a statement starts kept for it, a side still going after
    // the grace cut off). Returns at once; no effect once the run has ended.
    void cancel();
    bool cancelRequested() const;
    // Stops a run still going and waits for its end (within the stop policy's grace, with the
    // real drivers); what it read is dropped.
    void abandon();
    // The same, waiting at most `bound`: true when the run has ended (or none was active),
    // false when it is still going (it stays active, its stop asked; call again later).
    bool abandon(std::chrono::milliseconds bound);

    // Waits for the run and returns how it ended. After Done, table(0) and table(1) hold the
    // kept rows of each side until taken; after Failed, error() the reason.
    Outcome finish();
    const std::string& error() const;
    // After Failed: the side (0, 1) whose statement failed (error() is then the database's
    // message about the query as typed), or -1 when the comparison refused the rows (a key
    // out of order or repeated, key columns that cannot be streamed).
    int failedSide() const;
    // After finish(): the grace ran out and side 0 or 1 had its link cut (db/StatementStop.h),
    // so that side's connection needs opening again.
    bool linkCut(int side) const;
    db::MemTable& table(int side);

    // The number of rows of one batch handed from a reader to the merge; at most
    // kQueuedBatches batches per side wait between a reader and the merge.
    static constexpr uint32_t kBatchRows = defaults::kStreamBatchRows;
    static constexpr int kQueuedBatches = defaults::kStreamQueuedBatches;
    // Partitioning: the number of partitions of each side (a power of two).
    static constexpr int kPartitionBits = 8;
    static constexpr int kPartitions = 1 << kPartitionBits;

    struct Run; // the state a run shares with its threads

private:
    // A new run's state; throws std::logic_error when a run is still to be collected.
    Run& prepare(db::Query& first, db::Query& second, std::vector<std::string> keyFields,
                 const engine::CompareOptions& options);

    StreamMethod method_ = StreamMethod::Auto;
    std::string tempFolder_;
    std::unique_ptr<Run> run_;
    std::thread worker_;
    std::string error_;
    std::array<db::MemTable, 2> tables_;
};

} // namespace qv::stream
