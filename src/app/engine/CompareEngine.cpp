#include "app/engine/CompareEngine.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

namespace qv::engine {

namespace {

using db::DbError;
using db::FieldType;
using db::MemTable;
using db::Storage;
using db::Value;

constexpr uint32_t kNone = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------------
// Value comparison

// An exact decimal split into sign, integer digits without leading zeros and fraction
// digits without trailing zeros, so that "1.50", "01.5" and "1.5" compare equal.
struct DecimalParts {
    bool ok = false;
    bool negative = false;
    std::string_view whole;
    std::string_view fraction;
};

DecimalParts splitDecimal(std::string_view s)
{
    DecimalParts d;
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        d.negative = s[i] == '-';
        ++i;
    }
    size_t wholeStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    d.whole = s.substr(wholeStart, i - wholeStart);
    if (i < s.size() && s[i] == '.') {
        ++i;
        size_t fracStart = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        d.fraction = s.substr(fracStart, i - fracStart);
    }
    if (i != s.size() || (d.whole.empty() && d.fraction.empty()))
        return d;
    while (!d.whole.empty() && d.whole.front() == '0')
        d.whole.remove_prefix(1);
    while (!d.fraction.empty() && d.fraction.back() == '0')
        d.fraction.remove_suffix(1);
    if (d.whole.empty() && d.fraction.empty())
        d.negative = false; // -0 is 0
    d.ok = true;
    return d;
}

bool decimalsEqual(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    DecimalParts x = splitDecimal(a), y = splitDecimal(b);
    if (!x.ok || !y.ok)
        return false;
    return x.negative == y.negative && x.whole == y.whole && x.fraction == y.fraction;
}

double decimalToDouble(std::string_view s)
{
    double d = 0;
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    std::from_chars(s.data(), s.data() + s.size(), d);
    return d;
}

bool intEqualsDouble(int64_t i, double d)
{
    // long double holds every int64 exactly, so 2^53 + 1 does not equal 2^53.
    return static_cast<long double>(i) == static_cast<long double>(d);
}

// Numeric comparison of two number (or Boolean-as-integer) values.
bool numbersDiffer(const Value& a, const Value& b)
{
    using K = Value::Kind;
    auto isIntLike = [](K k) { return k == K::Int; };
    if (isIntLike(a.kind()) && isIntLike(b.kind()))
        return a.intValue() != b.intValue();
    if (a.kind() == K::Decimal && b.kind() == K::Decimal)
        return !decimalsEqual(a.str(), b.str());
    if (a.kind() == K::Decimal && b.kind() == K::Int)
        return !decimalsEqual(a.str(), std::to_string(b.intValue()));
    if (a.kind() == K::Int && b.kind() == K::Decimal)
        return !decimalsEqual(std::to_string(a.intValue()), b.str());
    if (a.kind() == K::Int && b.kind() == K::Double)
        return !intEqualsDouble(a.intValue(), b.doubleValue());
    if (a.kind() == K::Double && b.kind() == K::Int)
        return !intEqualsDouble(b.intValue(), a.doubleValue());
    auto asDouble = [](const Value& v) {
        switch (v.kind()) {
        case K::Int:
            return static_cast<double>(v.intValue());
        case K::Decimal:
            return decimalToDouble(v.str());
        default:
            return v.doubleValue();
        }
    };
    return asDouble(a) != asDouble(b);
}

// A Boolean taking part in a numeric comparison counts as -1 (true) or 0.
Value boolAsInt(const Value& v)
{
    return Value::fromInt(v.intValue() != 0 ? -1 : 0);
}

bool isTextual(Value::Kind k)
{
    return k == Value::Kind::Text || k == Value::Kind::Bytes;
}

// The inequality of typed values. A conversion that fails (a text that is not a number,
// a date or a Boolean) counts as a difference rather than an error.
bool typedValuesDiffer(const Value& a, const Value& b)
{
    using K = Value::Kind;
    if (a.isNull() || b.isNull())
        return a.isNull() != b.isNull();
    try {
        if (a.isTemporal() || b.isTemporal())
            return a.toDateTimeMicros() != b.toDateTimeMicros();
        if (a.kind() == K::Bool || b.kind() == K::Bool) {
            if (a.kind() == K::Bool && b.kind() == K::Bool)
                return a.intValue() != b.intValue();
            const Value& boolean = a.kind() == K::Bool ? a : b;
            const Value& other = a.kind() == K::Bool ? b : a;
            if (isTextual(other.kind()))
                return boolean.toBool() != Value::fromText(other.str()).toBool();
            return numbersDiffer(boolAsInt(boolean), other);
        }
        if (a.isNumber() && b.isNumber())
            return numbersDiffer(a, b);
        if (a.isNumber() || b.isNumber()) {
            const Value& number = a.isNumber() ? a : b;
            const Value& text = a.isNumber() ? b : a;
            double t = Value::fromText(text.str()).toDouble();
            return numbersDiffer(number, Value::fromDouble(t));
        }
        return a.str() != b.str();
    } catch (const DbError&) {
        return true;
    }
}

// How the cells of one column pair are compared, chosen once per pair.
enum class CellCompare {
    IntInt,       // integers, Booleans, or the same kind of date/time on both sides
    DoubleDouble, // floating point and currency
    IntDouble,
    DoubleInt,
    Bytes,    // texts and byte strings: byte for byte
    BlobText, // a blob of the first table against a text or byte string: NULL reads as ""
    Decimal,  // exact decimals on both sides
    Generic,  // anything else, through typed values
};

bool sameTemporalKind(FieldType a, FieldType b)
{
    auto cls = [](FieldType t) {
        switch (t) {
        case FieldType::ftDate:
            return 1;
        case FieldType::ftTime:
            return 2;
        case FieldType::ftDateTime:
        case FieldType::ftTimeStamp:
            return 3;
        default:
            return 0;
        }
    };
    return cls(a) != 0 && cls(a) == cls(b);
}

CellCompare chooseCompare(FieldType a, FieldType b)
{
    using db::isBinaryType;
    using db::isDecimalType;
    using db::isFloatType;
    using db::isIntegerType;
    using db::isTextType;
    auto textLike = [](FieldType t) { return isTextType(t) || isBinaryType(t); };
    if (a == FieldType::ftBlob)
        return textLike(b) ? CellCompare::BlobText : CellCompare::Generic;
    if (isIntegerType(a) && isIntegerType(b))
        return CellCompare::IntInt;
    if ((a == FieldType::ftBoolean && b == FieldType::ftBoolean) || sameTemporalKind(a, b))
        return CellCompare::IntInt;
    if (isFloatType(a) && isFloatType(b))
        return CellCompare::DoubleDouble;
    if (isIntegerType(a) && isFloatType(b))
        return CellCompare::IntDouble;
    if (isFloatType(a) && isIntegerType(b))
        return CellCompare::DoubleInt;
    if (isDecimalType(a) && isDecimalType(b))
        return CellCompare::Decimal;
    if (textLike(a) && textLike(b))
        return CellCompare::Bytes;
    return CellCompare::Generic;
}

bool cellsDiffer(CellCompare how, const MemTable& t1, uint32_t p1, int c1, const MemTable& t2, uint32_t p2,
                 int c2)
{
    if (how == CellCompare::BlobText)
        return (t1.isNull(p1, c1) ? std::string_view() : t1.bytesAt(p1, c1)) !=
               (t2.isNull(p2, c2) ? std::string_view() : t2.bytesAt(p2, c2));
    if (how == CellCompare::Generic)
        return valuesDiffer(t1, p1, c1, t2, p2, c2);
    bool n1 = t1.isNull(p1, c1), n2 = t2.isNull(p2, c2);
    if (n1 || n2)
        return n1 != n2;
    switch (how) {
    case CellCompare::IntInt:
        return t1.intAt(p1, c1) != t2.intAt(p2, c2);
    case CellCompare::DoubleDouble:
        return t1.doubleAt(p1, c1) != t2.doubleAt(p2, c2);
    case CellCompare::IntDouble:
        return !intEqualsDouble(t1.intAt(p1, c1), t2.doubleAt(p2, c2));
    case CellCompare::DoubleInt:
        return !intEqualsDouble(t2.intAt(p2, c2), t1.doubleAt(p1, c1));
    case CellCompare::Bytes:
        return t1.bytesAt(p1, c1) != t2.bytesAt(p2, c2);
    case CellCompare::Decimal:
        return !decimalsEqual(t1.bytesAt(p1, c1), t2.bytesAt(p2, c2));
    default:
        return valuesDiffer(t1, p1, c1, t2, p2, c2);
    }
}

// ---------------------------------------------------------------------------------
// Keys

// Stable storage for converted key bytes: chunks never move once written.
class Arena {
public:
    std::string_view store(std::string_view s)
    {
        if (s.empty())
            return std::string_view("", 0);
        if (s.size() > left_) {
            size_t size = std::max<size_t>(s.size(), 1u << 16);
            chunks_.push_back(std::make_unique<char[]>(size));
            next_ = chunks_.back().get();
            left_ = size;
        }
        std::memcpy(next_, s.data(), s.size());
        std::string_view out(next_, s.size());
        next_ += s.size();
        left_ -= s.size();
        return out;
    }

private:
    std::vector<std::unique_ptr<char[]>> chunks_;
    char* next_ = nullptr;
    size_t left_ = 0;
};

uint64_t mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

uint64_t hashBytes(std::string_view s)
{
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ s.size();
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        h = (h ^ w) * 0x100000001B3ULL;
        h ^= h >> 29;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, s.data() + i, s.size() - i);
    return mix(h ^ tail);
}

