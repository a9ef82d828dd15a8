/*
 * Writes the SQL that lets two servers hash their rows alike, so that differences can be found
 * without fetching everything. planChecksum pairs the columns of both queries, picks for each pair
 * an encoding, and fills one ChecksumSide per server, or records why hashing is refused. From a
 * side, groups sums row hashes per group of keys, keyHashes lists the hashes inside chosen groups,
 * and rowsOfKeys fetches the rows behind chosen keys. combineHalves turns the two sums of a group
 * into one 64-bit number. Nothing here runs a statement.
 */
#include "stream/ChecksumSql.h"

#include "db/Connection.h"
#include "db/ResultLayout.h"
#include "db/Value.h"
#include "engine/ValueRules.h"
#include "sql/Dialect.h"
#include "sql/Identifiers.h"

#include <string_view>

namespace qv::stream {

using db::DbKind;
using db::FieldType;

namespace {

bool exactNumber(FieldType t)
{
    return db::isIntegerType(t) || t == FieldType::ftBoolean || db::isDecimalType(t);
}

// A GUID does not qualify, so it is not given the Text form, whose text is taken as it stands and
// could differ between servers in spelling.
bool plainText(FieldType t)
{
    return db::isTextType(t) && t != FieldType::ftGuid;
}

bool unzonedDateTime(FieldType t)
{
    return t == FieldType::ftDateTime || t == FieldType::ftTimeStamp;
}

// The forms of a column pair, or nothing when no encoding is as fine as the comparison's rule
// on both sides.
std::optional<std::pair<HashForm, HashForm>> pairForms(DbKind ka, const db::ColumnDef& a, DbKind kb,
                                                      const db::ColumnDef& b)
{
    using F = HashForm;
    const FieldType ta = a.type, tb = b.type;
    const bool sameKind = ka == kb;
    // Columns with a special text form match only their exact counterpart on the same kind of
    // server. Testing this first lets the rules below assume plain columns.
    if (a.form != db::TextForm::Plain || b.form != db::TextForm::Plain) {
        if (sameKind && ta == tb && a.form == b.form)
            return std::pair{F::Raw, F::Raw};
        return std::nullopt;
    }
    // SQLite keeps numbers as integers or reals whatever the column says: one function reads both.
    if (ka == DbKind::SQLite && kb == DbKind::SQLite && db::isNumericType(ta) && db::isNumericType(tb) &&
        ta != FieldType::ftCurrency && tb != FieldType::ftCurrency)
        return std::pair{F::Number, F::Number};
    // Integers, Booleans and decimals may be mixed, because the Number form drops a fraction's
    // trailing zeros: an integer 2 and a decimal 2.00 both become "2".
    if (exactNumber(ta) && exactNumber(tb))
        return std::pair{F::Number, F::Number};
    if (plainText(ta) && plainText(tb))
        return std::pair{F::Text, F::Text};
    if (db::isBinaryType(ta) && db::isBinaryType(tb))
        return std::pair{F::Bytes, F::Bytes};
    // Writer has no date encoding for SQLite, so dates there can be paired only by the last rule,
    // as Raw on both sides.
    const bool sqlite = ka == DbKind::SQLite || kb == DbKind::SQLite;
    if (!sqlite && ta == FieldType::ftDate && tb == FieldType::ftDate)
        return std::pair{F::Date, F::Date};
    // A zoned timestamp is accepted from PostgreSQL alone, where it is written in UTC. It can then
    // be paired with an unzoned one, whose wall time is hashed as it stands.
    auto dateTime = [](DbKind k, FieldType t) -> std::optional<F> {
        if (unzonedDateTime(t))
            return F::DateTime;
        if (t == FieldType::ftTimeStampOffset && k == DbKind::PostgreSQL)
            return F::Zoned;
        return std::nullopt;
    };
    if (!sqlite) {
        const auto fa = dateTime(ka, ta), fb = dateTime(kb, tb);
        if (fa && fb)
            return std::pair{*fa, *fb};
    }
    // Single and double may be mixed because both are widened to float8 before their bits are
    // written. 0.5 then matches across the types, while 0.1 does not, since its single-precision
    // value is a different number.
    if (ka == DbKind::PostgreSQL && kb == DbKind::PostgreSQL && (ta == FieldType::ftFloat || ta == FieldType::ftSingle) &&
        (tb == FieldType::ftFloat || tb == FieldType::ftSingle))
        return std::pair{F::Float, F::Float};
    // The server's own text: every value its own on PostgreSQL (floats show all their digits)
    // and SQLite (qv_num); MySQL shows a float by fewer digits than it holds, and a TIMESTAMP
    // by its wall time in the session's zone, where two instants can share one.
    if (sameKind && ta == tb && !(ka == DbKind::MySQL && (db::isFloatType(ta) || ta == FieldType::ftTimeStampOffset)))
        return std::pair{F::Raw, F::Raw};
    return std::nullopt;
}

std::string typeText(FieldType t)
{
    return db::fieldTypeDescription(t);
}

// Builds SQL expressions as strings for one kind of server. The steps nest: text gives a column's
// canonical text, piece adds the NULL mark and length, encoding joins the pieces, md5 hashes the
// result and hex32 cuts a number out of the hash. The canonical texts must be identical byte for
// byte across servers, so a change to one branch usually needs the same change in the others.
class Writer {
public:
    explicit Writer(DbKind kind) : kind_(kind) {}

