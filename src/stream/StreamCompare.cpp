// The stream comparison, in the order it runs:
//   1. each side's reader (a thread of its own) learns the columns of its statement from a
//      run that returns no rows (once both sides have, the method is known:
//      Run::publishKeyTypes; a SQLite side with a text key also asks for the plan of its
//      ordered statement, sqliteOrdersTextsWithoutSort), and streams its statement (ordered
//      by the key unless the run cannot be a merge: streamOrderBy, Run::streamsOrdered),
//      handing batches of rows to a bounded queue (BatchQueue);
//   2. merging, the worker reads both queues, checks that each side's keys rise strictly
//      under the comparison's key rule (SideStream::next), pairs the rows of equal keys, drops
//      pairs without differences and keeps everything else (merge); partitioning, the worker
//      and a helper thread each write one side's rows into its partitions (spillSide), then
//      the worker and a helper thread compare the partitions group by group
//      (comparePartitions, findDiffering);
//   3. a failure (of either reader, the merge or the partitioning) or a stop closes both
//      queues and stops both statements under the stop policy (db/StatementStop.h), so that
//      neither reader nor the worker waits for the other side: a side whose server no longer
//      answers is cut off after the policy's grace. The temporary files have no names, and
//      go when the run's state does.
#include "stream/StreamCompare.h"

#include "db/MessageLanguage.h"
#include "db/ResultLayout.h"
#include "db/StatementStop.h"
#include "engine/ColumnPairs.h"
#include "engine/CompareEngine.h"
#include "engine/KeyIndex.h"
#include "engine/KeyReader.h"
#include "load/PaneLoad.h"
#include "sql/ExactText.h"
#include "sql/Identifiers.h"
#include "stream/SpillFile.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace qv::stream {

using db::DbError;
using db::FieldType;
using db::MemTable;
using engine::detail::Key;
using engine::detail::KeyMode;
using engine::detail::KeyReader;

namespace {

// Texts and byte strings are ordered by their bytes on both sides; every other type by value.
bool orderedByBytes(FieldType t)
{
    return db::isTextType(t) || db::isBinaryType(t);
}

// The batches one reader hands to the merge: at most kQueuedBatches wait, so a reader that is
// ahead waits for the merge (and its server for it) instead of filling memory.
class BatchQueue {
public:
    // False when the merge wants no more rows: the batch is dropped.
    bool push(MemTable&& batch)
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return closed_ || batches_.size() < StreamCompare::kQueuedBatches; });
        if (closed_)
            return false;
        batches_.push_back(std::move(batch));
        ready_.notify_one();
        return true;
    }
    // The reader has ended (error empty: every row was pushed).
    void end(std::string error)
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
        error_ = std::move(error);
        ready_.notify_all();
    }
    // The next batch; false at the end of the stream, then error() says whether it failed,
    // or once the queue was closed.
    bool pop(MemTable& into)
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !batches_.empty() || ended_ || closed_; });
        if (batches_.empty())
            return false;
        into = std::move(batches_.front());
        batches_.pop_front();
        room_.notify_one();
        return true;
    }
    // The run stops: waiting and later pushes and pops return at once.
    void close()
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        batches_.clear();
        spare_.close();
        room_.notify_all();
        ready_.notify_all();
    }
    // A batch the merge is done with, its rows cleared: the reader fills it again rather
    // than taking new memory for every batch. One waits at most; another is dropped.
    void recycle(MemTable&& batch)
    {
        const std::lock_guard lock(mutex_);
        if (!closed_ && !spare_.isActive())
            spare_ = std::move(batch);
    }
    // The batch recycle() left, if any.
    bool takeSpare(MemTable& into)
    {
        const std::lock_guard lock(mutex_);
        if (!spare_.isActive())
            return false;
        into = std::move(spare_);
        return true;
    }
    std::string error() const
    {
        const std::lock_guard lock(mutex_);
        return error_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable room_, ready_;
    std::deque<MemTable> batches_;
    MemTable spare_; // open when there is one
    bool closed_ = false;
    bool ended_ = false;
    std::string error_;
};

// Adds one to a count only the merge writes (others only read it): no locked instruction
// for every row.
void bump(std::atomic<int64_t>& count)
{
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// A table of the same columns (a loader may have retyped one since the other was made).
bool sameColumns(const MemTable& a, const MemTable& b)
{
    if (a.columnCount() != b.columnCount())
        return false;
    for (int c = 0; c < a.columnCount(); ++c)
        if (a.column(c).name != b.column(c).name || a.column(c).type != b.column(c).type ||
            a.column(c).size != b.column(c).size)
            return false;
    return true;
}

// A failure that belongs to one side's statement.
struct SideError {
    int side;
    std::string message;
};

// A later batch has the first one's column types (`types`, filled from the first batch): a
// loader that retypes a column as values arrive (SQLite without a declared type) would
// otherwise change the rules midway.
void checkColumnTypes(const MemTable& t, std::vector<FieldType>& types, int side)
{
    if (types.empty())
        for (const db::ColumnDef& c : t.columns())
            types.push_back(c.type);
    for (int c = 0; c < t.columnCount() && c < static_cast<int>(types.size()); ++c)
        if (t.column(c).type != types[static_cast<size_t>(c)])
            throw SideError{-1, db::englishMessages()
                                    ? "A streamed comparison is not possible: the type of the column " +
                                          t.column(c).name + " of the " + (side == 0 ? "first" : "second") +
                                          " query changed while it was read. Use the memory mode."
                                    : "Сравнение потоком невозможно: тип колонки " + t.column(c).name + " " +
                                          (side == 0 ? "первого" : "второго") +
                                          " запроса изменился во время чтения. Выполните обычное сравнение."};
}

} // namespace

