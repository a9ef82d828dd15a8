#pragma once
// The values of the marker column (its name is in MarkerColumns.h). The comparison writes
// one marker per row it touched; everything that reads markers (the grids, the script
// generator, the reports, the command-line run) reads them with these functions:
//   empty        the row has no difference;
//   "-1"         a placeholder: the row exists only on the other side (kPlaceholder);
//   "-2"         the row is missing on the other side (kMissing);
//   "n1,n2,..."  a changed row: the field numbers (the query's columns count from 1) of
//                the cells that differ, in column order, e.g. "2,5".

#include <charconv>
#include <string>
#include <string_view>

namespace qv::db {

inline constexpr std::string_view kPlaceholderMarker = "-1";
inline constexpr std::string_view kMissingMarker = "-2";

enum class MarkerKind { None, Placeholder, Missing, Changed };

inline MarkerKind markerKind(std::string_view marker)
{
    if (marker.empty())
        return MarkerKind::None;
    if (marker == kPlaceholderMarker)
        return MarkerKind::Placeholder;
    if (marker == kMissingMarker)
        return MarkerKind::Missing;
    return MarkerKind::Changed;
}

// Appends field number fieldNo to a changed row's list.
inline void appendMarkerField(std::string& list, int fieldNo)
{
    char buf[16];
    if (!list.empty())
        list.push_back(',');
    const auto r = std::to_chars(buf, buf + sizeof buf, fieldNo);
    list.append(buf, r.ptr);
}

// Calls f(item) for each comma-separated item of a changed row's list, as written (an
// empty list has one empty item, as "1,,2" has one between its commas).
template <class F> void forEachMarkerItem(std::string_view list, F&& f)
{
    size_t from = 0;
    while (from <= list.size()) {
        size_t comma = list.find(',', from);
        if (comma == std::string_view::npos)
            comma = list.size();
        f(list.substr(from, comma - from));
        from = comma + 1;
    }
}

// The field number an item holds: its decimal digits as a whole, or -1 when it is not
// one (empty, a sign, any other character, or too long for an int).
inline int markerFieldNo(std::string_view item)
{
    int n = 0;
    if (item.empty() || item.front() < '0' || item.front() > '9')
        return -1;
    const auto r = std::from_chars(item.data(), item.data() + item.size(), n);
    return r.ec == std::errc() && r.ptr == item.data() + item.size() ? n : -1;
}

// Whether a changed row's list names field number fieldNo.
inline bool markerHasField(std::string_view list, int fieldNo)
{
    bool found = false;
    forEachMarkerItem(list, [&](std::string_view item) { found = found || markerFieldNo(item) == fieldNo; });
    return found;
}

} // namespace qv::db