    // Columns are addressed through the alias qv_q, so each statement must give that name to the
    // derived table around the body.
    std::string column(const std::string& name) const
    {
        return "qv_q." + sql::quoteIdentifier(name, sql::dialectForKind(kind_), true);
    }

    // The canonical text of a non-NULL value of the column.
    std::string text(const HashColumn& c) const
    {
        const std::string x = column(c.name);
        std::string e;
        switch (kind_) {
        case DbKind::PostgreSQL:
            switch (c.form) {
            // trim_scale removes the trailing zeros that the declared scale adds: 12.500 becomes
            // "12.5" and 7.00 becomes "7".
            case HashForm::Number:
                // Integers show no fraction; a Boolean as 1 / 0.
                e = db::isIntegerType(c.type)       ? "cast(" + x + " as text)"
                    : c.type == FieldType::ftBoolean ? "cast(cast(" + x + " as int) as text)"
                                                    : "cast(trim_scale(cast(" + x + " as numeric)) as text)";
                break;
            case HashForm::Text:
            case HashForm::Raw:
                e = "cast(" + x + " as text)";
                break;
            case HashForm::Bytes:
                e = "encode(" + x + ", 'hex')";
                break;
            case HashForm::Date:
                // Infinite dates have no calendar fields to format, so they keep their own text.
                // The BC pattern prints the era, giving "2024-03-05 AD".
                e = "case when isfinite(" + x + ") then to_char(" + x + ", 'YYYY-MM-DD BC') else cast(" + x +
                    " as text) end";
                break;
            case HashForm::DateTime:
                e = "case when isfinite(" + x + ") then to_char(" + x + ", 'YYYY-MM-DD HH24:MI:SS.US BC') else cast(" +
                    x + " as text) end";
                break;
            case HashForm::Zoned:
                // Converting to UTC makes the text independent of the session's time zone: 12:00
                // at +03 is written as 09:00:00.000000.
                e = "case when isfinite(" + x + ") then to_char(" + x +
                    " at time zone 'UTC', 'YYYY-MM-DD HH24:MI:SS.US BC') else cast(" + x + " as text) end";
                break;
            case HashForm::Float:
                // Writes the eight bytes of the double as 16 hex digits, so no rounding to decimal
                // text is involved.
                e = "encode(float8send(cast(" + x + " as float8)), 'hex')";
                break;
            }
            break;
        case DbKind::MySQL:
            switch (c.form) {
            case HashForm::Number: {
                // Integers as they are; decimals without the fraction's trailing zeros.
                const std::string s = "cast(" + x + " as char)";
                // Zeros are trimmed before the point: "7.000" becomes "7." and then "7". The test
                // for a point protects whole numbers, since "100" would otherwise shrink to "1".
                e = db::isIntegerType(c.type) || c.type == FieldType::ftBoolean
                        ? s
                        : "case when instr(" + s + ", '.') > 0 then trim(trailing '.' from trim(trailing '0' from " + s +
                              ")) else " + s + " end";
                break;
            }
            case HashForm::Text:
                // One character set for all columns makes both the byte length and the hash
                // independent of how the column is stored.
                e = "convert(" + x + " using utf8mb4)";
                break;
            case HashForm::Bytes:
                // MySQL's hex writes capital letters while PostgreSQL's encode writes small ones,
                // and the hash would tell them apart.
                e = "lower(hex(" + x + "))";
                break;
            case HashForm::Date:
                // The fixed " AD" matches the era that PostgreSQL's BC pattern prints for the same
                // date.
                e = "concat(date_format(" + x + ", '%Y-%m-%d'), ' AD')";
                break;
            case HashForm::DateTime:
            case HashForm::Zoned:
                e = "concat(date_format(" + x + ", '%Y-%m-%d %H:%i:%s.%f'), ' AD')";
                break;
            case HashForm::Float:
            case HashForm::Raw:
                e = "hex(cast(" + x + " as binary))";
                break;
            }
            break;
        case DbKind::SQLite:
            switch (c.form) {
            case HashForm::Text:
                e = "cast(" + x + " as text)";
                break;
            case HashForm::Bytes:
                e = "lower(hex(" + x + "))";
                break;
            // The remaining forms all go through qv_num. SQLite has no built-in qv_ functions, so
            // the connection must have them registered before these statements run.
            default:
                e = "qv_num(" + x + ")";
                break;
            }
            break;
        }
        // Trimming happens inside the text, so the length written by piece is that of the trimmed
        // value. On MySQL, trim removes one given string rather than a set of characters, so
        // blanks mixed with tabs need the regular expression.
        if (c.trimBlanks || c.trimTabs) {
            if (kind_ == DbKind::PostgreSQL)
                e = "rtrim(" + e + (c.trimTabs ? ", ' ' || chr(9))" : ", ' ')");
            else if (kind_ == DbKind::SQLite)
                e = "rtrim(" + e + (c.trimTabs ? ", ' ' || char(9))" : ", ' ')");
            else
                e = c.trimTabs ? "regexp_replace(" + e + ", '[[:blank:]]+$', '')" : "trim(trailing ' ' from " + e + ")";
        }
        // Only A to Z are folded: the "C" collation keeps PostgreSQL's lower to ASCII, and MySQL
        // gets 26 nested replace calls because its own lower would change other letters too.
        if (c.lowerAscii) {
            if (kind_ == DbKind::PostgreSQL) {
                e = "lower(" + e + " collate \"C\")";
            } else if (kind_ == DbKind::SQLite) {
                e = "qv_lower_ascii(" + e + ")";
            } else {
                // replace() matches letter case exactly.
                for (char l = 'A'; l <= 'Z'; ++l)
                    e = "replace(" + e + ", '" + std::string(1, l) + "', '" +
                        std::string(1, static_cast<char>(l - 'A' + 'a')) + "')";
            }
        }
        return e;
    }