std::string streamOrderBy(const std::string& paneSql, std::optional<db::DbKind> kind,
                          const std::vector<std::string>& keyColumns, const std::vector<FieldType>& keyTypes)
{
    if (!kind)
        return {};
    const sql::Dialect dialect = sql::dialectForKind(kind);
    std::string text = paneSql + "\norder by ";
    for (size_t k = 0; k < keyColumns.size(); ++k) {
        if (k)
            text += ", ";
        const std::string name = sql::quoteIdentifier(keyColumns[k], dialect, true);
        // Texts in byte order (PostgreSQL: every text type through text, json and uuid taking
        // no collation of their own; MySQL: utf8mb4_bin would pad with blanks, a trailing blank
        // would tie).
        if (k < keyTypes.size() && db::isTextType(keyTypes[k]))
            sql::appendExactTextTerm(text, name, dialect);
        else
            text += name;
        // NULLs sort last in PostgreSQL unless told.
        if (*kind == db::DbKind::PostgreSQL)
            text += " nulls first";
    }
    return text;
}

// ---- the run's shared state ---------------------------------------------------------------

struct StreamCompare::Run {
    std::array<db::Query*, 2> queries{};
    std::vector<std::string> keyFields;
    engine::CompareOptions options;
    std::function<void()> onDone;

    std::atomic<bool> done{false};
    std::atomic<bool> cancel{false};
    std::array<std::atomic<int64_t>, 2> read{};
    std::array<std::atomic<int64_t>, 2> kept{};
    std::array<std::atomic<uint64_t>, 2> spilled{};
    StreamMethod requested = StreamMethod::Auto;
    std::string tempFolder;
    std::array<BatchQueue, 2> queues;
    std::array<db::StatementStop, 2> stops; // one policy per side's connection
    std::atomic<bool> stopped{false};

    // Results, read by the owner after the run's end: the first failure wins (a side stopped
    // because the other failed fails too, and says nothing new).
    Outcome outcome = Outcome::Failed;
    std::string error;
    int failedSide = -1;
    bool failed = false; // under failMutex until the run's end
    std::mutex failMutex;
    // The first side's look at its columns has ended (or the run stops): a key column missing
    // on the second side is reported only then, so that a column both queries lack is named
    // for the first query, as the comparison in memory names it.
    bool firstProbed = false; // under probeMutex
    std::mutex probeMutex;
    std::condition_variable probeEnded;

    void markFirstProbed()
    {
        {
            const std::lock_guard lock(probeMutex);
            firstProbed = true;
        }
        probeEnded.notify_all();
    }
    void waitForFirstProbe()
    {
        std::unique_lock lock(probeMutex);
        probeEnded.wait(lock, [this] { return firstProbed || stopped.load(); });
    }
    // The method, once both sides have told their key columns' types (under probeMutex).
    std::array<std::optional<std::vector<FieldType>>, 2> keyTypes;
    // Whether each side's server gives its text keys in byte order without a sort (written
    // before keyTypes, under probeMutex; read by the worker once the method is known).
    std::array<bool, 2> textsInOrder{};
    std::atomic<StreamMethod> method{StreamMethod::Auto};

    // Side `side`'s key types, as its look at its columns found them, and whether its server
    // orders its texts by their bytes without a sort: once both sides' are known, so is the
    // run's method.
    void publishKeyTypes(int side, std::vector<FieldType> types, bool inOrder)
    {
        {
            const std::lock_guard lock(probeMutex);
            textsInOrder[static_cast<size_t>(side)] = inOrder;
            keyTypes[static_cast<size_t>(side)] = std::move(types);
            if (!keyTypes[0] || !keyTypes[1])
                return;
            method.store(
                requested != StreamMethod::Auto
                    ? requested
                    : chooseStreamMethod(*keyTypes[0], *keyTypes[1], textsInOrder[0], textsInOrder[1]));
        }
        probeEnded.notify_all();
    }
    // Whether a side whose key has these types streams its rows ordered by the key. It cannot
    // wait for the other side's types (a side that fails must fail while the other side's
    // server may not answer at all), so it orders unless the method cannot be the merge or
    // the order costs its server a sort of texts: a run partitioned anyway takes the rows in
    // any order.
    bool streamsOrdered(const std::vector<FieldType>& types, bool inOrder) const
    {
        if (requested != StreamMethod::Auto)
            return requested == StreamMethod::Merge;
        return inOrder ||
               std::none_of(types.begin(), types.end(), [](FieldType t) { return db::isTextType(t); });
    }
    // Auto's method for the key types the first batches really have (a SQLite column without
    // a declared type reports text until its values say otherwise).
    StreamMethod autoMethodFor(const std::vector<FieldType>& first, const std::vector<FieldType>& second)
    {
        const std::lock_guard lock(probeMutex);
        return chooseStreamMethod(first, second, textsInOrder[0], textsInOrder[1]);
    }
    // The run's method for the worker (Auto when the run stops first).
    StreamMethod waitForMethod()
    {
        std::unique_lock lock(probeMutex);
        probeEnded.wait(lock, [this] { return method.load() != StreamMethod::Auto || stopped.load(); });
        return method.load();
    }

    // Both statements end: the queues stop taking and giving rows, and both sides are asked
    // to stop. Returns at once; from any of the run's threads or the owner's.
    void stopBoth()
    {
        if (stopped.exchange(true))
            return;
        {
            const std::lock_guard lock(probeMutex); // a waiter sees stopped, or is woken below
        }
        probeEnded.notify_all();
        for (BatchQueue& q : queues)
            q.close();
        for (db::StatementStop& s : stops)
            s.request();
    }
    // A failure of `side` (-1: the comparison refused the rows) stops the whole run.
    void fail(int side, std::string message)
    {
        {
            const std::lock_guard lock(failMutex);
            if (!failed) {
                failed = true;
                failedSide = side;
                error = std::move(message);
            }
        }
        stopBoth();
    }
};

