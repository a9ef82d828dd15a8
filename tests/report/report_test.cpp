// The comparison report as its readers take it: the CSV read back by Python's csv module
// equals the differences; the HTML page, opened in headless Chromium, counts them in its
// DOM, shows its picture (output/report.png) and keeps hostile texts as text; a million
// differences are written in seconds without a second copy of the tables; and
// quorvantelis-compare --report writes both kinds.
#include "engine/CompareEngine.h"
#include "engine/EngineTestSupport.h"
#include "report/DiffCounts.h"
#include "report/Report.h"
#include "store/StoreTestSupport.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

using namespace qv::enginetest;
using qv::db::FieldType;
using qv::store::test::readFile;
using qv::store::test::StoreDir;
using qv::store::test::writeFile;

namespace {

const std::string kNul("a\0b", 3);

// Texts a report must carry unharmed and inert.
struct Hostile {
    MemTable t1, t2;
    Hostile()
    {
        const std::vector<Col> cols = {
            {"id", FieldType::ftLargeint}, {"name", FieldType::ftWideMemo}, {"note", FieldType::ftWideMemo}};
        t1 = makeTable(cols,
                       {{I(1), T("same"), T("x")},
                        {I(2), T("line\nbreak, \"quoted\""), T("<script>document.title='pwned'</script>")},
                        {I(3), T("only first"), N()},
                        {I(4), T(kNul), T("")},
                        {I(5), T("<b>,</b>"), T("=1+2")}});
        t2 = makeTable(cols, {{I(1), T("same"), T("x")},
                              {I(2), T("line\r\nbreak"), T("<img src=x onerror=\"document.title='pwned'\">")},
                              {I(4), T("ab"), N()},
                              {I(5), T("<b>,</b>"), T("=1+2 ")},
                              {I(6), T("Ёжик, \"новый\""), T("&amp;")}});
        qv::engine::compareTables(t1, t2, {"id"});
    }
};

std::string outputDir()
{
    std::filesystem::create_directories(QV_TEST_OUTPUT_DIR);
    return QV_TEST_OUTPUT_DIR;
}

std::string writeTo(const std::string& path, qv::report::Format format, const MemTable& t1,
                    const MemTable& t2)
{
    qv::report::ReportInfo info;
    info.first = "first <db>";
    info.second = "second & db";
    info.keys = {"id"};
    std::ofstream out(path, std::ios::binary);
    qv::report::writeReport(out, format, t1, t2, info);
    out.close();
    return readFile(path);
}

// Runs a program; its standard output. Fails the test when it does not end well.
std::string runProgram(const QString& program, const QStringList& args, int timeoutMs = 60000)
{
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForStarted(10000)) << program.toStdString();
    EXPECT_TRUE(p.waitForFinished(timeoutMs)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput().toStdString();
}

QString chromium()
{
    for (const char* name : {"chromium", "chromium-browser"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

QStringList headless(const std::string& profile)
{
    return {"--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--no-first-run",
            "--disable-extensions",
            "--user-data-dir=" + QString::fromStdString(profile),
            "--window-size=1200,900"};
}

} // namespace

TEST(Report, CsvReadBackByPythonEqualsTheDifferences)
{
    StoreDir dir;
    Hostile h;
    const std::string path = dir.path("r.csv");
    const std::string raw = writeTo(path, qv::report::Format::Csv, h.t1, h.t2);
    // NULL is an empty unquoted field, an empty text a quoted one: they stay apart.
    EXPECT_NE(raw.find("\"4\",\"note\",\"\",,changed"), std::string::npos) << raw;
    EXPECT_EQ(raw.find('\0'), std::string::npos);

    const std::string script = dir.path("read.py");
    writeFile(script, "import csv, json, sys\n"
                      "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                      "    print(json.dumps(list(csv.reader(f)), ensure_ascii=False))\n");
    const std::string json =
        runProgram("python3", {QString::fromStdString(script), QString::fromStdString(path)});
    const std::string expected =
        R"([["id", "column", "first", "second", "kind", "trailing_blanks"], )"
        R"(["2", "name", "line\nbreak, \"quoted\"", "line\r\nbreak", "changed", ""], )"
        R"(["2", "note", "<script>document.title='pwned'</script>", )"
        R"("<img src=x onerror=\"document.title='pwned'\">", "changed", ""], )"
        R"(["3", "id", "3", "", "only_first", ""], ["3", "name", "only first", "", "only_first", ""], )"
        R"(["3", "note", "", "", "only_first", ""], )"
        R"(["4", "name", "a␀b", "ab", "changed", ""], ["4", "note", "", "", "changed", ""], )"
        R"(["5", "note", "=1+2", "=1+2 ", "changed", "first:0,second:1"], )"
        R"(["6", "id", "", "6", "only_second", ""], ["6", "name", "", "Ёжик, \"новый\"", "only_second", ""], )"
        R"(["6", "note", "", "&amp;", "only_second", ""]])"
        "\n";
    EXPECT_EQ(json, expected);
}

