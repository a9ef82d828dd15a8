/*
 * Splits query text into a flat list of tokens and answers from that list which table is read and
 * whether the query has a plain one-table form. Both public functions start with topLevelTokens
 * and then look only at token kinds and keywords; no SQL grammar is built. The skip helpers take a
 * position and return the first one after the part they cover, so they can be chained and nested.
 * Tokens are views into the caller's text, which must stay alive while the list is used; only the
 * table name is copied out.
 */
#include "script/TableName.h"

#include <vector>

namespace qv::script {

namespace {

// Word covers keywords, names and numbers alike; Punct is one other character, such as a comma or
// an operator sign.
enum class TokenKind { Word, Literal, Group, Punct };

struct Token {
    TokenKind kind;
    // Quotes stay in the view, so a column written "from" with its quotes is not taken for the
    // keyword.
    std::string_view text;
};

// Takes an unsigned char because a UTF-8 byte above 0x7f could be negative as plain char and would
// fail the last test.
bool isWordByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '.' || c >= 0x80;
}

// The end of a quoted part that starts at `i` (the opening character) and closes with
// `close`, a doubled closing character standing for itself; the text's end when unclosed.
size_t skipQuoted(std::string_view s, size_t i, char close)
{
    for (++i; i < s.size(); ++i) {
        if (s[i] != close)
            continue;
        // In 'it''s' the second quote is followed by another, so both are passed and the last one
        // closes. A ] closes at once, even when another follows.
        if (i + 1 < s.size() && s[i + 1] == close && close != ']') {
            ++i;
            continue;
        }
        return i + 1;
    }
    return s.size();
}

// Blanks and comments from `i` on; returns the first position after them.
size_t skipSpace(std::string_view s, size_t i)
{
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c <= 0x20) {
            ++i;
        } else if (s.substr(i, 2) == "--") {
            const size_t eol = s.find('\n', i);
            i = eol == std::string_view::npos ? s.size() : eol + 1;
        } else if (s.substr(i, 2) == "/*") {
            const size_t end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? s.size() : end + 2;
        } else {
            break;
        }
    }
    return i;
}

// The end of a parenthesised part starting at `i` ("("), quotes and comments inside included.
size_t skipGroup(std::string_view s, size_t i)
{
    // For "(a(b))" the depth goes 1, 2, 1, 0, and the position after the last bracket is returned.
    // An unclosed group runs to the end of the text.
    int depth = 0;
    while (i < s.size()) {
        // Comments go first, so a bracket or quote inside one is not counted.
        const size_t next = skipSpace(s, i);
        if (next != i) {
            i = next;
            continue;
        }
        const char c = s[i];
        if (c == '\'' || c == '"' || c == '`')
            i = skipQuoted(s, i, c);
        else if (c == '[')
            i = skipQuoted(s, i, ']');
        else {
            if (c == '(')
                ++depth;
            else if (c == ')' && --depth == 0)
                return i + 1;
            ++i;
        }
    }
    return s.size();
}

// "select count(*) from a.b" gives Word, Word, Group, Word, Word. Each branch moves on by at least
// one byte, which is what ends the loop.
std::vector<Token> topLevelTokens(std::string_view s)
{
    std::vector<Token> out;
    size_t i = skipSpace(s, 0);
    while (i < s.size()) {
        const char c = s[i];
        const size_t start = i;
        if (c == '\'') {
            i = skipQuoted(s, i, '\'');
            out.push_back({TokenKind::Literal, s.substr(start, i - start)});
        } else if (c == '(') {
            i = skipGroup(s, i);
            out.push_back({TokenKind::Group, s.substr(start, i - start)});
        } else if (isWordByte(static_cast<unsigned char>(c)) || c == '"' || c == '`' || c == '[') {
            while (i < s.size()) {
                const char w = s[i];
                if (w == '"' || w == '`')
                    i = skipQuoted(s, i, w);
                else if (w == '[')
                    i = skipQuoted(s, i, ']');
                else if (isWordByte(static_cast<unsigned char>(w)))
                    ++i;
                else
                    break;
            }
            out.push_back({TokenKind::Word, s.substr(start, i - start)});
        } else {
            ++i;
            out.push_back({TokenKind::Punct, s.substr(start, 1)});
        }
        i = skipSpace(s, i);
    }
    return out;
}

// The word to compare with must be given in lower case, as only the token's letters are folded.
bool isKeyword(const Token& t, std::string_view word)
{
    if (t.kind != TokenKind::Word || t.text.size() != word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = t.text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

// Returns tokens.size() when the word is absent, so callers compare with that size.
size_t findKeyword(const std::vector<Token>& tokens, std::string_view word, size_t from = 0)
{
    for (size_t i = from; i < tokens.size(); ++i)
        if (isKeyword(tokens[i], word))
            return i;
    return tokens.size();
}

} // namespace

std::string extractTableName(std::string_view queryText)
{
    const std::vector<Token> tokens = topLevelTokens(queryText);
    const size_t from = findKeyword(tokens, "from");
    // Adding one before the comparison covers both a missing "from" and a "from" that is the last
    // token.
    if (from + 1 >= tokens.size() || tokens[from + 1].kind != TokenKind::Word)
        return {};
    return std::string(tokens[from + 1].text);
}

bool isPlainOneTableQuery(std::string_view queryText)
{
    std::vector<Token> tokens = topLevelTokens(queryText);
    // One trailing semicolon is dropped; a second one is left for the last loop to refuse.
    if (!tokens.empty() && tokens.back().kind == TokenKind::Punct && tokens.back().text == ";")
        tokens.pop_back();
    if (tokens.empty() || !isKeyword(tokens[0], "select"))
        return false;
    const size_t from = findKeyword(tokens, "from");
    if (from + 1 >= tokens.size() || tokens[from + 1].kind != TokenKind::Word)
        return false;
    // Right after the name: nothing, or one of the clauses that keep to that table's rows.
    const size_t next = from + 2;
    // In "from t, u" the comma stands here and in "from t x" the alias does, so both are refused.
    if (next < tokens.size() && !isKeyword(tokens[next], "where") && !isKeyword(tokens[next], "order") &&
        !isKeyword(tokens[next], "limit"))
        return false;
    // The search starts after the name, so the first "from" does not count. Subqueries are single
    // Group tokens and their keywords go unseen.
    for (const char* other : {"from", "join", "union", "intersect", "except", "group", "having", "window"})
        if (findKeyword(tokens, other, next) != tokens.size())
            return false;
    for (size_t i = next; i < tokens.size(); ++i)
        if (tokens[i].kind == TokenKind::Punct && tokens[i].text == ";")
            return false;
    return true;
}

} // namespace qv::script
