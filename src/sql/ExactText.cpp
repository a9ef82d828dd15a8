#include "sql/ExactText.h"

namespace qv::sql {

void appendExactTextTerm(std::string& out, std::string_view expr, Dialect d)
{
    switch (d) {
    case Dialect::PostgreSQL:
        out += expr;
        out += "::text collate \"C\"";
        return;
    case Dialect::MySQL:
        out += "cast(convert(";
        out += expr;
        out += " using utf8mb4) as binary)";
        return;
    case Dialect::SQLite:
        out += expr;
        out += " collate binary";
        return;
    }
}

void appendExactTextEquals(std::string& out, std::string_view expr, std::string_view literal, Dialect d)
{
    if (d == Dialect::SQLite) {
        // The collation of a comparison is its operands': binary on the right decides it.
        out += expr;
        out += " = ";
        out += literal;
        out += " collate binary";
        return;
    }
    appendExactTextTerm(out, expr, d);
    out += " = ";
    if (d == Dialect::MySQL) {
        // The literal is UTF-8 already (the script's session reads utf8mb4): its bytes as they are.
        out += "binary ";
    }
    out += literal;
}

} // namespace qv::sql