    // "N" for NULL, else "V", the text's length in bytes, "/" and the text.
    std::string piece(const HashColumn& c) const
    {
        // The length keeps neighbouring values apart: "ab", "c" gives V2/abV1/c, while "a", "bc"
        // gives V1/aV2/bc. An empty text is "V0/", so it differs from NULL. SQLite counts
        // characters in a text, hence the cast to blob to count bytes.
        const std::string x = column(c.name), e = text(c);
        switch (kind_) {
        case DbKind::PostgreSQL:
            return "case when " + x + " is null then 'N' else 'V' || octet_length(" + e + ") || '/' || " + e + " end";
        case DbKind::MySQL:
            return "case when " + x + " is null then 'N' else concat('V', length(" + e + "), '/', " + e + ") end";
        case DbKind::SQLite:
            break;
        }
        return "case when " + x + " is null then 'N' else 'V' || length(cast(" + e + " as blob)) || '/' || " + e +
               " end";
    }

    std::string encoding(const std::vector<HashColumn>& cols) const
    {
        // With no columns all rows share the hash of the empty text.
        if (cols.empty())
            return "''";
        // MySQL needs concat because it reads || as a logical OR by default.
        std::string out = kind_ == DbKind::MySQL ? "concat(" : "(";
        for (size_t i = 0; i < cols.size(); ++i) {
            if (i)
                out += kind_ == DbKind::MySQL ? ",\n  " : "\n  || ";
            out += piece(cols[i]);
        }
        return out + ")";
    }

