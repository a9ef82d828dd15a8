#pragma once
// The names of the two columns a pane adds after its query's own columns (db/ResultLayout.h
// tells how a result is laid out): the row-mark column "*", shown first and narrow in a
// grid, and the marker column "cell_list", hidden, where the comparison writes each row's
// marker. Whatever builds, finds or checks these columns takes their names from here.

#include <string_view>

namespace qv::db {

inline constexpr std::string_view kRowMarkColumn = "*";
inline constexpr std::string_view kMarkerColumn = "cell_list";

} // namespace qv::db