// Where the key columns of one table are and what types the searched table gives them.
struct KeySpec {
    std::vector<int> cols;             // key columns of the table the rows come from
    std::vector<FieldType> types;      // types of the same key columns in the searched table
    std::vector<unsigned char> direct; // the cell needs no conversion to the searched type
};

// The key values of a sequence of rows, in the column types of the table that is searched:
// one integer or one byte string per row for a single key, an encoded byte string for
// several (or a floating-point) key column.
class KeyList {
public:
    enum class Mode { Int, Bytes, Encoded };

    explicit KeyList(const std::vector<FieldType>& types)
    {
        if (types.size() == 1 && db::storageOf(types[0]) == Storage::Int)
            mode_ = Mode::Int;
        else if (types.size() == 1 && db::storageOf(types[0]) == Storage::Bytes)
            mode_ = Mode::Bytes;
        else
            mode_ = Mode::Encoded;
    }

    void reserve(size_t n)
    {
        nulls_.reserve(n);
        if (mode_ == Mode::Int)
            ints_.reserve(n);
        else
            views_.reserve(n);
    }

    // Appends the key of one row; throws DbError when a value cannot take the searched type.
    void add(const MemTable& src, uint32_t phys, const KeySpec& spec)
    {
        if (mode_ != Mode::Encoded) {
            int col = spec.cols[0];
            if (spec.direct[0]) {
                bool null = src.isNull(phys, col);
                nulls_.push_back(null);
                if (mode_ == Mode::Int)
                    ints_.push_back(null ? 0 : src.intAt(phys, col));
                else
                    views_.push_back(null ? std::string_view() : src.bytesAt(phys, col));
                return;
            }
            Value v = src.valueAt(phys, col).convertedTo(spec.types[0]);
            nulls_.push_back(v.isNull());
            if (mode_ == Mode::Int)
                ints_.push_back(v.isNull() ? 0 : v.intValue());
            else
                views_.push_back(v.isNull() ? std::string_view() : arena_.store(v.str()));
            return;
        }
        buf_.clear();
        for (size_t k = 0; k < spec.cols.size(); ++k) {
            int col = spec.cols[k];
            Storage storage = db::storageOf(spec.types[k]);
            if (spec.direct[k]) {
                if (src.isNull(phys, col)) {
                    buf_.push_back('\0');
                    continue;
                }
                buf_.push_back('\1');
                if (storage == Storage::Int)
                    appendInt(src.intAt(phys, col));
                else if (storage == Storage::Double)
                    appendDouble(src.doubleAt(phys, col));
                else
                    appendBytes(src.bytesAt(phys, col));
                continue;
            }
            Value v = src.valueAt(phys, col).convertedTo(spec.types[k]);
            if (v.isNull()) {
                buf_.push_back('\0');
                continue;
            }
            buf_.push_back('\1');
            if (storage == Storage::Int)
                appendInt(v.intValue());
            else if (storage == Storage::Double)
                appendDouble(v.doubleValue());
            else
                appendBytes(v.str());
        }
        nulls_.push_back(false);
        views_.push_back(arena_.store(buf_));
    }