namespace {

using Run = StreamCompare::Run;

// Whether SQLite gives the rows of `orderedSql` (a side's statement ordered by its key,
// streamOrderBy) without sorting them, its text keys in the order of their UTF-8 bytes: the
// database's texts are UTF-8 (binary collation compares a UTF-16 database's texts in UTF-16),
// no key column is a uuid (a column of that type has numeric affinity: a text that looks like
// a number is kept as a number, which sorts before every text), and the plan reads the rows
// in that order as they are stored (a table without rowid whose primary key is the key, or a
// covering index in binary collation) rather than sorting them, or reading an index that is
// not covering (a look-up of its row for every entry: on a table of random keys many times
// the time of the partition's plain scan). Nothing runs but the plan; any failure here says
// no, and the statement itself tells its error.
bool sqliteOrdersTextsWithoutSort(db::Query& q, const std::string& orderedSql,
                                  const std::vector<FieldType>& types)
{
    if (std::any_of(types.begin(), types.end(), [](FieldType t) { return t == FieldType::ftGuid; }))
        return false;
    try {
        {
            db::Query encoding(q.connection());
            encoding.setSql("pragma encoding");
            encoding.open();
            const MemTable& t = encoding.rows();
            if (t.rowCount() != 1 || t.columnCount() < 1 || t.textAt(t.physAt(0), 0) != "UTF-8")
                return false;
        }
        q.setSql("explain query plan " + orderedSql); // the query keeps its parameters
        q.open();
        const MemTable& plan = q.rows();
        int detail = -1;
        for (int c = 0; c < plan.columnCount(); ++c)
            if (plan.column(c).name == "detail")
                detail = c;
        bool sorted = detail < 0;
        // "USE TEMP B-TREE FOR ORDER BY" (or for its right part, or its last term); "SCAN t
        // USING INDEX i" (not "USING COVERING INDEX").
        for (int pos = 0; pos < plan.rowCount() && !sorted; ++pos) {
            const std::string step = plan.textAt(plan.physAt(pos), detail);
            sorted =
                step.find("ORDER BY") != std::string::npos || step.find("USING INDEX") != std::string::npos;
        }
        q.close();
        return !sorted;
    } catch (const DbError&) {
        q.close();
        return false;
    }
}

// One side's reader: the statement's columns from a run without rows, then the ordered
// statement streamed into the side's queue.
void readSide(Run& run, int side, std::optional<db::DbKind> kind)
{
    db::Query& q = *run.queries[static_cast<size_t>(side)];
    BatchQueue& queue = run.queues[static_cast<size_t>(side)];
    const std::string paneSql = load::wrapPaneQuery(q.sql(), kind);
    std::string sent = paneSql;
    // The first side's probe ends with this, whichever way it ends.
    struct FirstProbe {
        Run& run;
        bool pending;
        void ended()
        {
            if (pending)
                run.markFirstProbed();
            pending = false;
        }
        ~FirstProbe() { ended(); }
    } firstProbe{run, side == 0};
    try {
        if (paneSql.empty())
            throw DbError("Unknown database kind");
        q.setSql(paneSql + "\nlimit 0");
        sent = q.sql();
        q.open();
        const MemTable& probe = q.rows();
        const db::ResultLayout layout = db::resultLayout(probe);
        std::vector<std::string> names;
        std::vector<FieldType> types;
        for (const std::string& key : run.keyFields) {
            const int col = db::findQueryField(probe, layout, key);
            if (col < 0) {
                if (side == 1)
                    run.waitForFirstProbe();
                throw DbError("Field '" + key + "' not found in the " + (side == 0 ? "first" : "second") +
                              " query");
            }
            names.push_back(probe.column(col).name);
            types.push_back(probe.column(col).type);
        }
        q.close();
        firstProbe.ended();
        // MySQL ends a statement whose client reads nothing for net_write_timeout (60 s by
        // default): a side that waits while the other side's server prepares its first rows
        // (a sort, say) must not lose its connection.
        if (kind == db::DbKind::MySQL) {
            db::Query session(q.connection()); // the query keeps its parameters
            session.setSql("set session net_write_timeout = 86400");
            session.execute();
        }
        // Both sides' key types decide the method; partitioning, the server's own order will do.
        const std::string orderedSql = streamOrderBy(paneSql, kind, names, types);
        const bool inOrder =
            run.requested == StreamMethod::Auto && kind == db::DbKind::SQLite &&
            std::any_of(types.begin(), types.end(), [](FieldType t) { return db::isTextType(t); }) &&
            sqliteOrdersTextsWithoutSort(q, orderedSql, types);
        const bool ordered = run.streamsOrdered(types, inOrder);
        run.publishKeyTypes(side, types, inOrder);
        q.setSql(ordered ? orderedSql : paneSql);
        sent = q.sql();
        // (A stop asked before now has armed the connection: the statement is not sent.)
        bool cancelled = false;
        q.openInBatches(
            [&run, side, &queue, &cancelled](MemTable& t) {
                MemTable batch, spare;
                if (queue.takeSpare(spare) && sameColumns(spare, t)) {
                    batch.takeFrom(std::move(t));
                    t.takeFrom(std::move(spare));
                } else {
                    db::takeBatch(t, batch);
                }
                // The merge has ended: the statement is stopped rather than read to its end.
                if (!queue.push(std::move(batch)) && !cancelled) {
                    cancelled = true;
                    run.stops[static_cast<size_t>(side)].request();
                }
            },
            StreamCompare::kBatchRows);
        MemTable last;
        last.takeFrom(std::move(q.rows()));
        run.stops[static_cast<size_t>(side)].ended();
        queue.push(std::move(last));
        queue.end({});
    } catch (const std::exception& e) {
        run.stops[static_cast<size_t>(side)].ended();
        std::string error = load::userQueryError(e.what(), sent);
        queue.end(error);
        // The other side is stopped now, not when the merge gets round to this queue: the
        // merge may be waiting for the other side's first rows.
        run.fail(side, std::move(error));
    }
}

// One side as the merge reads it: the current row of the current batch, and the row before
// it (whose batch is kept until the next one arrives), for the order check.
class SideStream {
public:
    SideStream(Run& run, int side) : run_(run), side_(side), queue_(run.queues[static_cast<size_t>(side)]) {}