TEST(Report, HtmlInAHeadlessBrowserCountsTheDifferencesAndKeepsHostileTextsInert)
{
    const QString browser = chromium();
    ASSERT_FALSE(browser.isEmpty()) << "chromium is not installed (scripts/install-deps.sh installs it)";
    StoreDir dir;
    Hostile h;
    const std::string out = outputDir();
    const std::string path = out + "/report.html";
    const std::string raw = writeTo(path, qv::report::Format::Html, h.t1, h.t2);
    EXPECT_EQ(raw.find("<script"), std::string::npos);
    EXPECT_EQ(raw.find("<img"), std::string::npos);
    EXPECT_EQ(raw.find("://"), std::string::npos); // nothing fetched
    EXPECT_EQ(raw.find('\0'), std::string::npos);

    const QString url = QString::fromStdString("file://" + path);
    const std::string dom = runProgram(browser, headless(dir.path("profile")) << "--dump-dom" << url);
    const std::string countTag = "id=\"difference-count\">";
    const size_t countAt = dom.find(countTag);
    ASSERT_NE(countAt, std::string::npos) << dom;
    const size_t digits = countAt + countTag.size();
    const std::string count = dom.substr(digits, dom.find('<', digits) - digits);
    EXPECT_EQ(count, "5"); // ids 2, 4, 5 changed, 3 only first, 6 only second
    size_t rows = 0;
    for (size_t at = dom.find("class=\"difference "); at != std::string::npos;
         at = dom.find("class=\"difference ", at + 1))
        ++rows;
    EXPECT_EQ(rows, 5u);
    // The hostile texts are text of the page, never its elements; the title stays.
    EXPECT_EQ(dom.find("<script"), std::string::npos);
    EXPECT_EQ(dom.find("<img"), std::string::npos);
    EXPECT_NE(dom.find("&lt;script&gt;document.title='pwned'&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(dom.find("<title>Отчёт о сравнении</title>"), std::string::npos);
    EXPECT_NE(dom.find("a␀b"), std::string::npos);
    // The trailing blank that alone makes "=1+2 " differ from "=1+2" is shown, marked.
    EXPECT_NE(dom.find("=1+2<span class=\"tb\" title=\"Пробелы в конце значения\">·</span>"), std::string::npos);
    EXPECT_EQ(dom.find("=1+2 "), std::string::npos);
    // Two changed cells of id 2 and one of id 5 are marked; the chart has a bar per column.
    EXPECT_NE(dom.find("id=\"column-chart\""), std::string::npos);

    const std::string png = out + "/report.png";
    std::filesystem::remove(png);
    runProgram(browser, headless(dir.path("profile"))
                            << QString::fromStdString("--screenshot=" + png) << url);
    ASSERT_TRUE(std::filesystem::exists(png));
    EXPECT_GT(std::filesystem::file_size(png), 10000u); // a page with text, not a blank one
}

// A line of /proc/self/status in KiB ("VmRSS:" resident now, "VmHWM:" its peak); -1 when absent.
static long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// Sets the peak of resident memory to what is resident now (Linux: "5" to clear_refs).
static bool resetPeakMemory()
{
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        if (!clear.flush())
            return false;
    }
    return statusKiB("VmHWM:") - statusKiB("VmRSS:") < 1024;
}

TEST(Report, AMillionDifferencesAreWrittenInSecondsWithoutACopyOfTheTables)
{
    StoreDir dir;
    const int n = 1000000;
    const std::vector<Col> cols = {{"id", FieldType::ftLargeint}, {"v", FieldType::ftWideMemo}};
    MemTable t1, t2;
    {
        std::vector<std::vector<Value>> r1, r2;
        r1.reserve(n);
        r2.reserve(n);
        for (int i = 0; i < n; ++i) {
            r1.push_back({I(i), T("first " + std::to_string(i))});
            r2.push_back({I(i), T("second " + std::to_string(i))});
        }
        t1 = makeTable(cols, r1);
        t2 = makeTable(cols, r2);
    }
    qv::engine::compareTables(t1, t2, {"id"});
    // The baseline is taken now, with the tables built and what built them given back to the
    // system, and the peak is counted from it: the building's own peak must not hide growth.
    // What the report may add is the second table's key index (measured here on its own) and
    // its buffers; a copy of the tables would add their size again.
    const long tablesKiB = static_cast<long>((t1.memoryUsage() + t2.memoryUsage()) / 1024);
    ::malloc_trim(0);
    long baselineKiB = statusKiB("VmRSS:");
    long indexKiB = 0;
    {
        const qv::engine::CounterpartFinder index(t1, t2, {"id"});
        indexKiB = statusKiB("VmRSS:") - baselineKiB;
    }
    ::malloc_trim(0);
    const bool peakReset = resetPeakMemory();
    baselineKiB = statusKiB("VmRSS:");
    for (auto [name, format] :
         {std::pair{"big.csv", qv::report::Format::Csv}, std::pair{"big.html", qv::report::Format::Html}}) {
        const auto t0 = std::chrono::steady_clock::now();
        qv::report::ReportInfo info;
        info.keys = {"id"};
        {
            std::ofstream out(dir.path(name), std::ios::binary);
            qv::report::writeReport(out, format, t1, t2, info);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%s: %.2f s, %llu bytes\n", name, seconds,
                    static_cast<unsigned long long>(std::filesystem::file_size(dir.path(name))));
#ifndef QV_SANITIZED_BUILD
        EXPECT_LT(seconds, 10.0) << name;
#endif
    }
    // Peak memory grows by the key index and a little more, far below the tables' own size.
    // The address sanitizer keeps freed memory in quarantine, so only the plain build can tell.
    const long growthKiB = statusKiB("VmHWM:") - baselineKiB;
    std::printf("tables: %ld KiB, key index: %ld KiB, growth while writing: %ld KiB\n", tablesKiB, indexKiB,
                growthKiB);
#ifndef QV_SANITIZED_BUILD
    ASSERT_TRUE(peakReset) << "the peak of resident memory cannot be reset here";
    EXPECT_LT(growthKiB, indexKiB + tablesKiB / 4) << "KiB";
#endif
    std::ifstream csv(dir.path("big.csv"));
    size_t lines = 0;
    for (std::string line; std::getline(csv, line);)
        ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(n) + 1);
}