    uint64_t hash(uint32_t i) const
    {
        if (nulls_[i])
            return 0x51ED27A3ULL;
        return mode_ == Mode::Int ? mix(static_cast<uint64_t>(ints_[i])) : hashBytes(views_[i]);
    }

    bool equal(uint32_t i, const KeyList& o, uint32_t j) const
    {
        if (nulls_[i] || o.nulls_[j])
            return nulls_[i] == o.nulls_[j];
        return mode_ == Mode::Int ? ints_[i] == o.ints_[j] : views_[i] == o.views_[j];
    }

    size_t size() const { return nulls_.size(); }

private:
    void appendInt(int64_t v) { buf_.append(reinterpret_cast<const char*>(&v), sizeof v); }
    void appendDouble(double d)
    {
        if (d == 0)
            d = 0; // -0 and 0 are the same key
        buf_.append(reinterpret_cast<const char*>(&d), sizeof d);
    }
    void appendBytes(std::string_view s)
    {
        uint32_t n = static_cast<uint32_t>(s.size());
        buf_.append(reinterpret_cast<const char*>(&n), sizeof n);
        buf_.append(s);
    }

    Mode mode_;
    std::vector<unsigned char> nulls_;
    std::vector<int64_t> ints_;
    std::vector<std::string_view> views_;
    Arena arena_;
    std::string buf_;
};