    std::string md5(const std::string& e) const { return (kind_ == DbKind::SQLite ? "qv_md5(" : "md5(") + e + ")"; }

    // 8 hex digits of `hex` from position `at` (1-based) as an unsigned integer.
    std::string hex32(const std::string& hex, int at) const
    {
        // Position 1 takes the first 32 bits of a hash and position 9 the next 32. In PostgreSQL
        // the cast to bigint keeps ffffffff at 4294967295, where a cast to int would give -1.
        const std::string part = "substr(" + hex + ", " + std::to_string(at) + ", 8)";
        switch (kind_) {
        case DbKind::PostgreSQL:
            return "cast(cast(('x' || " + part + ") as bit(32)) as bigint)";
        case DbKind::MySQL:
            return "cast(conv(" + part + ", 16, 10) as unsigned)";
        case DbKind::SQLite:
            break;
        }
        return "qv_hex32(" + part + ")";
    }

private:
    DbKind kind_;
};

// An empty list gives empty text, which would leave "in ()" in the statement, so callers must pass
// at least one value or leave the condition out.
std::string numberList(const std::vector<uint64_t>& values)
{
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            out += ", ";
        out += std::to_string(values[i]);
    }
    return out;
}

} // namespace

// Gives one row of two hashes, qv_kh for the key and qv_rh for the whole row, for each row of the
// body. The outer statements for PostgreSQL and SQLite read these names.
std::string ChecksumSide::hashedRows() const
{
    const Writer w(kind);
    // PostgreSQL would compute each hash once per use in the statements around: "offset 0"
    // keeps the subquery apart.
    return "select " + w.md5(w.encoding(key)) + " as qv_kh,\n  " + w.md5(w.encoding(row)) + " as qv_rh\nfrom (\n" +
           body + "\n) qv_q" + (kind == DbKind::PostgreSQL ? " offset 0" : "");
}

// Puts a row in group (first 32 bits of its key hash) % modulus and returns, per group, the row
// count, the key count and the sums of the row hashes. Sums don't depend on row order, so neither
// server has to sort. The modulus must not be 0. Parents, when given, limit the result to groups
// that fall under those of a coarser earlier pass.
std::string ChecksumSide::groups(uint64_t modulus, uint64_t parentModulus, const std::vector<uint64_t>& parents,
                                 bool distinctKeys) const
{
    const Writer w(kind);
    if (kind == DbKind::MySQL) {
        // MariaDB merges a derived table into the statement around it and computes a column
        // once per use: every hash is written where it is used, the row's once (its 64 bits
        // summed whole: the sum of unsigned integers is an exact decimal). Its count of
        // distinct values per group costs several times the whole pass: its keys are not
        // counted (a key repeated on this side only still makes its group differ, and the
        // keys' hashes then show it; one repeated alike on both sides is found by the other
        // side's count when that is no MariaDB).
        (void)distinctKeys;
        const std::string kh = w.md5(w.encoding(key));
        // qv_h is 0 because qv_l already holds the sum of whole 64-bit values; combineHalves gives
        // the same number from this as from two separate halves. qv_d repeats the row count.
        std::string sql = "select " + w.hex32(kh, 1) + " % " + std::to_string(modulus) +
                          " as qv_b, count(*) as qv_c, count(*) as qv_d, 0 as qv_h, sum(cast(conv(substr(" +
                          w.md5(w.encoding(row)) +
                          ", 1, 16), 16, 10) as unsigned)) as qv_l\nfrom (\n" + body + "\n) qv_q";
        if (!parents.empty())
            sql += "\nwhere " + w.hex32(kh, 1) + " % " + std::to_string(parentModulus) + " in (" +
                   numberList(parents) + ")";
        return sql + "\ngroup by qv_b";
    }
    std::string sql = "select qv_b, count(*) as qv_c, " + std::string(distinctKeys ? kind == DbKind::PostgreSQL ? "count(distinct qv_kh collate \"C\")" : "count(distinct qv_kh)" : "0") +
                      " as qv_d, sum(" + w.hex32("qv_rh", 1) + ") as qv_h, sum(" + w.hex32("qv_rh", 9) +
                      ") as qv_l\nfrom (select " + w.hex32("qv_kh", 1) + " % " + std::to_string(modulus) +
                      " as qv_b, qv_kh, qv_rh from (\n" + hashedRows() + "\n) qv_s) qv_t";
    // Testing the group number instead of the hash works when parentModulus divides modulus: with
    // 4096 and 64, hash 4170 falls in group 74, and both 74 % 64 and 4170 % 64 are 10.
    if (!parents.empty())
        sql += "\nwhere qv_b % " + std::to_string(parentModulus) + " in (" + numberList(parents) + ")";
    return sql + "\ngroup by qv_b";
}

