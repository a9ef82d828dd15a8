// A bounded random-mutation run over the import: seed files cut, spliced and sprinkled with
// JSON punctuation, each imported into one store. Every run either stores exactly what it
// reports or fails with the import's own error and leaves the store as it was: no crash, no
// other exception, no partial import.
#include "ConnectionTestSupport.h"

#include "connections/ConnectionFile.h"
#include "store/StoredConnection.h"

#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

using namespace qv::connections;
using namespace qv::connections::test;

namespace {

const std::vector<std::string> kSeeds = {
    R"({"connections":[{"connection_name":"Prod \"main\"","sort_order":"1","dbms_type_id":"2","connection_params":)"
    R"({"DATABASE":"sales","PASSWORD":"hJ2YkB","PORT":"5432","SERVER":"10.0.0.5","USERNAME":"\u0001"}},)"
    R"({"connection_name":"f","sort_order":"2","dbms_type_id":"5","connection_params":{"DATABASE":"C:\\d\/m.db"}}]})"
    "\r\n",
    "{\r\n \"connections\": [\r\n  {\"Connection_Name\": \"\xCF\xF0\xEE\xE4\", \"DBMS_TYPE_ID\": 4,\r\n"
    "   \"connection_params\": {\"PORT\": 3306, \"DATABASE\": \"x\"}},\r\n  {\"dbms_type_id\": \"5\"}\r\n "
    "]\r\n}\r\n",
    R"({"x":null,"connections":[],"y":[true,false,1.5e3,-0]})",
};

const char kAlphabet[] = "{}[]\":,\\/0123456789-.eEtrufalsn \r\n\xEF\xBB\xBF\x00\x98\xFF"
                         "abc";

std::string mutate(std::string s, std::mt19937& rng)
{
    const auto pick = [&](size_t n) {
        return n == 0 ? size_t{0} : std::uniform_int_distribution<size_t>(0, n - 1)(rng);
    };
    const int steps = 1 + static_cast<int>(pick(4));
    for (int i = 0; i < steps; ++i) {
        switch (pick(6)) {
        case 0: // replace a byte
            if (!s.empty())
                s[pick(s.size())] = kAlphabet[pick(sizeof kAlphabet - 1)];
            break;
        case 1: // insert a byte
            s.insert(s.begin() + static_cast<long>(pick(s.size() + 1)),
                     kAlphabet[pick(sizeof kAlphabet - 1)]);
            break;
        case 2: // delete a run
            if (!s.empty()) {
                const size_t at = pick(s.size());
                s.erase(at, 1 + pick(8));
            }
            break;
        case 3: // cut the end off
            s.resize(pick(s.size() + 1));
            break;
        case 4: { // repeat a slice somewhere else
            if (s.empty())
                break;
            const size_t at = pick(s.size());
            const std::string slice = s.substr(at, 1 + pick(40));
            s.insert(pick(s.size() + 1), slice);
            break;
        }
        default: // a random byte anywhere
            s.insert(s.begin() + static_cast<long>(pick(s.size() + 1)), static_cast<char>(pick(256)));
        }
    }
    return s;
}

// Rows of both connection tables, cheap enough to take after every run.
std::string storeShape(qv::store::TDM& dm)
{
    qv::db::Query q(&dm.FDConnection3);
    q.setSql(
        "select (select count(*) from db_aliases) || '/' || (select count(*) from connect_params) || '/' ||"
        " (select coalesce(max(id), 0) from db_aliases) as shape");
    q.open();
    return q.fieldText("shape");
}

} // namespace

TEST(ConnectionFileFuzz, MutatedFilesImportWholeOrNotAtAll)
{
    StoreFixture f;
    qv::store::addStoredConnection(*f.dm, {"Prod \"main\"", 5, "", "", "p.db", "", ""});
    std::mt19937 rng(20261216);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int runs = 0, imported = 0, refused = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string& seed = kSeeds[static_cast<size_t>(runs) % kSeeds.size()];
        const std::string input = mutate(seed, rng);
        ++runs;
        const std::string before = storeShape(*f.dm);
        qv::db::Query count(&f.dm->FDConnection3);
        count.setSql("select count(*) as n from db_aliases");
        count.open();
        const int64_t aliasesBefore = count.fieldInt("n");
        try {
            const int n = importConnectionText(*f.dm, input);
            ++imported;
            count.close();
            count.open();
            ASSERT_EQ(count.fieldInt("n"), aliasesBefore + n) << input;
        } catch (const qv::db::DbError& e) {
            ++refused;
            ASSERT_EQ(storeShape(*f.dm), before) << "partial import of: " << input << "\nerror: " << e.what();
            ASSERT_NE(std::string(e.what()), "") << input;
        } catch (const std::exception& e) {
            FAIL() << "unexpected " << e.what() << " for: " << input;
        }
    }
    std::printf("%d mutated files: %d imported, %d refused\n", runs, imported, refused);
    EXPECT_GT(imported, 0);
    EXPECT_GT(refused, 0);
}

// Random texts of every kind of character (ASCII and control characters, Cyrillic and the
// rest of the code page, other Latin letters, symbols past the code page, characters past
// U+FFFF) survive an export and an import into another store exactly, while the file stays
// valid Windows-1251 text.
TEST(ConnectionFileFuzz, RandomTextsRoundTripThroughTheFile)
{
    const std::vector<std::u32string> pools = {
        U"aZ09 \"\\/'=;:{}[],\t\n\r\x01\x1f\x7f", U"АяЁёЖжЪъ№€«»—…", U"éüßçñøÅ", U"☕→∞日本語\uFFFD",
        U"\U0001F600\U0001D11E\U00010348",
    };
    std::mt19937 rng(19);
    const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    const auto randomText = [&] {
        std::u32string s;
        for (size_t n = pick(12); n > 0; --n) {
            const std::u32string& pool = pools[pick(pools.size())];
            s += pool[pick(pool.size())];
        }
        return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size())).toStdString();
    };
    StoreFixture from;
    std::vector<std::string> names, databases;
    for (int i = 0; i < 300; ++i) {
        names.push_back(randomText());
        databases.push_back(randomText());
        qv::store::addStoredConnection(*from.dm, {names.back(), 5, "", "", databases.back(), "", ""});
    }
    exportConnections(*from.dm, from.dir.path("r.json"));
    const std::string bytes = qv::store::test::readFile(from.dir.path("r.json"));
    EXPECT_EQ(bytes.find('?'), std::string::npos);
    StoreFixture to;
    ASSERT_EQ(importConnections(*to.dm, from.dir.path("r.json")), 300);
    RawDb raw(to.storePath());
    for (int i = 0; i < 300; ++i) {
        const std::string id = std::to_string(i + 1);
        // Names may repeat, and a repeat gains its suffix.
        const std::string name = raw.rows("select alias_name from db_aliases where id = " + id);
        EXPECT_EQ(name.substr(0, names[static_cast<size_t>(i)].size()), names[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(raw.rows("select param_value from connect_params where alias_id = " + id),
                  databases[static_cast<size_t>(i)])
            << i;
    }
}
