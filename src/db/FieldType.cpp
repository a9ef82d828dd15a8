// The field types: their names, their families and how a column of each keeps its cells.
#include "db/Value.h"

namespace qv::db {

// The text and integer families get one phrase each before the switch tells the other types apart.
// Each phrase brings its own article where it needs one, so that it fits behind "as" in a message
// like the one cannotRead builds: "cannot read the value 'x' as an integer".
const char* fieldTypeDescription(FieldType t)
{
    if (isTextType(t))
        return "text";
    if (isIntegerType(t))
        return "an integer";
    switch (t) {
    case FieldType::ftBoolean:
        return "a Boolean";
    case FieldType::ftSingle:
    case FieldType::ftFloat:
        return "a floating-point number";
    case FieldType::ftCurrency:
        return "an amount of money";
    case FieldType::ftBCD:
    case FieldType::ftFMTBcd:
        return "an exact decimal";
    case FieldType::ftDate:
        return "a date";
    case FieldType::ftTime:
        return "a time";
    case FieldType::ftDateTime:
    case FieldType::ftTimeStamp:
        return "a date-time";
    case FieldType::ftTimeStampOffset:
        return "a date-time with offset";
    case FieldType::ftBlob:
    case FieldType::ftBytes:
    case FieldType::ftVarBytes:
        return "a byte string";
    case FieldType::ftGuid:
        return "a GUID";
    // ftUnknown ends here, as does a value that is no enumerator.
    default:
        return "a value of an unknown type";
    }
}

const char* fieldTypeName(FieldType t)
{
    // The switch has no default, so a compiler that checks switches over enums can point out an
    // enumerator without a case; the return after it serves values outside the enumeration.
    switch (t) {
    case FieldType::ftUnknown:
        return "ftUnknown";
    case FieldType::ftString:
        return "ftString";
    case FieldType::ftWideString:
        return "ftWideString";
    case FieldType::ftFixedChar:
        return "ftFixedChar";
    case FieldType::ftFixedWideChar:
        return "ftFixedWideChar";
    case FieldType::ftMemo:
        return "ftMemo";
    case FieldType::ftWideMemo:
        return "ftWideMemo";
    case FieldType::ftShortint:
        return "ftShortint";
    case FieldType::ftSmallint:
        return "ftSmallint";
    case FieldType::ftInteger:
        return "ftInteger";
    case FieldType::ftLargeint:
        return "ftLargeint";
    case FieldType::ftBoolean:
        return "ftBoolean";
    case FieldType::ftSingle:
        return "ftSingle";
    case FieldType::ftFloat:
        return "ftFloat";
    case FieldType::ftCurrency:
        return "ftCurrency";
    case FieldType::ftBCD:
        return "ftBCD";
    case FieldType::ftFMTBcd:
        return "ftFMTBcd";
    case FieldType::ftDate:
        return "ftDate";
    case FieldType::ftTime:
        return "ftTime";
    case FieldType::ftDateTime:
        return "ftDateTime";
    case FieldType::ftTimeStamp:
        return "ftTimeStamp";
    case FieldType::ftTimeStampOffset:
        return "ftTimeStampOffset";
    case FieldType::ftBlob:
        return "ftBlob";
    case FieldType::ftBytes:
        return "ftBytes";
    case FieldType::ftVarBytes:
        return "ftVarBytes";
    case FieldType::ftGuid:
        return "ftGuid";
    }
    return "ftUnknown";
}

bool isIntegerType(FieldType t)
{
    return t == FieldType::ftShortint || t == FieldType::ftSmallint || t == FieldType::ftInteger ||
           t == FieldType::ftLargeint;
}
// ftCurrency counts as floating point, and storageOf keeps it as a Double; the two types of
// isDecimalType are kept as Bytes instead.
bool isFloatType(FieldType t)
{
    return t == FieldType::ftSingle || t == FieldType::ftFloat || t == FieldType::ftCurrency;
}
bool isDecimalType(FieldType t)
{
    return t == FieldType::ftBCD || t == FieldType::ftFMTBcd;
}
// ftBoolean is not numeric, although storageOf keeps it as an Int.
bool isNumericType(FieldType t)
{
    return isIntegerType(t) || isFloatType(t) || isDecimalType(t);
}
// A GUID counts as text, while blobs and byte arrays have their own family in isBinaryType.
bool isTextType(FieldType t)
{
    return t == FieldType::ftString || t == FieldType::ftWideString || t == FieldType::ftFixedChar ||
           t == FieldType::ftFixedWideChar || t == FieldType::ftMemo || t == FieldType::ftWideMemo ||
           t == FieldType::ftGuid;
}
bool isBinaryType(FieldType t)
{
    return t == FieldType::ftBlob || t == FieldType::ftBytes || t == FieldType::ftVarBytes;
}
// Belonging to this family does not settle how a cell is kept: storageOf gives Bytes for
// ftTimeStampOffset and Int for the other four.
bool isTemporalType(FieldType t)
{
    return t == FieldType::ftDate || t == FieldType::ftTime || t == FieldType::ftDateTime ||
           t == FieldType::ftTimeStamp || t == FieldType::ftTimeStampOffset;
}

Storage storageOf(FieldType t)
{
    // This test has to come first: isTemporalType is also true for ftTimeStampOffset, so the next
    // test would return Int for it.
    if (t == FieldType::ftTimeStampOffset)
        return Storage::Bytes;
    if (isIntegerType(t) || t == FieldType::ftBoolean || isTemporalType(t))
        return Storage::Int;
    if (isFloatType(t))
        return Storage::Double;
    // Text, binary, exact decimals and ftUnknown are left. As bytes a decimal can keep its exact
    // digits, where a double would have to round a value such as 0.1.
    return Storage::Bytes;
}

} // namespace qv::db
