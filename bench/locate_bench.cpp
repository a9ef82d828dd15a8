// MemTable::locate on a 1,000,000-row table, answering batches of 100k, 500k and 1M
// lookups (90% hits, 10% misses), on an integer key and on an integer + text key. Prints
// one JSON line per batch; time per lookup should stay flat as the batch grows.
//   locate_bench [--rows N]
#include "db/MemTable.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

using namespace qv::db;

namespace {
using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}
std::string code(int64_t i)
{
    return std::string(1, 'c').append(std::to_string(i % 1000));
}
} // namespace

int main(int argc, char** argv)
{
    int rows = 1000000;
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--rows") && i + 1 < argc)
            rows = std::atoi(argv[++i]);

    MemTable t;
    t.create({{"id", FieldType::ftLargeint, 0},
              {"code", FieldType::ftWideString, 20},
              {"v", FieldType::ftFloat, 0},
              {"*", FieldType::ftWideMemo, 0},
              {"cell_list", FieldType::ftWideMemo, 0}});
    std::mt19937_64 rng(11);
    for (int i = 0; i < rows; ++i) {
        const uint32_t p = t.addPhysicalRow();
        t.setInt(p, 0, 3 * static_cast<int64_t>(i)); // ids 0, 3, 6 ...: 3k+1 misses
        t.setBytes(p, 1, code(i));
        t.setDouble(p, 2, static_cast<double>(rng() % 1000));
        t.setBytes(p, 3, "");
        t.setBytes(p, 4, "");
    }

    for (const bool composite : {false, true}) {
        const std::vector<int> cols = composite ? std::vector<int>{0, 1} : std::vector<int>{0};
        // first use builds the index
        auto t0 = Clock::now();
        t.locate(cols, composite ? std::vector<Value>{Value::fromInt(0), Value::fromText("c0")}
                                 : std::vector<Value>{Value::fromInt(0)});
        const double build = seconds(t0, Clock::now());
        for (const int batch : {100000, 500000, 1000000}) {
            std::mt19937_64 r(static_cast<uint64_t>(batch));
            int found = 0;
            std::vector<Value> key(cols.size());
            t0 = Clock::now();
            for (int q = 0; q < batch; ++q) {
                const int64_t i = static_cast<int64_t>(r() % static_cast<uint64_t>(rows));
                const bool miss = r() % 10 == 0;
                key[0] = Value::fromInt(3 * i + (miss ? 1 : 0));
                if (composite)
                    key[1] = Value::fromText(code(i));
                found += t.locate(cols, key) ? 1 : 0;
            }
            const double s = seconds(t0, Clock::now());
            std::printf("{\"key\":\"%s\",\"rows\":%d,\"lookups\":%d,\"found\":%d,\"index_build_s\":%.3f,"
                        "\"lookups_s\":%.3f,\"ns_per_lookup\":%.0f}\n",
                        composite ? "int+text" : "int", rows, batch, found, build, s, s * 1e9 / batch);
        }
    }

    // The engine's pattern: a search that fails, then a placeholder row inserted before
    // the current row and given the key (the index must survive the inserts).
    {
        const std::vector<int> cols{0};
        std::mt19937_64 r(5);
        const int inserts = 5000;
        const auto t0 = Clock::now();
        int found = 0;
        for (int q = 0; q < inserts; ++q) {
            const int64_t key = 3 * static_cast<int64_t>(r() % static_cast<uint64_t>(rows)) + 2;
            if (t.locate(cols, {Value::fromInt(key)})) {
                ++found;
                continue;
            }
            t.setRecNo(static_cast<int>(r() % static_cast<uint64_t>(t.rowCount())));
            t.insert();
            t.setValue(0, Value::fromInt(key));
            t.setText(4, "-1");
            t.post();
        }
        const double s = seconds(t0, Clock::now());
        std::printf("{\"key\":\"int\",\"rows\":%d,\"locate_then_insert\":%d,\"found\":%d,\"total_s\":%.3f,"
                    "\"us_per_step\":%.0f}\n",
                    rows, inserts, found, s, s * 1e6 / inserts);
    }
    return 0;
}