    // The first batch (the end of the stream comes with one at least, unless it failed).
    const MemTable& first()
    {
        if (!queue_.pop(batch_))
            fail();
        checkColumns(batch_);
        return batch_;
    }
    void setReader(const KeyReader* reader) { reader_ = reader; }

    // Moves to the next row; false at the end of the stream. Checks the key order.
    bool next()
    {
        if (!step())
            return false;
        if (hasPrev_) {
            const int order = engine::detail::compareKeys(reader_->mode(), prevKey_, key_);
            if (order == 0)
                refuseRepeat();
            if (order > 0)
                throw SideError{-1, engine::streamOrderMessage(
                                        side_ == 0, run_.keyFields,
                                        prevInBatch_ ? reader_->values(batch_, prevPhys_) : prevValues_,
                                        reader_->values(table(), phys_))};
        }
        return true;
    }

    const MemTable& table() const { return batch_; }
    // The first batch, taken away before any row was read (the rows go to the partitions).
    MemTable takeFirst()
    {
        MemTable t;
        t.takeFrom(std::move(batch_));
        return t;
    }
    uint32_t phys() const { return phys_; }
    const Key& key() const { return key_; }

private:
    // The next row without checks.
    bool step()
    {
        if (pos_ >= 0) {
            prevKey_ = key_;
            prevPhys_ = phys_;
            prevInBatch_ = true;
            hasPrev_ = true;
            buf_ ^= 1; // the previous key's bytes stay where they are
        }
        ++pos_;
        if (pos_ >= batch_.rowCount()) {
            // The batch goes: the previous row's key (and, for a message, its values) is
            // kept apart, so that only one batch per side is held here.
            if (hasPrev_) {
                prevOwned_.assign(prevKey_.s);
                prevKey_.s = prevOwned_;
                prevValues_ = reader_->values(batch_, prevPhys_);
                prevInBatch_ = false;
            }
            batch_.clearRows();
            queue_.recycle(std::move(batch_));
            do {
                if (!queue_.pop(batch_)) {
                    if (!queue_.error().empty())
                        fail();
                    return false;
                }
                checkColumns(batch_);
            } while (batch_.rowCount() == 0);
            pos_ = 0;
        }
        phys_ = batch_.physAt(pos_);
        key_ = reader_->read(batch_, phys_, bufs_[buf_]);
        bump(run_.read[static_cast<size_t>(side_)]);
        return true;
    }

    void checkColumns(const MemTable& t) { checkColumnTypes(t, types_, side_); }

    // Equal keys arrive together: the repeat is counted through to its last row.
    [[noreturn]] void refuseRepeat()
    {
        const std::vector<db::Value> values = reader_->values(table(), phys_);
        std::string owned(prevKey_.s);
        Key repeated = prevKey_;
        repeated.s = owned;
        int rows = 2;
        while (step() && engine::detail::keysEqual(reader_->mode(), repeated, key_))
            ++rows;
        throw SideError{-1, engine::duplicateKeyMessage(side_ == 0, run_.keyFields, values, rows)};
    }

    [[noreturn]] void fail() { throw SideError{side_, queue_.error()}; }