// Lists the first 16 hex digits of the key and row hashes for all rows in the given groups. The
// modulus must be the one that produced groupIds, and groupIds must not be empty.
std::string ChecksumSide::keyHashes(uint64_t modulus, const std::vector<uint64_t>& groupIds) const
{
    const Writer w(kind);
    if (kind == DbKind::MySQL) {
        const std::string kh = w.md5(w.encoding(key));
        return "select substr(" + kh + ", 1, 16) as qv_kh, substr(" + w.md5(w.encoding(row)) +
               ", 1, 16) as qv_r\nfrom (\n" + body + "\n) qv_q\nwhere " + w.hex32(kh, 1) + " % " +
               std::to_string(modulus) + " in (" + numberList(groupIds) + ")";
    }
    return "select substr(qv_kh, 1, 16) as qv_kh, substr(qv_rh, 1, 16) as qv_r from (\n" + hashedRows() +
           "\n) qv_s\nwhere " +
           w.hex32("qv_kh", 1) + " % " + std::to_string(modulus) + " in (" + numberList(groupIds) + ")";
}

// Selects the original columns of the rows whose key hash is in the list. The hashes are placed
// between quotes as they are, so they must be the 16-digit values from the qv_kh column of
// keyHashes. A repeated key returns all its rows.
std::string ChecksumSide::rowsOfKeys(const std::vector<std::string>& keyHashes) const
{
    const Writer w(kind);
    std::string sql = "select qv_q.* from (\n" + body + "\n) qv_q\nwhere ";
    // A condition that is never true still returns the query's columns, with no rows.
    if (keyHashes.empty())
        return sql + "1 = 0";
    sql += "substr(" + w.md5(w.encoding(key)) + ", 1, 16) in (";
    for (size_t i = 0; i < keyHashes.size(); ++i) {
        if (i)
            sql += i % 8 ? ", " : ",\n";
        sql += "'" + keyHashes[i] + "'";
    }
    return sql + ")";
}