// First-match hash index over the rows of the searched table (base keys) plus the
// placeholders added to it during a walk (whose keys are probe keys).
class KeyIndex {
public:
    KeyIndex(const KeyList& base, const KeyList& probes, size_t expected) : base_(base), probes_(probes)
    {
        size_t cap = 16;
        while (cap < expected * 2)
            cap <<= 1;
        slots_.assign(cap, Slot{kNone, 0});
        mask_ = cap - 1;
    }

    // Adds base row i unless an earlier row has the same key (the first row in table order wins).
    void addBase(uint32_t i)
    {
        size_t s = find(base_, i, base_.hash(i));
        if (slots_[s].loc == kNone) {
            slots_[s] = Slot{i, i};
            grow();
        }
    }

    // The row whose key equals probe j, or kNone.
    uint32_t lookup(uint32_t j, size_t& slot) const
    {
        slot = find(probes_, j, probes_.hash(j));
        return slots_[slot].loc == kNone ? kNone : slots_[slot].ref;
    }

    // Registers row `ref` (a placeholder) under probe j's key in the slot lookup() reported.
    void addProbe(size_t slot, uint32_t j, uint32_t ref)
    {
        slots_[slot] = Slot{j | kProbeBit, ref};
        grow();
    }

private:
    static constexpr uint32_t kProbeBit = 0x80000000u;
    struct Slot {
        uint32_t loc; // index into base keys, or into probe keys with kProbeBit
        uint32_t ref; // the row it stands for
    };