    Run& run_;
    const int side_;
    BatchQueue& queue_;
    const KeyReader* reader_ = nullptr;
    MemTable batch_;
    std::vector<FieldType> types_; // of the first batch
    int pos_ = -1;
    uint32_t phys_ = 0;
    Key key_;
    std::string bufs_[2];
    int buf_ = 0;
    Key prevKey_;
    uint32_t prevPhys_ = 0;
    bool prevInBatch_ = false; // else its key is in prevOwned_, its values in prevValues_
    std::string prevOwned_;
    std::vector<db::Value> prevValues_;
    bool hasPrev_ = false;
};

// A row of a batch appended to a kept table of the same columns.
void copyRow(const MemTable& src, uint32_t phys, MemTable& dst)
{
    const uint32_t to = dst.addPhysicalRow(true);
    for (int c = 0; c < src.columnCount(); ++c) {
        if (src.isNull(phys, c))
            continue;
        switch (db::storageOf(src.column(c).type)) {
        case db::Storage::Int:
            dst.setInt(to, c, src.intAt(phys, c));
            break;
        case db::Storage::Double:
            dst.setDouble(to, c, src.doubleAt(phys, c));
            break;
        case db::Storage::Bytes:
            dst.setBytes(to, c, src.bytesAt(phys, c));
            break;
        }
    }
}

// The kept tables made with the columns of each side's first batch (their names as a load
// names them), and the engine's own column pairs and key rule for them (its refusals
// included: a key column missing).
engine::detail::Columns makeKeptTables(const Run& run, const MemTable& first1, const MemTable& first2,
                                       std::array<MemTable, 2>& kept)
{
    for (int s = 0; s < 2; ++s) {
        const MemTable& t = s == 0 ? first1 : first2;
        std::vector<db::ColumnDef> columns = t.columns();
        const std::vector<std::string> names = db::uniqueColumnNames(columns);
        for (size_t c = 0; c < columns.size(); ++c)
            columns[c].name = names[c];
        kept[static_cast<size_t>(s)].create(std::move(columns));
    }
    return engine::detail::resolveColumns(kept[0], kept[1], run.keyFields, run.options);
}

void partitionFrom(Run& run, std::array<MemTable, 2>& kept, MemTable first1, MemTable first2);

std::vector<FieldType> typesOf(const MemTable& t, const std::vector<int>& cols)
{
    std::vector<FieldType> types;
    for (int c : cols)
        types.push_back(t.column(c).type);
    return types;
}

// The merge of both streams into the kept tables.
void merge(Run& run, std::array<MemTable, 2>& kept)
{
    SideStream a(run, 0), b(run, 1);
    const MemTable& first1 = a.first();
    const MemTable& first2 = b.first();
    const engine::detail::Columns cols = makeKeptTables(run, first1, first2, kept);
    // Auto chose by the types the look at the columns found; a column without a declared type
    // takes its type from its first value, which may make the run one to partition (a text
    // against a number, say): the rows, ordered or not, are partitioned then.
    if (run.requested == StreamMethod::Auto &&
        run.autoMethodFor(typesOf(kept[0], cols.keys1), typesOf(kept[1], cols.keys2)) !=
            StreamMethod::Merge) {
        run.method.store(StreamMethod::Partition);
        partitionFrom(run, kept, a.takeFirst(), b.takeFirst());
        return;
    }
    for (size_t k = 0; k < cols.keys1.size(); ++k) {
        const FieldType t1 = kept[0].column(cols.keys1[k]).type, t2 = kept[1].column(cols.keys2[k]).type;
        if (orderedByBytes(t1) != orderedByBytes(t2))
            throw SideError{-1, db::englishMessages()
                                    ? "A streamed comparison is not possible: the key column " + run.keyFields[k] +
                                          " is text in one query and not text in the other, and the servers "
                                          "would order it differently. Use the memory mode."
                                    : "Сравнение потоком невозможно: ключевая колонка " + run.keyFields[k] +
                                          " — текст в одном запросе и не текст в другом, и серверы упорядочат её "
                                          "по-разному. Выполните обычное сравнение."};
    }
    const KeyReader reader1(engine::detail::keyParts(kept[0], cols.keys1, kept[1], cols.keys2), true);
    const KeyReader reader2(engine::detail::keyParts(kept[1], cols.keys2, kept[0], cols.keys1), true);
    a.setReader(&reader1);
    b.setReader(&reader2);
    const KeyMode mode = reader1.mode();

    auto keep = [&](int side, const SideStream& s) {
        copyRow(s.table(), s.phys(), kept[static_cast<size_t>(side)]);
        bump(run.kept[static_cast<size_t>(side)]);
    };
    auto stopped = [&run] { return run.cancel.load(std::memory_order_relaxed); };
    bool haveA = a.next(), haveB = b.next();
    uint32_t tick = 0;
    while (haveA && haveB) {
        if ((++tick & 0xFFF) == 0 && stopped())
            return;
        const int order = engine::detail::compareKeys(mode, a.key(), b.key());
        if (order == 0) {
            if (engine::detail::rowsDiffer(cols.pairs, run.options, a.table(), a.phys(), b.table(),
                                           b.phys())) {
                keep(0, a);
                keep(1, b);
            }
            haveA = a.next();
            haveB = b.next();
        } else if (order < 0) {
            keep(0, a);
            haveA = a.next();
        } else {
            keep(1, b);
            haveB = b.next();
        }
    }
    for (; haveA && !stopped(); haveA = a.next())
        keep(0, a);
    for (; haveB && !stopped(); haveB = b.next())
        keep(1, b);
}

// ---- partitioning -----------------------------------------------------------------------------

// The first batch of a side (the end of the stream comes with one at least, unless it failed
// or the run stopped).
bool firstBatch(Run& run, int side, MemTable& into)
{
    BatchQueue& queue = run.queues[static_cast<size_t>(side)];
    if (queue.pop(into))
        return true;
    if (!queue.error().empty())
        throw SideError{side, queue.error()};
    return false;
}

// One side's rows, from its queue into its partitions: the partition of a row is the top bits
// of the hash of its key as the comparison matches keys.
void spillSide(Run& run, int side, MemTable batch, const KeyReader& reader, SpillFile& file)
{
    BatchQueue& queue = run.queues[static_cast<size_t>(side)];
    const RowCodec codec(batch.columns());
    const KeyMode mode = reader.mode();
    std::vector<FieldType> types;
    std::string keyBuf;
    auto& read = run.read[static_cast<size_t>(side)];
    for (;;) {
        if (run.stopped.load(std::memory_order_relaxed))
            return;
        checkColumnTypes(batch, types, side);
        for (int pos = 0; pos < batch.rowCount(); ++pos) {
            const uint32_t phys = batch.physAt(pos);
            const Key key = reader.read(batch, phys, keyBuf);
            const int p =
                static_cast<int>(engine::detail::hashKey(mode, key) >> (64 - StreamCompare::kPartitionBits));
            codec.encode(batch, phys, file.buffer(p));
            file.added(p);
            bump(read);
        }
        run.spilled[static_cast<size_t>(side)].store(file.bytesWritten(), std::memory_order_relaxed);
        batch.clearRows();
        queue.recycle(std::move(batch));
        if (!queue.pop(batch)) {
            if (!queue.error().empty())
                throw SideError{side, queue.error()};
            break;
        }
    }
    if (run.stopped.load())
        return;
    file.flush();
    run.spilled[static_cast<size_t>(side)].store(file.bytesWritten(), std::memory_order_relaxed);
}

// Puts a kept table's rows in key order, as the merge keeps them.
void sortByKey(MemTable& t, const KeyReader& ordered)
{
    struct Row {
        bool null;
        int64_t i;
        std::string s;
        uint32_t phys;
    };
    std::vector<Row> rows;
    rows.reserve(static_cast<size_t>(t.rowCount()));
    std::string buf;
    for (int pos = 0; pos < t.rowCount(); ++pos) {
        const uint32_t phys = t.physAt(pos);
        const Key k = ordered.read(t, phys, buf);
        rows.push_back({k.null, k.i, std::string(k.s), phys});
    }
    const KeyMode mode = ordered.mode();
    std::stable_sort(rows.begin(), rows.end(), [mode](const Row& a, const Row& b) {
        return engine::detail::compareKeys(mode, {a.null, a.i, a.s}, {b.null, b.i, b.s}) < 0;
    });
    std::vector<uint32_t> order;
    order.reserve(rows.size());
    for (const Row& r : rows)
        order.push_back(r.phys);
    t.setOrder(std::move(order));
}

// The rows of one group of partitions of both sides (part[0], part[1], rows in physical order)
// that a comparison would mark, found as the comparison finds them: the first side's rows
// looked up in an index of the second side's keys (engine/KeyIndex.h), matched rows compared
// pair by pair under the value rules and the options. `differs[s][phys]` is set for the rows
// to keep. False when a key repeats on either side: the caller then lets the engine refuse
// the group with its own message.
bool findDiffering(const Run& run, const std::array<MemTable, 2>& part, const engine::detail::Columns& cols,
                   std::vector<uint32_t>& directStore, std::array<std::vector<bool>, 2>& differs)
{
    using engine::detail::KeyIndex;
    using engine::detail::kNone;
    const MemTable& t1 = part[0];
    const MemTable& t2 = part[1];
    const uint32_t n1 = static_cast<uint32_t>(t1.rowCount()), n2 = static_cast<uint32_t>(t2.rowCount());
    const KeyReader reader1(engine::detail::keyParts(t1, cols.keys1, t2, cols.keys2));
    const KeyReader reader2(engine::detail::keyParts(t2, cols.keys2, t1, cols.keys1));
    differs[0].assign(n1, false);
    differs[1].assign(n2, false);
    std::vector<bool> met2(n2, false);
    // The tables were filled in physical order: a position in t2's order is its physical row.
    KeyIndex index2(t2, t2.order(), reader2, directStore);
    std::string buf;
    uint32_t missing = 0;
    for (uint32_t p1 = 0; p1 < n1; ++p1) {
        const Key key = reader1.read(t1, p1, buf);
        KeyIndex::Where where;
        const uint32_t ref = index2.lookup(key, where);
        if (ref == kNone) {
            differs[0][p1] = true;
            index2.add(key, where, n2 + missing++); // met again, the key repeats on this side
            continue;
        }
        if (ref >= n2 || met2[ref])
            return false;
        met2[ref] = true;
        if (engine::detail::rowsDiffer(cols.pairs, run.options, t1, p1, t2, ref)) {
            differs[0][p1] = true;
            differs[1][ref] = true;
        }
    }
    // A row of the second side that no row met is kept, unless another row of its side came
    // first with its key.
    for (uint32_t p2 = 0; p2 < n2; ++p2) {
        if (met2[p2])
            continue;
        KeyIndex::Where where;
        if (index2.lookup(reader2.read(t2, p2, buf), where) != p2)
            return false;
        differs[1][p2] = true;
    }
    return true;
}

// Neighbouring partitions compared together: up to kGroupBytes of temporary file per side
// (the rows of a group can match only rows of the same group on the other side), so that
// few, larger groups cost less setting up.
struct Group {
    int first;
    int last;
};

std::vector<Group> planGroups(const std::array<SpillFile*, 2>& files)
{
    constexpr uint64_t kGroupBytes = 8u << 20;
    std::vector<Group> groups;
    for (int first = 0, last = 0; first < StreamCompare::kPartitions; first = last + 1) {
        std::array<uint64_t, 2> size{files[0]->partitionBytes(first), files[1]->partitionBytes(first)};
        for (last = first; last + 1 < StreamCompare::kPartitions; ++last) {
            const uint64_t more0 = size[0] + files[0]->partitionBytes(last + 1);
            const uint64_t more1 = size[1] + files[1]->partitionBytes(last + 1);
            if (std::max(more0, more1) > kGroupBytes)
                break;
            size = {more0, more1};
        }
        if (size[0] + size[1] > 0)
            groups.push_back({first, last});
    }
    return groups;
}

// One thread's share of the groups: its tables and buffers, and the rows it keeps.
class GroupComparer {
public:
    GroupComparer(Run& run, const std::array<SpillFile*, 2>& files, const std::array<MemTable, 2>& kept,
                  const engine::detail::Columns& cols)
        : run_(run), files_(files), cols_(cols), codecs_{RowCodec(kept[0].columns()), RowCodec(kept[1].columns())}
    {
        for (size_t s = 0; s < 2; ++s)
            kept_[s].create(kept[s].columns());
    }

