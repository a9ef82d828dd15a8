#include "script/TableName.h"

namespace qv::script {

namespace {

std::string_view trimBlanksAndControls(std::string_view s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20)
        --e;
    return s.substr(b, e - b);
}

} // namespace

std::string extractTableName(std::string_view queryText)
{
    std::string text;
    text.reserve(queryText.size());
    for (size_t i = 0; i < queryText.size(); ++i) {
        if (queryText[i] == '\r' && i + 1 < queryText.size() && queryText[i + 1] == '\n') {
            text.push_back(' ');
            ++i;
        } else {
            text.push_back(queryText[i]);
        }
    }
    const size_t p = text.find("from");
    // Without "from" there is no table to name; the detection then finds nothing and the
    // script dialog shows an empty name for the user to fill in.
    if (p == std::string::npos)
        return {};
    const std::string_view remainder = trimBlanksAndControls(std::string_view(text).substr(p + 4));
    const size_t blank = remainder.find(' ');
    if (blank == std::string_view::npos)
        return std::string(remainder);
    return std::string(trimBlanksAndControls(remainder.substr(0, blank)));
}

} // namespace qv::script