    size_t find(const KeyList& keys, uint32_t i, uint64_t h) const
    {
        size_t s = static_cast<size_t>(h) & mask_;
        for (;;) {
            const Slot& slot = slots_[s];
            if (slot.loc == kNone)
                return s;
            bool same = (slot.loc & kProbeBit) ? keys.equal(i, probes_, slot.loc & ~kProbeBit)
                                               : keys.equal(i, base_, slot.loc);
            if (same)
                return s;
            s = (s + 1) & mask_;
        }
    }

    void grow()
    {
        if (++used_ * 2 <= slots_.size())
            return;
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(old.size() * 2, Slot{kNone, 0});
        mask_ = slots_.size() - 1;
        for (const Slot& o : old) {
            if (o.loc == kNone)
                continue;
            uint64_t h = (o.loc & kProbeBit) ? probes_.hash(o.loc & ~kProbeBit) : base_.hash(o.loc);
            size_t s = static_cast<size_t>(h) & mask_;
            while (slots_[s].loc != kNone)
                s = (s + 1) & mask_;
            slots_[s] = o;
        }
    }

    const KeyList& base_;
    const KeyList& probes_;
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t used_ = 0;
};

// Whether a cell of type `from` already holds what a column of type `to` would hold after
// the assignment, byte for byte (the conversion keeps integers, floats, texts and byte
// strings as they are).
bool keepsValue(FieldType from, FieldType to)
{
    if (from == to)
        return true;
    auto bytesLike = [](FieldType t) { return db::isTextType(t) || db::isBinaryType(t); };
    auto micros = [](FieldType t) { return t == FieldType::ftDateTime || t == FieldType::ftTimeStamp; };
    return (db::isIntegerType(from) && db::isIntegerType(to)) ||
           (db::isFloatType(from) && db::isFloatType(to)) ||
           (db::isDecimalType(from) && db::isDecimalType(to)) || (bytesLike(from) && bytesLike(to)) ||
           (micros(from) && micros(to));
}

KeySpec keySpec(const MemTable& from, const std::vector<int>& fromCols, const MemTable& to,
                const std::vector<int>& toCols)
{
    KeySpec spec;
    spec.cols = fromCols;
    for (size_t k = 0; k < fromCols.size(); ++k) {
        FieldType t = to.column(toCols[k]).type;
        spec.types.push_back(t);
        spec.direct.push_back(keepsValue(from.column(fromCols[k]).type, t));
    }
    return spec;
}

KeySpec ownKeySpec(const MemTable& t, const std::vector<int>& cols)
{
    return keySpec(t, cols, t, cols);
}

// ---------------------------------------------------------------------------------
// Row order with placeholders: a doubly linked list over the table's positions
// (0 .. n-1) and the placeholders (n, n+1, ...).
class RowList {
public:
    explicit RowList(uint32_t n) : n_(n), next_(n), prev_(n)
    {
        for (uint32_t i = 0; i < n; ++i) {
            next_[i] = i + 1 < n ? i + 1 : kNone;
            prev_[i] = i > 0 ? i - 1 : kNone;
        }
        head_ = n ? 0 : kNone;
        tail_ = n ? n - 1 : kNone;
    }

    bool isLast(uint32_t node) const { return node == kNone || next_[node] == kNone; }

    uint32_t newNode()
    {
        next_.push_back(kNone);
        prev_.push_back(kNone);
        return static_cast<uint32_t>(next_.size() - 1);
    }

    void append(uint32_t node)
    {
        prev_[node] = tail_;
        if (tail_ != kNone)
            next_[tail_] = node;
        else
            head_ = node;
        tail_ = node;
    }

    void insertBefore(uint32_t node, uint32_t at)
    {
        uint32_t p = prev_[at];
        prev_[node] = p;
        next_[node] = at;
        prev_[at] = node;
        if (p != kNone)
            next_[p] = node;
        else
            head_ = node;
    }

    void insertAfter(uint32_t node, uint32_t at)
    {
        if (next_[at] == kNone)
            append(node);
        else
            insertBefore(node, next_[at]);
    }

