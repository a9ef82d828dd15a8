#pragma once
// The key of a row, in a form in which matching keys have equal bytes.
//
// Keys match by the value comparison's rule (ValueRules.h). Each key column pair gets a
// KeyClass from the types of its two columns, and both tables read their cells of the pair
// into that class's form: so keys can be hashed, sorted and addressed directly, and a row
// matches whichever table is searched. A single integer or text key is read as it stands
// (KeyMode::Int, KeyMode::Bytes); anything else is encoded into a byte string that keeps
// the order of the values (NULL first, numbers by value, bytes as memcmp orders them).
//
// Key reads run for every row of both tables and again for every lookup, so the single
// column forms and the hashing and ordering of keys are inline here.

#include "engine/ValueRules.h"
#include "db/Hash.h"
#include "db/MemTable.h"
#include "db/Value.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::engine::detail {

// How the key values of one column pair are matched.
enum class KeyClass {
    Int,      // integers, Booleans or one kind of date/time on both sides: the stored integer
    Bytes,    // texts and byte strings on both sides: the bytes
    Exact,    // integers, Booleans (true = 1) and exact decimals: normalised decimal digits
    Number,   // numbers against floating point or text: the integer when whole, else the double
    Single,   // single precision against an integer or floating point: the single-precision value
    Micros,   // a date or time against any other kind: microseconds (a zoned one: UTC)
    Duration, // a time against a text: the duration's microseconds
    Instant,  // timestamps with offset on both sides: the instant, whatever the offsets
    Bool,     // a Boolean against a text: the Boolean
};

// One key column of the table a reader reads, and how its pair is matched.
struct KeyPart {
    int col = 0;
    db::FieldType type = db::FieldType::ftUnknown;
    KeyClass cls = KeyClass::Bytes;
    bool trim = false; // a fixed-length text on either side: trailing blanks do not count
};

// The key parts of table `t` (columns `cols`) against the same keys of the other table.
std::vector<KeyPart> keyParts(const db::MemTable& t, const std::vector<int>& cols, const db::MemTable& other,
                              const std::vector<int>& otherCols);

// One row's key in its pair's form: an integer or a byte string for a single key column
// of the Int or Bytes class, an encoded byte string for anything else.
struct Key {
    bool null = true;
    int64_t i = 0;
    std::string_view s;
};

enum class KeyMode { Int, Bytes, Encoded };

// Reads the keys of one table's rows in their pairs' form.
//
// An ordered reader encodes exact decimals and numbers against floating point so that
// compareKeys orders them by value as a database orders numbers (the plain encoding keeps
// equality only); keys match under it exactly when they match under the plain one. The
// other classes' encodings keep the order of their values either way (a value that can
// match nothing sorts after every one that can).
class KeyReader {
public:
    explicit KeyReader(std::vector<KeyPart> parts, bool ordered = false);

    KeyMode mode() const { return mode_; }

    // An encoded key is built in `buf`, which must outlive the key's use.
    Key read(const db::MemTable& src, uint32_t phys, std::string& buf) const
    {
        if (mode_ == KeyMode::Encoded)
            return readEncoded(src, phys, buf);
        Key k;
        const KeyPart& part = parts_[0];
        k.null = src.isNull(phys, part.col);
        if (!k.null) {
            if (mode_ == KeyMode::Int)
                k.i = src.intAt(phys, part.col);
            else
                k.s = part.trim ? withoutTrailingBlanks(src.bytesAt(phys, part.col))
                                : src.bytesAt(phys, part.col);
        }
        return k;
    }

    // The key values of a row as they stand (for messages).
    std::vector<db::Value> values(const db::MemTable& src, uint32_t phys) const;

private:
    Key readEncoded(const db::MemTable& src, uint32_t phys, std::string& buf) const;

    std::vector<KeyPart> parts_;
    KeyMode mode_;
    bool ordered_ = false;
};

inline uint64_t hashKey(KeyMode mode, const Key& k)
{
    if (k.null)
        return 0x51ED27A3ULL;
    return mode == KeyMode::Int ? db::mix(static_cast<uint64_t>(k.i)) : db::hashBytes(k.s);
}

inline bool keysEqual(KeyMode mode, const Key& a, const Key& b)
{
    if (a.null || b.null)
        return a.null == b.null;
    return mode == KeyMode::Int ? a.i == b.i : a.s == b.s;
}

// A strict total order of keys: NULL first, integers by value, byte strings as memcmp.
inline int compareKeys(KeyMode mode, const Key& a, const Key& b)
{
    if (a.null || b.null)
        return a.null == b.null ? 0 : (a.null ? -1 : 1);
    if (mode == KeyMode::Int)
        return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    const int c = a.s.compare(b.s);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace qv::engine::detail