    // The rows of group `g` that a comparison marks (rows that differ, rows of one side only)
    // added to kept(), as they were read.
    void compare(const Group& g)
    {
        for (size_t s = 0; s < 2; ++s) {
            bytes_[s].clear();
            for (int p = g.first; p <= g.last; ++p)
                files_[s]->read(p, bytes_[s]);
            part_[s].create(kept_[s].columns());
            starts_[s].clear();
            MemTable::Appender load(part_[s]);
            for (size_t at = 0; at < bytes_[s].size();) {
                starts_[s].push_back(at);
                at = codecs_[s].decode(bytes_[s], at, load);
            }
        }
        if (!findDiffering(run_, part_, cols_, directStore_, differs_)) {
            // A repeated key: the engine refuses the group as a whole-table comparison refuses.
            try {
                engine::compareTables(part_[0], part_[1], run_.keyFields, run_.options);
            } catch (const DbError& e) {
                throw SideError{-1, e.what()};
            }
            throw std::logic_error("StreamCompare: a repeated key the comparison accepted");
        }
        for (size_t s = 0; s < 2; ++s) {
            MemTable::Appender keep(kept_[s]);
            for (uint32_t phys = 0; phys < starts_[s].size(); ++phys)
                if (differs_[s][phys]) {
                    codecs_[s].decode(bytes_[s], starts_[s][phys], keep);
                    run_.kept[s].fetch_add(1, std::memory_order_relaxed);
                }
        }
    }