    uint32_t head() const { return head_; }
    uint32_t next(uint32_t node) const { return next_[node]; }
    uint32_t baseCount() const { return n_; }

private:
    uint32_t n_;
    std::vector<uint32_t> next_;
    std::vector<uint32_t> prev_;
    uint32_t head_ = kNone;
    uint32_t tail_ = kNone;
};

// Marker texts decided during the walks, applied only once both walks succeeded.
class Markers {
public:
    static constexpr uint32_t kKeep = kNone;
    static constexpr uint32_t kPlaceholder = kNone - 1; // "-1"
    static constexpr uint32_t kMissing = kNone - 2;     // "-2"

    uint32_t add(std::string_view list)
    {
        spans_.emplace_back(static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(list.size()));
        text_.append(list);
        return static_cast<uint32_t>(spans_.size() - 1);
    }

    std::string_view text(uint32_t code) const
    {
        if (code == kPlaceholder)
            return "-1";
        if (code == kMissing)
            return "-2";
        return std::string_view(text_).substr(spans_[code].first, spans_[code].second);
    }

private:
    std::string text_;
    std::vector<std::pair<uint32_t, uint32_t>> spans_;
};

void copyCell(const MemTable& src, uint32_t sp, int sc, MemTable& dst, uint32_t dp, int dc)
{
    if (src.isNull(sp, sc)) {
        dst.setNull(dp, dc);
        return;
    }
    switch (db::storageOf(src.column(sc).type)) {
    case Storage::Int:
        dst.setInt(dp, dc, src.intAt(sp, sc));
        break;
    case Storage::Double:
        dst.setDouble(dp, dc, src.doubleAt(sp, sc));
        break;
    case Storage::Bytes:
        dst.setBytes(dp, dc, src.bytesAt(sp, sc));
        break;
    }
}

void setMarker(MemTable& t, uint32_t phys, int col, std::string_view text)
{
    if (db::storageOf(t.column(col).type) == Storage::Bytes)
        t.setBytes(phys, col, text);
    else
        t.setTextAt(phys, col, text);
}

// Placeholder rows made during a walk, kept in a scratch table of the receiving table's
// columns until the comparison succeeded: "*" empty, key columns set, everything else NULL.
struct Placeholders {
    MemTable rows;
    std::vector<uint32_t> phys;    // scratch row of each placeholder
    std::vector<uint32_t> markers; // marker code of each placeholder

    uint32_t make(const MemTable& src, uint32_t srcPhys, const KeySpec& spec,
                  const std::vector<int>& dstKeyCols, int starCol)
    {
        uint32_t p = rows.addPhysicalRow(false);
        if (starCol >= 0)
            rows.setValueAt(p, starCol, Value::fromText(""));
        for (size_t k = 0; k < dstKeyCols.size(); ++k) {
            if (spec.direct[k] && db::storageOf(src.column(spec.cols[k]).type) ==
                                      db::storageOf(rows.column(dstKeyCols[k]).type))
                copyCell(src, srcPhys, spec.cols[k], rows, p, dstKeyCols[k]);
            else
                rows.setValueAt(p, dstKeyCols[k], src.valueAt(srcPhys, spec.cols[k]));
        }
        phys.push_back(p);
        markers.push_back(Markers::kPlaceholder);
        return static_cast<uint32_t>(phys.size() - 1);
    }

    // Writes the placeholders into `t` and returns the table order of the list.
    std::vector<uint32_t> apply(MemTable& t, const RowList& list, const std::vector<int>& keyCols,
                                int starCol, int markerCol, const Markers& text) const
    {
        std::vector<uint32_t> physOf(phys.size());
        for (size_t q = 0; q < phys.size(); ++q) {
            uint32_t p = t.addPhysicalRow(false);
            physOf[q] = p;
            if (starCol >= 0)
                copyCell(rows, phys[q], starCol, t, p, starCol);
            for (int c : keyCols)
                copyCell(rows, phys[q], c, t, p, c);
            setMarker(t, p, markerCol, text.text(markers[q]));
        }
        std::vector<uint32_t> order;
        order.reserve(list.baseCount() + phys.size());
        for (uint32_t node = list.head(); node != kNone; node = list.next(node))
            order.push_back(node < list.baseCount() ? t.physAt(static_cast<int>(node))
                                                    : physOf[node - list.baseCount()]);
        return order;
    }
};

