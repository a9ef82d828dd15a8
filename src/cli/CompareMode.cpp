/*
 * Turns option texts into a read mode or a byte count. The two functions share no state and answer
 * unrecognised text with an empty optional instead of throwing.
 */
#include "cli/CompareMode.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace qv::cli {

std::optional<CompareMode> parseCompareMode(const std::string& text)
{
    if (text == "memory")
        return CompareMode::Memory;
    if (text == "stream")
        return CompareMode::Stream;
    if (text == "auto")
        return CompareMode::Auto;
    if (text == "checksum")
        return CompareMode::Checksum;
    return std::nullopt;
}

std::optional<uint64_t> parseSize(const std::string& text)
{
    char* end = nullptr;
    // Requiring a leading digit keeps out signs, blanks, "inf" and "nan", which strtod would
    // accept.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    const double number = std::strtod(text.c_str(), &end);
    std::string unit(end);
    for (char& c : unit)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // "MB" and "MiB" both shrink to "M", so "1.5MiB" gives 1.5 * 1048576 = 1572864.
    if (unit.size() > 1 && (unit.substr(1) == "B" || unit.substr(1) == "IB"))
        unit.resize(1);
    double scale = 1;
    if (unit == "K")
        scale = 1024.0;
    else if (unit == "M")
        scale = 1024.0 * 1024;
    else if (unit == "G")
        scale = 1024.0 * 1024 * 1024;
    else if (unit == "T")
        scale = 1024.0 * 1024 * 1024 * 1024;
    else if (!unit.empty() && unit != "B")
        return std::nullopt;
    const double bytes = number * scale;
    // The upper bound stays below 2^64 (about 1.845e19), because casting a double beyond the range
    // of uint64_t is undefined.
    if (!std::isfinite(bytes) || bytes < 1 || bytes > 1.8e19)
        return std::nullopt;
    return static_cast<uint64_t>(bytes);
}

} // namespace qv::cli
