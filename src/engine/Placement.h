#pragma once
// Where the rows go: the placement of placeholder rows and the markers of a comparison.
//
// During the walks nothing is written into the tables. A RowList keeps the order each table
// will take (its own rows, with placeholders in the gaps between them), Markers and
// RowMarkers the marker texts decided for rows, and Placeholders the placeholder rows made
// so far, in a scratch table. Once both walks succeeded, Placeholders::apply() writes all of
// it into the table; a comparison that fails leaves the tables as they were.

#include "engine/RowRef.h"
#include "db/MarkerValues.h"
#include "db/MemTable.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv::engine::detail {

// Row order with placeholders. The table's own rows keep their order; placeholders sit in
// chains in the gaps between them (gap g follows row g; gap -1 is before the first row).
// Only placeholders take memory here, since they are few compared with the rows.
class RowList {
public:
    explicit RowList(uint32_t n) : n_(n) {}

    // Nodes (RowRef.h): 0 .. n-1 the table's rows in order, n + q the placeholder q.
    uint32_t newPlaceholder()
    {
        nodes_.push_back(Node{});
        return n_ + static_cast<uint32_t>(nodes_.size() - 1);
    }

    // Whether `node` is the last row (kNone: the table is empty, which counts as last).
    bool isLast(uint32_t node) const;

    // Places placeholder `ph`: at the end, just before node `at`, or just after it.
    void append(uint32_t ph) { pushBack(static_cast<int64_t>(n_) - 1, ph); }
    void insertBefore(uint32_t ph, uint32_t at);
    void insertAfter(uint32_t ph, uint32_t at);

    // Calls f(node) for every node in order.
    template <class F> void forEach(F&& f) const
    {
        std::vector<int64_t> gaps;
        gaps.reserve(chains_.size());
        for (const auto& [gap, chain] : chains_)
            gaps.push_back(gap);
        std::sort(gaps.begin(), gaps.end());
        auto chain = [&](int64_t gap) {
            for (uint32_t ph = chains_.at(gap).first; ph != kNone; ph = nodes_[ph - n_].next)
                f(ph);
        };
        size_t g = 0;
        if (g < gaps.size() && gaps[g] == -1)
            chain(gaps[g++]);
        for (uint32_t row = 0; row < n_; ++row) {
            f(row);
            if (g < gaps.size() && gaps[g] == row)
                chain(gaps[g++]);
        }
    }

    uint32_t baseCount() const { return n_; }

private:
    struct Node {
        int64_t gap = 0;
        uint32_t prev = kNone;
        uint32_t next = kNone;
    };
    struct Chain {
        uint32_t first = kNone;
        uint32_t last = kNone;
    };

    uint32_t chainHead(int64_t gap) const;
    void pushBack(int64_t gap, uint32_t ph);
    void pushFront(int64_t gap, uint32_t ph);

    uint32_t n_;
    std::vector<Node> nodes_;
    std::unordered_map<int64_t, Chain> chains_;
};

// Marker texts decided during the walks, applied only once both walks succeeded.
class Markers {
public:
    static constexpr uint32_t kPlaceholder = kNone - 1; // db::kPlaceholderMarker
    static constexpr uint32_t kMissing = kNone - 2;     // db::kMissingMarker

    uint32_t add(std::string_view list)
    {
        spans_.emplace_back(static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(list.size()));
        text_.append(list);
        return static_cast<uint32_t>(spans_.size() - 1);
    }

    std::string_view text(uint32_t code) const
    {
        if (code == kPlaceholder)
            return db::kPlaceholderMarker;
        if (code == kMissing)
            return db::kMissingMarker;
        return std::string_view(text_).substr(spans_[code].first, spans_[code].second);
    }

private:
    std::string text_;
    std::vector<std::pair<uint32_t, uint32_t>> spans_;
};

// Markers for a table's own rows by position, in the order they were decided (a later one
// for the same row replaces an earlier one, as a later write would).
using RowMarkers = std::vector<std::pair<uint32_t, uint32_t>>;

// Placeholder rows made during a walk, kept in a scratch table of the receiving table's
// columns until the comparison succeeded: "*" empty, key columns set, everything else NULL.
struct Placeholders {
    db::MemTable rows;
    std::vector<uint32_t> phys;    // scratch row of each placeholder
    std::vector<uint32_t> markers; // marker code of each placeholder

    // Makes the placeholder of row srcPhys of `src` (whose key columns are srcKeyCols);
    // its key values are assigned as the receiving columns dstKeyCols convert them.
    uint32_t make(const db::MemTable& src, uint32_t srcPhys, const std::vector<int>& srcKeyCols,
                  const std::vector<int>& dstKeyCols, int starCol);

    // Writes markers and placeholders into `t` and puts its rows into the list's order.
    // `spare` is memory the new order may reuse (touching fresh pages is a large part of the cost).
    void apply(db::MemTable& t, const RowList& list, const RowMarkers& rowMarkers,
               const std::vector<int>& keyCols, int starCol, int markerCol, const Markers& text,
               std::vector<uint32_t>& spare) const;
};

} // namespace qv::engine::detail
