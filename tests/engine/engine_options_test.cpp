// The comparison's options: ignored columns, absolute and relative tolerance at their
// boundary, letter case and trailing blanks; a NULL against a value under every option; a
// row equal under the options carries no marker and is not counted.
#include "engine/CompareEngine.h"
#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace qv::enginetest;
using qv::db::FieldType;
using qv::engine::CompareOptions;

namespace {

// Each case puts `a` into one table and `b` into another, both in a row with id 1 so that the two
// rows pair up, and compares the tables under the case's own options. The parameterized test then
// checks the changed count and the markers of both tables against `differ`. The small helper
// functions build the option sets, and each leaves what it doesn't name at its default. Ignored
// columns need several rows and columns, so they have a separate test at the end.
struct Case {
    const char* what;
    FieldType type1, type2;
    Value a, b;
    CompareOptions options;
    bool differ;
};

CompareOptions tol(double t)
{
    CompareOptions o;
    o.tolerance = t;
    return o;
}
CompareOptions rel(double t)
{
    CompareOptions o;
    o.relativeTolerance = t;
    return o;
}
// The two flags are passed separately so that a case can prove one option has no effect on the
// other: "abc" against "ABC" with only blanks ignored must still differ.
CompareOptions text(bool ignoreCase, bool blanks)
{
    CompareOptions o;
    o.ignoreCase = ignoreCase;
    o.ignoreTrailingBlanks = blanks;
    return o;
}
CompareOptions all()
{
    CompareOptions o = text(true, true);
    o.tolerance = 1;
    o.relativeTolerance = 0.5;
    return o;
}
// Takes the digits as text, so that 100.10 and 100.15 don't pass through a binary double before
// the boundary check.
Value Dec(const char* digits)
{
    return Value::fromDecimal(digits);
}

class Options : public ::testing::TestWithParam<Case> {};

TEST_P(Options, DecideWhetherTheRowDiffers)
{
    const Case& c = GetParam();
    MemTable t1 = makeTable({{"id", FieldType::ftLargeint}, {"v", c.type1}}, {{I(1), c.a}});
    MemTable t2 = makeTable({{"id", FieldType::ftLargeint}, {"v", c.type2}}, {{I(1), c.b}});
    const qv::engine::CompareResult r = qv::engine::compareTables(t1, t2, {"id"}, c.options);
    EXPECT_EQ(r.changed, c.differ ? 1 : 0);
    // The marker text names the differing column counted from one, so "2" is `v`; an equal row
    // gives an empty text.
    EXPECT_EQ(markers(t1), c.differ ? "2" : "");
    EXPECT_EQ(markers(t2), c.differ ? "2" : "");
}

const FieldType F = FieldType::ftFloat, L = FieldType::ftLargeint, B = FieldType::ftFMTBcd,
                W = FieldType::ftWideMemo;

// The limits are inclusive: 10 against 12 is a gap of exactly 2 and passes tol(2), while 13 fails.
// For -200 against -201 the gap is 1, and 0.005 of 200 is 1 as well, so the sign must not enter
// into the allowance.
INSTANTIATE_TEST_SUITE_P(
    Cases, Options,
    ::testing::Values(
        Case{"no options: a tiny gap differs", F, F, D(1.0), D(1.0000001), {}, true},
        Case{"absolute within", F, F, D(1.0), D(1.0005), tol(0.001), false},
        Case{"absolute at the boundary", L, L, I(10), I(12), tol(2), false},
        Case{"absolute just past", L, L, I(10), I(13), tol(2), true},
        Case{"absolute decimals at the boundary", B, B, Dec("100.10"), Dec("100.15"), tol(0.05), false},
        Case{"absolute decimals just past", B, B, Dec("100.10"), Dec("100.16"), tol(0.05), true},
        Case{"absolute integer against float", L, F, I(3), D(3.4), tol(0.5), false},
        Case{"relative within", F, F, D(1e9), D(1e9 + 1), rel(1e-9), false},
        Case{"relative past", F, F, D(1.0), D(1.00001), rel(1e-9), true},
        Case{"relative of negatives", F, F, D(-200), D(-201), rel(0.005), false},
        Case{"tolerance leaves texts alone", W, W, T("1"), T("1.0"), tol(1), true},
        Case{"case ignored", W, W, T("Ёжик Abc"), T("ёЖИК aBC"), text(true, false), false},
        Case{"case kept without the option", W, W, T("abc"), T("ABC"), text(false, true), true},
        Case{"trailing blanks ignored", W, W, T("a b \t "), T("a b"), text(false, true), false},
        Case{"leading blanks still count", W, W, T(" a"), T("a"), text(true, true), true},
        Case{"case and blanks together", W, W, T("ABC  "), T("abc"), text(true, true), false},
        Case{"NULL against zero", F, F, N(), D(0), all(), true},
        Case{"NULL against an empty text", W, W, N(), T(""), all(), true},
        Case{"text against NULL", W, W, T("x"), N(), all(), true},
        Case{"NULL against NULL", W, W, N(), N(), all(), false},
        Case{"a number text is no number", W, F, T("1"), D(1.2), all(), true}),
    CaseName());

TEST(OptionsTable, IgnoredColumnsAreNotComparedAndEqualRowsAreNotCounted)
{
    const std::vector<Col> cols = {
        {"id", FieldType::ftLargeint}, {"Note", FieldType::ftWideMemo}, {"amount", FieldType::ftFloat}};
    MemTable t1 = makeTable(cols, {{I(1), T("a"), D(1.0)}, {I(2), T("b"), D(2.0)}, {I(3), T("c"), D(3.0)}});
    MemTable t2 =
        makeTable(cols, {{I(1), T("changed"), D(1.0)}, {I(2), T("B"), D(2.5)}, {I(3), T("c"), D(3.2)}});
    CompareOptions o;
    o.ignoredColumns = {"note", "ID"}; // by name, letter case aside; a key stays compared
    // Amounts 2.0 and 2.5 are 0.5 apart and differ; 3.0 and 3.2 are only 0.2 apart and count as
    // equal.
    o.tolerance = 0.25;
    const qv::engine::CompareResult r = qv::engine::compareTables(t1, t2, {"id"}, o);
    EXPECT_EQ(r.changed, 1); // id 2: amount beyond the tolerance; id 1 only in the ignored column
    // Bars separate the three rows. Row 2 also has "b" against "B" in the ignored column, yet only
    // column 3 is marked.
    EXPECT_EQ(markers(t1), "|3|");
    // One entry for each option that was set, here the ignored columns and the tolerance. The
    // names come back as they were typed, "ID" included, although the key is still compared.
    EXPECT_EQ(o.describe().size(), 2u);
    EXPECT_EQ(o.describe()[0], (std::pair<std::string, std::string>{"Не сравнивать колонки", "note, ID"}));
}

} // namespace
