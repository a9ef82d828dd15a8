#pragma once
// Byte-wise text rules that do not depend on a character set: comparing names where only
// ASCII letters ignore case, and trimming blanks and control characters.

#include <string>
#include <string_view>

namespace qv::db::text {

// ASCII letters ignore case, any other byte must be the same: parameter names (as
// Query::splitParams compares them), driver ids, connection settings and the words of
// value texts ("true", "NaN", "infinity").
inline bool sameAsciiName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The text with its ASCII letters in lower case, any other byte as it is (catalog type names,
// names matched without regard to letter case).
inline std::string asciiLower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The text without its leading and trailing blanks and control characters (bytes up to
// 0x20; the bytes of UTF-8 sequences are all above it).
inline std::string_view trimmedBlanks(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20)
        --e;
    return s.substr(b, e - b);
}

} // namespace qv::db::text
