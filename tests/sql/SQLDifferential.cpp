// Loads the same generated rows (fixed seed: integers with repeats and NULLs, short lowercase
// texts) into this engine and into SQLite in memory, runs each query of a file on both and
// compares the answers: as multisets, in order where the query has ORDER BY. The file lists
// what the engines do differently on purpose. SQLite is linked here only.
#include "engine/datasets/VellumMain.h"
#include "engine/sql/VellumSQLProcessor.h"
#include "engine/storage/VellumVariant.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using namespace vellum;

namespace {

using Rows = std::vector<std::string>;

// Numbers as %.6g, so 2, 2.0 and 2.00000001 read alike.
std::string Cell(const std::string& text)
{
    double number = 0;
    const char* end = text.data() + text.size();
    // Only a text consumed to its end counts as a number; "12ab" stays as it is.
    auto [ptr, ec] = std::from_chars(text.data(), end, number);
    if (text.empty() || ec != std::errc() || ptr != end) return text;
    char buffer[32];
    // Six significant digits also merge large values: 1234567 and 1234568 both read 1.23457e+06.
    std::snprintf(buffer, sizeof buffer, "%.6g", number);
    return buffer;
}

class Generator {
public:
    // A fixed linear congruential sequence: the same rows on every machine.
    uint32_t Next()
    {
        // Unsigned arithmetic wraps modulo 2^32, which the sequence relies on.
        state_ = state_ * 1103515245u + 12345u;
        // The low bits of such a sequence repeat after short periods, so the result is bits 16 to
        // 30, a value from 0 to 32767.
        return (state_ >> 16) & 0x7fff;
    }
    // Both bounds are included and low must not exceed high: Int(-20, 20, 10) takes the draw
    // modulo 41, giving 0 to 40, and adds -20. A NULL uses one draw and a number two, so changing
    // a percentage shifts the values that follow.
    std::string Int(int low, int high, int nullPercent)
    {
        if (static_cast<int>(Next() % 100) < nullPercent) return "NULL";
        return std::to_string(low + static_cast<int>(Next() % static_cast<uint32_t>(high - low + 1)));
    }
    std::string Text()
    {
        // One to four letters from a to f: this fits VARCHAR(8), needs no quote escaping and
        // cannot be taken for a number by Cell.
        std::string text(1 + Next() % 4, 'a');
        for (char& c : text) c = static_cast<char>('a' + Next() % 6);
        return "'" + text + "'";
    }

private:
    uint32_t state_ = 20261213;
};

class Engines {
public:
    Engines() : processor_(nullptr)
    {
        if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("SQLite cannot open");
    }
    ~Engines() { sqlite3_close(db_); }
    // A copy would close the same SQLite handle a second time.
    Engines(const Engines&) = delete;
    Engines& operator=(const Engines&) = delete;

    // For statements whose rows don't matter; a failure on the SQLite side becomes an exception
    // carrying the SQL.
    void Both(const std::string& sql)
    {
        RunHere(sql);
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // Copied first, because sqlite3_free releases the buffer the message lives in.
            const std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error("SQLite: " + message + " in " + sql);
        }
    }

    // Execute's return value is not used; the rows come from the result table of the processor's
    // current command. A row becomes one string with its fields joined by "|", the same form There
    // builds, so rows compare as plain strings.
    Rows Here(const std::string& sql)
    {
        RunHere(sql);
        TVellumTableService* result =
            processor_.CurrentCommand ? processor_.CurrentCommand->GetResultTable() : nullptr;
        if (!result) throw std::runtime_error("no result: " + sql);
        Rows rows;
        TVellumVariant value;
        for (result->First(); !result->Eof(); result->Next()) {
            std::string row;
            for (int32_t i = 0; i < result->FieldCount(); ++i) {
                result->GetFieldValue(value, i, true, false);
                row += (i ? "|" : "") + (value.IsNull() ? std::string("NULL") : Cell(value.GetAsString()));
            }
            rows.push_back(row);
        }
        return rows;
    }

