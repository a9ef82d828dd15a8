#pragma once
// How the comparison names a row of one table while it walks: 0 .. n-1 are the table's own
// rows in table order, n + q is the placeholder q made for it; kNone is no row (nothing
// found, or the cursor of an empty table). The key index hands out these numbers and the
// placement orders them.

#include <cstdint>

namespace qv::engine::detail {

inline constexpr uint32_t kNone = 0xFFFFFFFFu;

} // namespace qv::engine::detail
