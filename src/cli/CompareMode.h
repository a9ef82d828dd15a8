#pragma once
// How quorvantelis-compare is told to read the two results (--mode) and how much memory it
// may assume (--memory-limit): the texts of those options.
#include "session/CompareSession.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv::cli {

using session::CompareMode;

// "memory", "stream", "auto", "checksum"; nothing for anything else.
std::optional<CompareMode> parseCompareMode(const std::string& text);

// A size such as "512M", "4G", "1.5T" or "1000000" (bytes); suffixes K, M, G, T (powers of
// 1024, upper or lower case, an optional "B" or "iB" after them). Nothing for anything else
// or for zero.
std::optional<uint64_t> parseSize(const std::string& text);

} // namespace qv::cli