    Rows There(const std::string& sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db_) + " in " + sql);
        Rows rows;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                // SQLite converts numbers to text here and returns a null pointer for SQL NULL.
                // The pointer holds only until the next step, so Cell copies the text at once.
                const unsigned char* text = sqlite3_column_text(statement, i);
                row += (i ? "|" : "") + (text ? Cell(reinterpret_cast<const char*>(text)) : std::string("NULL"));
            }
            rows.push_back(row);
        }
        // An unfinalized statement would make sqlite3_close refuse to close the connection.
        sqlite3_finalize(statement);
        return rows;
    }

private:
    void RunHere(const std::string& sql)
    {
        processor_.SetSQLText(sql.c_str());
        processor_.Execute();
    }

    TVellumLocalSQLProcessor processor_;
    sqlite3* db_ = nullptr;
};

void Load(Engines& engines)
{
    engines.Both("CREATE TABLE d1 (k INTEGER, v INTEGER, s VARCHAR(8))");
    engines.Both("CREATE TABLE d2 (k INTEGER, w INTEGER, s VARCHAR(8))");
    Generator generator;
    // Each INSERT is built once and given to both engines, so their rows match. Keys run from 0 to
    // 9 here and from 2 to 12 in d2, so joins can meet unmatched keys on both sides.
    for (int i = 0; i < 60; ++i)
        engines.Both("INSERT INTO d1 VALUES (" + generator.Int(0, 9, 12) + ", " + generator.Int(-20, 20, 10) + ", " +
                     generator.Text() + ")");
    for (int i = 0; i < 40; ++i)
        engines.Both("INSERT INTO d2 VALUES (" + generator.Int(2, 12, 12) + ", " + generator.Int(-10, 10, 10) + ", " +
                     generator.Text() + ")");
}

std::string Show(const Rows& rows)
{
    std::string text;
    for (const std::string& row : rows) text += "  " + row + "\n";
    return text.empty() ? "  (nothing)\n" : text;
}

} // namespace

// Exits 0 when the queries agree, 1 on a difference or an error, 2 on bad usage or an unreadable
// file.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " file.queries\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << argv[1] << ": cannot be read\n";
        return 2;
    }
    EngineStartup();
    Engines engines;
    int compared = 0;
    try {
        Load(engines);
        std::string here;
        std::string there;
        int line = 0;
        int queryLine = 0;
        // Runs the query collected so far and clears it; with nothing collected it returns, so
        // repeated blank lines do no harm.
        auto compare = [&] {
            if (here.empty()) return;
            // Without a "sqlite: " line both engines get the same text.
            if (there.empty()) there = here;
            Rows a = engines.Here(here);
            Rows b = engines.There(there);
            // A plain, case-sensitive search of this engine's text: "order by" in lower case
            // counts as unordered. Sorting keeps duplicates, so 3, 1, 1 equals 1, 3, 1 but not 1,
            // 3.
            if (here.find("ORDER BY") == std::string::npos) {
                std::sort(a.begin(), a.end());
                std::sort(b.begin(), b.end());
            }
            if (a != b) {
                std::cerr << argv[1] << ":" << queryLine << ": answers differ\n"
                          << here << "\nthis engine:\n" << Show(a) << "SQLite:\n" << Show(b);
                // The report is already printed; the handler below recognises this word and prints
                // nothing more.
                throw std::runtime_error("differ");
            }
            ++compared;
            here.clear();
            there.clear();
        };
        for (std::string text; std::getline(in, text);) {
            ++line;
            if (text.empty()) {
                compare();
                continue;
            }
            // A comment line inside a query is skipped without ending it.
            if (text[0] == '#') continue;
            // The prefix is eight characters long. The SQLite variant must fit on one line, as a
            // second such line replaces the first.
            if (text.rfind("sqlite: ", 0) == 0)
                there = text.substr(8);
            else {
                if (here.empty()) queryLine = line;
                here += (here.empty() ? "" : " ") + text;
            }
        }
        // The last query may have no blank line after it.
        compare();
    } catch (const std::exception& e) {
        if (std::string(e.what()) != "differ") std::cerr << e.what() << "\n";
        return 1;
    }
    std::cout << argv[1] << ": " << compared << " queries agree\n";
    return 0;
}