    MemTable& kept(size_t side) { return kept_[side]; }

private:
    Run& run_;
    const std::array<SpillFile*, 2>& files_;
    const engine::detail::Columns& cols_;
    std::array<RowCodec, 2> codecs_;
    std::array<MemTable, 2> kept_;
    std::array<std::string, 2> bytes_;
    std::array<std::vector<size_t>, 2> starts_; // of each loaded row in `bytes_`, by physical row
    std::array<MemTable, 2> part_;
    std::array<std::vector<bool>, 2> differs_;
    std::vector<uint32_t> directStore_;
};

// The partitions of both sides compared group by group on two threads; the rows they keep end
// in `kept`. A group that fails (a repeated key) stops both threads: the failure of the first
// such group in partition order is the run's, whichever thread met it first.
void comparePartitions(Run& run, const std::array<SpillFile*, 2>& files, std::array<MemTable, 2>& kept,
                       const engine::detail::Columns& cols)
{
    const std::vector<Group> groups = planGroups(files);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    struct Share {
        std::unique_ptr<GroupComparer> comparer;
        bool failed = false;
        size_t group = 0; // the group it failed in
        SideError error{-1, {}};
    };
    std::array<Share, 2> shares;
    auto work = [&](Share& share) {
        try {
            share.comparer = std::make_unique<GroupComparer>(run, files, kept, cols);
            // Groups are handed out in order: once one fails, every group before it was taken.
            while (!failed.load() && !run.cancel.load(std::memory_order_relaxed) &&
                   (share.group = next.fetch_add(1)) < groups.size())
                share.comparer->compare(groups[share.group]);
        } catch (const SideError& e) {
            share.error = e;
            share.failed = failed = true;
        } catch (const std::exception& e) {
            share.error = SideError{-1, e.what()};
            share.failed = failed = true;
        }
    };
    std::thread helper(work, std::ref(shares[1]));
    work(shares[0]);
    helper.join();
    if (failed.load()) {
        const bool second = shares[1].failed && (!shares[0].failed || shares[1].group < shares[0].group);
        throw shares[second ? 1 : 0].error;
    }
    for (const Share& share : shares)
        for (size_t s = 0; s < 2 && share.comparer; ++s) {
            const MemTable& t = share.comparer->kept(s);
            for (int pos = 0; pos < t.rowCount(); ++pos)
                copyRow(t, t.physAt(pos), kept[s]);
        }
}

// Both streams partitioned into temporary files, then compared group of partitions by group.
void partitionFrom(Run& run, std::array<MemTable, 2>& kept, MemTable first1, MemTable first2)
{
    const engine::detail::Columns cols = makeKeptTables(run, first1, first2, kept);
    const KeyReader reader1(engine::detail::keyParts(kept[0], cols.keys1, kept[1], cols.keys2));
    const KeyReader reader2(engine::detail::keyParts(kept[1], cols.keys2, kept[0], cols.keys1));
    std::string folder = run.tempFolder;
    if (folder.empty()) {
        std::error_code ec;
        folder = std::filesystem::temp_directory_path(ec).string();
        if (ec)
            folder = "/tmp";
    }
    SpillFile file1(folder, StreamCompare::kPartitions), file2(folder, StreamCompare::kPartitions);
    // The second side on a thread of its own; a failure there stops the run (and so this side).
    std::thread second([&] {
        try {
            spillSide(run, 1, std::move(first2), reader2, file2);
        } catch (const SideError& e) {
            run.fail(e.side, e.message);
        } catch (const std::exception& e) {
            run.fail(-1, e.what());
        }
    });
    try {
        spillSide(run, 0, std::move(first1), reader1, file1);
    } catch (...) {
        run.stopBoth();
        second.join();
        throw;
    }
    second.join();
    if (run.stopped.load())
        return;
    comparePartitions(run, {&file1, &file2}, kept, cols);
    if (run.cancel.load())
        return;
    const KeyReader ordered1(engine::detail::keyParts(kept[0], cols.keys1, kept[1], cols.keys2), true);
    const KeyReader ordered2(engine::detail::keyParts(kept[1], cols.keys2, kept[0], cols.keys1), true);
    sortByKey(kept[0], ordered1);
    sortByKey(kept[1], ordered2);
}

// The same from the start of both streams.
void partition(Run& run, std::array<MemTable, 2>& kept)
{
    MemTable first1, first2;
    if (!firstBatch(run, 0, first1) || !firstBatch(run, 1, first2))
        return;
    partitionFrom(run, kept, std::move(first1), std::move(first2));
}

} // namespace