// The order of keyFields sets the order of the key columns on both sides, and with it the key
// hash. Check refusal before using the sides: a refused column is left out of them. A key field
// absent from either query throws DbError instead of refusing.
ChecksumPlan planChecksum(const db::MemTable& first, const db::MemTable& second, const DbKind kinds[2],
                          const std::string bodies[2], const std::vector<std::string>& keyFields,
                          const engine::CompareOptions& options)
{
    ChecksumPlan plan;
    const db::MemTable* tables[2] = {&first, &second};
    const db::ResultLayout layouts[2] = {db::resultLayout(first), db::resultLayout(second)};
    for (int s = 0; s < 2; ++s) {
        plan.sides[s].kind = kinds[s];
        plan.sides[s].body = bodies[s];
    }
    // Keeps the first reason and ignores later ones, so planning can go on after a refusal.
    auto refuse = [&plan](std::string why) {
        if (plan.refusal.empty())
            plan.refusal = std::move(why);
    };
    auto pairOf = [&](int c0, int c1, bool isKey) {
        const db::ColumnDef &a = first.column(c0), &b = second.column(c1);
        const auto forms = pairForms(kinds[0], a, kinds[1], b);
        if (!forms) {
            refuse("column " + a.name + " (" + typeText(a.type) + " against " + typeText(b.type) +
                   ") has no encoding both servers compute alike");
            return;
        }
        HashColumn h[2];
        h[0].name = a.name;
        h[1].name = b.name;
        h[0].form = forms->first;
        h[1].form = forms->second;
        // Looking at the first form is enough, since pairForms gives Text to both columns or to
        // neither.
        const bool text = forms->first == HashForm::Text;
        h[0].type = a.type;
        h[1].type = b.type;
        for (HashColumn& c : h) {
            // The blank rule that follows from the two column types applies to keys as well. The
            // user's options for blanks and case reach only the row hash, so keys differing in
            // case stay different keys.
            c.trimBlanks = text && engine::detail::trimsBlanks(a.type, b.type);
            if (!isKey && text) {
                c.trimBlanks = c.trimBlanks || options.ignoreTrailingBlanks;
                c.trimTabs = options.ignoreTrailingBlanks;
                c.lowerAscii = options.ignoreCase;
            }
        }
        // Both sides grow together, so the same index in the two lists means the same pair.
        for (int s = 0; s < 2; ++s)
            (isKey ? plan.sides[s].key : plan.sides[s].row).push_back(h[s]);
    };
    std::vector<int> keyCols[2];
    for (const std::string& key : keyFields)
        for (int s = 0; s < 2; ++s) {
            const int col = db::findQueryField(*tables[s], layouts[s], key);
            if (col < 0)
                throw db::DbError("Field '" + key + "' not found in the " + (s == 0 ? "first" : "second") + " query");
            keyCols[s].push_back(col);
            plan.sides[s].keyNames.push_back(tables[s]->column(col).name);
            plan.sides[s].keyTypes.push_back(tables[s]->column(col).type);
        }
    for (size_t k = 0; k < keyFields.size(); ++k)
        pairOf(keyCols[0][k], keyCols[1][k], true);
    // Hashes are equal only for equal texts: with a tolerance of 0.05, 1.00 and 1.01 would count
    // as equal but hash apart.
    if (options.tolerance > 0 || options.relativeTolerance > 0)
        refuse("a numeric tolerance cannot be hashed");
    for (int c0 = 0; c0 < layouts[0].queryColumns; ++c0) {
        const std::string& name = first.column(c0).name;
        const int c1 = db::findQueryField(second, layouts[1], name);
        if (c1 < 0)
            continue; // a column on one side only: the comparison reports it apart
        // A key column is hashed with the row too, even when the options ignore its name, and
        // there it follows the row's rules for blanks and case.
        bool isKey = false;
        for (int k : keyCols[0])
            isKey = isKey || k == c0;
        if (!isKey && options.ignores(name))
            continue;
        pairOf(c0, c1, false);
    }
    return plan;
}

// Returns nothing when either text holds anything but digits before the point, such as a sign or
// an exponent.
std::optional<uint64_t> combineHalves(const std::string& high, const std::string& low)
{
    auto parse = [](const std::string& t) -> std::optional<uint64_t> {
        // The sums' low 64 bits (the texts may pass 2^64 only with more than 2^32 rows).
        std::string_view s = t;
        if (s.empty())
            return uint64_t(0); // the sum over no rows
        if (const size_t dot = s.find('.'); dot != std::string_view::npos)
            s = s.substr(0, dot); // a decimal sum's ".0"
        uint64_t v = 0;
        for (char ch : s) {
            if (ch < '0' || ch > '9')
                return std::nullopt;
            // Overflow wraps modulo 2^64, which leaves exactly the low 64 bits of the sum.
            v = v * 10 + static_cast<uint64_t>(ch - '0');
        }
        return v;
    };
    const auto h = parse(high), l = parse(low);
    if (!h || !l)
        return std::nullopt;
    // High "2" and low "5" give 2 * 2^32 + 5 = 8589934597, the same as high "0" and low
    // "8589934597" from MySQL. The low sum may exceed 32 bits; the addition carries it into the
    // upper half.
    return (*h << 32) + *l;
}

} // namespace qv::stream