TEST(Report, CompareToolWritesTheReportItIsAskedFor)
{
    StoreDir dir;
    const std::string a = dir.path("a.db"), b = dir.path("b.db");
    qv::store::test::RawDb(a).exec("create table t (id integer primary key, v text);"
                                   "insert into t values (1, 'x'), (2, 'old'), (3, 'gone');");
    qv::store::test::RawDb(b).exec("create table t (id integer primary key, v text);"
                                   "insert into t values (1, 'x'), (2, 'new'), (4, 'added');");
    for (const char* name : {"r.csv", "r.HTML"}) {
        SCOPED_TRACE(name);
        const std::string report = dir.path(name);
        const qv::store::test::ToolRun r = qv::store::test::runTool(
            QStringLiteral(QV_COMPARE_TOOL),
            {"--first", QString::fromStdString("sqlite:" + a), "--query1", "select * from t", "--second",
             QString::fromStdString("sqlite:" + b), "--query2", "select * from t", "--key", "id", "--report",
             QString::fromStdString(report), "--format", "json"});
        ASSERT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.out.find("\"report\":\"" + report + "\""), std::string::npos) << r.out;
        const std::string text = readFile(report);
        if (std::string(name) == "r.csv")
            EXPECT_EQ(text, "\"id\",\"column\",\"first\",\"second\",\"kind\",\"trailing_blanks\"\r\n"
                            "\"2\",\"v\",\"old\",\"new\",changed,\r\n"
                            "\"4\",\"id\",,\"4\",only_second,\r\n\"4\",\"v\",,\"added\",only_second,\r\n"
                            "\"3\",\"id\",\"3\",,only_first,\r\n\"3\",\"v\",\"gone\",,only_first,\r\n");
        else
            EXPECT_NE(text.find("<span id=\"difference-count\">3</span>"), std::string::npos) << text;
    }
    // A report that cannot be written fails before any query runs, and leaves nothing.
    const qv::store::test::ToolRun bad = qv::store::test::runTool(
        QStringLiteral(QV_COMPARE_TOOL),
        {"--first", QString::fromStdString("sqlite:" + a), "--query1", "select * from t", "--second",
         QString::fromStdString("sqlite:" + b), "--query2", "select * from t", "--key", "id", "--report",
         QString::fromStdString(dir.path("missing/r.csv"))});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("cannot write the report file"), std::string::npos) << bad.err;
}