// ---- the owner's side -----------------------------------------------------------------------

StreamCompare::StreamCompare() = default;

StreamCompare::~StreamCompare()
{
    abandon();
}

namespace {

// The whole run on the calling thread: both readers on threads of their own, the merge here.
void work(Run& run, std::array<MemTable, 2>& kept)
{
    std::array<std::thread, 2> readers;
    for (int s = 0; s < 2; ++s) {
        db::Query* q = run.queries[static_cast<size_t>(s)];
        std::optional<db::DbKind> kind;
        const std::string id = q->connection() ? q->connection()->driverId() : std::string();
        for (db::DbKind k : {db::DbKind::PostgreSQL, db::DbKind::MySQL, db::DbKind::SQLite})
            if (id == db::driverIdFor(k))
                kind = k;
        readers[static_cast<size_t>(s)] = std::thread([&run, s, kind] { readSide(run, s, kind); });
    }
    try {
        if (run.waitForMethod() == StreamMethod::Partition)
            partition(run, kept);
        else
            merge(run, kept); // (a run stopped before the method was known ends at its first batch)
    } catch (const SideError& e) {
        run.fail(e.side, e.message);
    } catch (const std::exception& e) {
        run.fail(-1, e.what());
    }
    if (run.cancel.load())
        run.stopBoth(); // neither reader may wait for a merge that has ended
    // Bounded: a stopped side ends within its stop policy's grace.
    for (std::thread& t : readers)
        t.join();
    run.outcome = run.cancel.load() ? StreamCompare::Outcome::Cancelled
                  : run.failed      ? StreamCompare::Outcome::Failed
                                    : StreamCompare::Outcome::Done;
    if (run.outcome != StreamCompare::Outcome::Failed) {
        run.error.clear();
        run.failedSide = -1;
    }
    if (run.outcome != StreamCompare::Outcome::Done)
        for (MemTable& t : kept)
            t.close();
    for (MemTable& t : kept)
        t.first();
}

} // namespace

StreamCompare::Run& StreamCompare::prepare(db::Query& first, db::Query& second,
                                           std::vector<std::string> keyFields,
                                           const engine::CompareOptions& options)
{
    if (active())
        throw std::logic_error("StreamCompare: the previous run was not collected");
    // The two readers run at once: one connection cannot serve both statements.
    if (first.connection() == second.connection())
        throw std::logic_error("StreamCompare: each side needs a connection of its own");
    run_ = std::make_unique<Run>();
    run_->queries = {&first, &second};
    run_->keyFields = std::move(keyFields);
    run_->options = options;
    run_->requested = method_;
    run_->tempFolder = tempFolder_;
    run_->stops[0].begin(*first.connection());
    run_->stops[1].begin(*second.connection());
    for (MemTable& t : tables_)
        t.close();
    error_.clear();
    return *run_;
}

void StreamCompare::start(db::Query& first, db::Query& second, std::vector<std::string> keyFields,
                          const engine::CompareOptions& options, std::function<void()> onDone)
{
    Run* run = &prepare(first, second, std::move(keyFields), options);
    run->onDone = std::move(onDone);
    worker_ = std::thread([this, run] {
        work(*run, tables_);
        run->done.store(true, std::memory_order_release);
        if (run->onDone)
            run->onDone();
    });
}

bool StreamCompare::active() const
{
    return worker_.joinable();
}

bool StreamCompare::done() const
{
    return run_ && run_->done.load(std::memory_order_acquire);
}

int64_t StreamCompare::rowsRead(int side) const
{
    return run_ ? run_->read[static_cast<size_t>(side)].load(std::memory_order_relaxed) : 0;
}

int64_t StreamCompare::rowsKept(int side) const
{
    return run_ ? run_->kept[static_cast<size_t>(side)].load(std::memory_order_relaxed) : 0;
}

uint64_t StreamCompare::spillBytes(int side) const
{
    return run_ ? run_->spilled[static_cast<size_t>(side)].load(std::memory_order_relaxed) : 0;
}

StreamMethod StreamCompare::method() const
{
    return run_ ? run_->method.load() : StreamMethod::Auto;
}

void StreamCompare::cancel()
{
    if (!run_ || run_->done.load(std::memory_order_acquire))
        return;
    run_->cancel.store(true, std::memory_order_release);
    run_->stopBoth(); // returns at once: the requests go from the stop policy's own threads
}

bool StreamCompare::cancelRequested() const
{
    return run_ && run_->cancel.load(std::memory_order_acquire);
}

void StreamCompare::abandon()
{
    if (!active())
        return;
    cancel();
    finish();
    for (MemTable& t : tables_)
        t.close();
}

bool StreamCompare::abandon(std::chrono::milliseconds bound)
{
    if (!active())
        return true;
    cancel();
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!done())
        return false;
    abandon();
    return true;
}

StreamCompare::Outcome StreamCompare::finish()
{
    if (worker_.joinable())
        worker_.join();
    if (!run_)
        return Outcome::Failed;
    for (db::StatementStop& s : run_->stops)
        s.finish();
    error_ = run_->error;
    return run_->outcome;
}

int StreamCompare::failedSide() const
{
    return run_ ? run_->failedSide : -1;
}

bool StreamCompare::linkCut(int side) const
{
    return run_ && run_->stops[static_cast<size_t>(side)].linkCut();
}

const std::string& StreamCompare::error() const
{
    return error_;
}

MemTable& StreamCompare::table(int side)
{
    return tables_[static_cast<size_t>(side)];
}

} // namespace qv::stream