struct ColumnPair {
    int c1;
    int c2;
    CellCompare how;
};

void appendFieldNo(std::string& list, int col)
{
    char buf[16];
    if (!list.empty())
        list.push_back(',');
    auto r = std::to_chars(buf, buf + sizeof buf, MemTable::fieldNo(col));
    list.append(buf, r.ptr);
}

} // namespace

bool valuesDiffer(const db::MemTable& t1, uint32_t phys1, int col1, const db::MemTable& t2, uint32_t phys2,
                  int col2)
{
    if (t1.column(col1).type == FieldType::ftBlob) {
        // A blob compares by its text form; NULL reads as the empty text.
        return t1.textAt(phys1, col1) != t2.textAt(phys2, col2);
    }
    return typedValuesDiffer(t1.valueAt(phys1, col1), t2.valueAt(phys2, col2));
}

CompareResult compareTables(db::MemTable& t1, db::MemTable& t2, const std::vector<std::string>& keyFields)
{
    if (keyFields.empty())
        throw DbError("No key columns");
    std::vector<int> keys1, keys2;
    for (const std::string& name : keyFields)
        keys1.push_back(t1.fieldByName(name));
    for (const std::string& name : keyFields)
        keys2.push_back(t2.fieldByName(name));
    const int marker1 = t1.fieldByName("cell_list");
    const int marker2 = t2.fieldByName("cell_list");
    const int star1 = t1.findField("*");
    const int star2 = t2.findField("*");

    const uint32_t n1 = static_cast<uint32_t>(t1.rowCount());
    const uint32_t n2 = static_cast<uint32_t>(t2.rowCount());
    const std::vector<uint32_t> order1 = t1.order();
    const std::vector<uint32_t> order2 = t2.order();

    // The query's columns of the first table against their same-named second-table columns.
    std::vector<ColumnPair> pairs;
    for (int c1 = 0; c1 < t1.columnCount(); ++c1) {
        if (c1 == marker1 || c1 == star1)
            continue;
        int c2 = t2.findField(t1.column(c1).name);
        if (c2 >= 0)
            pairs.push_back({c1, c2, chooseCompare(t1.column(c1).type, t2.column(c2).type)});
    }

    CompareResult result;
    Markers markers;
    std::vector<uint32_t> mark1(n1, Markers::kKeep), mark2(n2, Markers::kKeep);

    // First walk: every row of the first table looks for its counterpart in the second
    // table; a missing one leaves a placeholder before the second table's current row.
    const KeySpec own2 = ownKeySpec(t2, keys2);
    const KeySpec spec12 = keySpec(t1, keys1, t2, keys2);
    KeyList base2(own2.types), probes1(spec12.types);
    base2.reserve(n2);
    probes1.reserve(n1);
    for (uint32_t j = 0; j < n2; ++j)
        base2.add(t2, order2[j], own2);
    KeyIndex index2(base2, probes1, static_cast<size_t>(n2) + n1 / 8);
    for (uint32_t j = 0; j < n2; ++j)
        index2.addBase(j);

    Placeholders ph2;
    ph2.rows.create(t2.columns());
    RowList list2(n2);
    uint32_t cursor2 = n2 ? 0 : kNone;
    std::string l1, l2;
    for (uint32_t i = 0; i < n1; ++i) {
        const uint32_t p1 = order1[i];
        probes1.add(t1, p1, spec12);
        size_t slot;
        uint32_t ref = index2.lookup(i, slot);
        if (ref == kNone) {
            mark1[i] = Markers::kMissing;
            ++result.only1;
            ph2.make(t1, p1, spec12, keys2, star2);
            uint32_t node = list2.newNode();
            if (list2.isLast(cursor2))
                list2.append(node);
            else
                list2.insertBefore(node, cursor2);
            cursor2 = node;
            index2.addProbe(slot, i, node);
            continue;
        }
        cursor2 = ref;
        l1.clear();
        l2.clear();
        if (ref < n2) {
            const uint32_t p2 = order2[ref];
            for (const ColumnPair& cp : pairs) {
                if (cellsDiffer(cp.how, t1, p1, cp.c1, t2, p2, cp.c2)) {
                    appendFieldNo(l1, cp.c1);
                    appendFieldNo(l2, cp.c2);
                }
            }
        } else {
            // A duplicate key meets the placeholder made for its first occurrence.
            const uint32_t p2 = ph2.phys[ref - n2];
            for (const ColumnPair& cp : pairs) {
                if (valuesDiffer(t1, p1, cp.c1, ph2.rows, p2, cp.c2)) {
                    appendFieldNo(l1, cp.c1);
                    appendFieldNo(l2, cp.c2);
                }
            }
        }
        if (!l1.empty()) {
            mark1[i] = markers.add(l1);
            ++result.changed;
            uint32_t code = markers.add(l2);
            if (ref < n2)
                mark2[ref] = code;
            else
                ph2.markers[ref - n2] = code;
        }
    }

    // Second walk: every row of the second table (its placeholders included) looks for its
    // counterpart in the first; a missing one leaves a placeholder after the first table's
    // current row.
    const KeySpec own1 = ownKeySpec(t1, keys1);
    const KeySpec spec21 = keySpec(t2, keys2, t1, keys1);
    KeyList base1(own1.types), probes2(spec21.types);
    base1.reserve(n1);
    probes2.reserve(static_cast<size_t>(n2) + ph2.phys.size());
    for (uint32_t i = 0; i < n1; ++i)
        base1.add(t1, order1[i], own1);
    KeyIndex index1(base1, probes2, static_cast<size_t>(n1) + n2 / 8);
    for (uint32_t i = 0; i < n1; ++i)
        index1.addBase(i);

    Placeholders ph1;
    ph1.rows.create(t1.columns());
    RowList list1(n1);
    uint32_t cursor1 = n1 ? 0 : kNone;
    uint32_t j = 0;
    for (uint32_t node2 = list2.head(); node2 != kNone; node2 = list2.next(node2), ++j) {
        const bool isBase = node2 < n2;
        const MemTable& src = isBase ? t2 : ph2.rows;
        const uint32_t srcPhys = isBase ? order2[node2] : ph2.phys[node2 - n2];
        probes2.add(src, srcPhys, spec21);
        size_t slot;
        uint32_t ref = index1.lookup(j, slot);
        if (ref != kNone) {
            cursor1 = ref;
            continue;
        }
        if (isBase)
            mark2[node2] = Markers::kMissing;
        else
            ph2.markers[node2 - n2] = Markers::kMissing;
        ++result.only2;
        ph1.make(src, srcPhys, spec21, keys1, star1);
        uint32_t node = list1.newNode();
        if (list1.isLast(cursor1))
            list1.append(node);
        else
            list1.insertAfter(node, cursor1);
        cursor1 = node;
        index1.addProbe(slot, j, node);
    }

    // Both walks succeeded: write markers, placeholders and the new row orders.
    for (uint32_t i = 0; i < n1; ++i)
        if (mark1[i] != Markers::kKeep)
            setMarker(t1, order1[i], marker1, markers.text(mark1[i]));
    for (uint32_t k = 0; k < n2; ++k)
        if (mark2[k] != Markers::kKeep)
            setMarker(t2, order2[k], marker2, markers.text(mark2[k]));
    std::vector<uint32_t> newOrder1 = ph1.apply(t1, list1, keys1, star1, marker1, markers);
    std::vector<uint32_t> newOrder2 = ph2.apply(t2, list2, keys2, star2, marker2, markers);
    t1.setOrder(std::move(newOrder1));
    t2.setOrder(std::move(newOrder2));
    t1.first();
    t2.first();
    return result;
}

} // namespace qv::engine
