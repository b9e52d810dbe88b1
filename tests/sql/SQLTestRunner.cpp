// Runs one file of SQL test cases against a fresh engine (an empty "MEMORY") and exits 0 when
// every case passes. CTest runs each tests/sql/<area>/<name>.test as a case of its own.
//
// A file is a list of records separated by blank lines; "#" starts a comment line.
//
//   statement ok                 the SQL (the lines up to the next blank line) runs without error
//   <sql>
//
//   statement ok [rows N] [readonly N] [cursor none|open]
//                                also checks the rows affected, the result's read-only flag and
//                                whether the last statement left a cursor
//
//   live on|off                  runs the following statements with RequestLive set or not
//
//   param <name> [memo] <value>  gives the parameter :name an integer, NULL or text value (the
//                                rest of the line; with memo a memo holding it) for the
//                                following statements
//
//   statement error <code>       the SQL raises the engine's error <code>; the line after "----",
//   <sql>                        when given, is its message without the " - Native error: n" tail
//   ----
//   <message>
//
//   query [rowsort]              the SQL's result rows, one line each, values separated by a tab,
//   <sql>                        NULL for NULL; rowsort compares them sorted. The rows are read
//   ----                         through the result table of the statement run last; a statement
//   <rows>                       the processor has no class for fails as "not supported".
//
//   edit                         edits the first row of the result of the statement run last
//   <field> <value>              (append: adds a row to it), sets each field listed, one a line,
//   ...                          to NULL or the text (the rest of the line), and posts
//
//   columns                      the fields of the SQL's result as a query component opens
//   <sql>                        it, one line each: the name and the label shown; each name
//   ----                         finds its own field
//   <lines>
//
//   fields <table>               the table's fields, one line each:
//   ----                         name TYPE[(size)][ (sequence)][ NOT NULL][ DEFAULT v][ MINVALUE v]
//   <lines>                      [ MAXVALUE v]; TYPE the catalogue's first name of the field type,
//                                the sequence of an autoinc field "(INITIALVALUE v INCREMENT i
//                                [ MINVALUE a][ MAXVALUE b][ CYCLED])"
//
//   indexes <table>              the table's indexes, one line each:
//   ----                         name fields[ PRIMARY][ UNIQUE][ DESC fields][ NOCASE fields]
//   <lines>                      (field lists separated by ";")
//
// An expected line "<REGEX>:pattern" matches a whole line of output by the pattern (ECMAScript),
// for the names the engine numbers at random. The first failing record ends the run.
#include "engine/datasets/VellumMain.h"
#include "engine/sql/VellumSQLProcessor.h"
#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumTypes.h"
#include "engine/storage/VellumVariant.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace vellum;

namespace {

struct Record {
    int line = 0;              // line of the directive in the file
    std::string directive;     // "statement", "query", "fields", "indexes"
    std::vector<std::string> arguments;
    std::string sql;           // the lines before "----", joined with "\n"
    std::vector<std::string> expected;  // the lines after "----"
    bool hasExpected = false;
};

class Failure : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::vector<Record> ReadRecords(std::istream& in)
{
    std::vector<Record> records;
    Record current;
    bool open = false;
    bool expecting = false;
    int lineNo = 0;
    auto close = [&] {
        if (open) records.push_back(std::move(current));
        current = Record{};
        open = expecting = false;
    };
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            close();
            continue;
        }
        if (!open) {
            if (line[0] == '#') continue;
            std::vector<std::string> words = Words(line);
            current.line = lineNo;
            current.directive = words[0];
            current.arguments.assign(words.begin() + 1, words.end());
            open = true;
        } else if (line == "----") {
            expecting = current.hasExpected = true;
        } else if (expecting) {
            current.expected.push_back(line);
        } else {
            current.sql += (current.sql.empty() ? "" : "\n") + line;
        }
    }
    close();
    return records;
}

// The engine's message without the " - Native error: n" it ends in.
std::string MessageOf(const EVellumException& e)
{
    std::string message = e.what();
    const size_t tail = message.rfind(" - Native error: ");
    return tail == std::string::npos ? message : message.substr(0, tail);
}

std::string Show(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text.empty() ? "  (nothing)\n" : text;
}

void Compare(const std::vector<std::string>& expected, const std::vector<std::string>& actual)
{
    bool same = expected.size() == actual.size();
    for (size_t i = 0; same && i < expected.size(); ++i) {
        const std::string& want = expected[i];
        same = want.rfind("<REGEX>:", 0) == 0 ? std::regex_match(actual[i], std::regex(want.substr(8)))
                                                : want == actual[i];
    }
    if (!same) throw Failure("expected:\n" + Show(expected) + "got:\n" + Show(actual));
}

std::string ValueText(const TVellumVariant& value)
{
    return value.IsNull() ? std::string("NULL") : value.GetAsString();
}

class Runner {
public:
    void Run(const Record& record)
    {
        if (record.directive == "statement")
            Statement(record);
        else if (record.directive == "query")
            Query(record);
        else if (record.directive == "live")
            Live(record);
        else if (record.directive == "param")
            Param(record);
        else if (record.directive == "edit" || record.directive == "append")
            Change(record);
        else if (record.directive == "columns")
            Columns(record);
        else if (record.directive == "fields" || record.directive == "indexes")
            Describe(record);
        else
            throw Failure("unknown directive '" + record.directive + "'");
    }

private:
    // Runs the SQL; the processor keeps the last statement and its result until the next run.
    TVellumCursor* Execute(const std::string& sql)
    {
        processor_.SetSQLText(sql.c_str());
        return processor_.Execute();
    }

    void CheckOutcome(const Record& record, TVellumCursor* cursor)
    {
        const std::vector<std::string>& a = record.arguments;
        for (size_t i = 1; i + 1 < a.size(); i += 2) {
            std::string actual;
            if (a[i] == "rows")
                actual = std::to_string(processor_.RowsAffected);
            else if (a[i] == "readonly")
                actual = std::to_string(processor_.ResultReadOnly);
            else if (a[i] == "cursor")
                actual = cursor ? "open" : "none";
            else
                throw Failure("unknown check '" + a[i] + "'");
            if (actual != a[i + 1]) throw Failure(a[i] + ": expected " + a[i + 1] + ", got " + actual);
        }
    }

    void Param(const Record& record)
    {
        if (record.arguments.size() < 2) throw Failure("param needs a name and a value");
        TVellumSQLParam* param = processor_.Params->FindParam(record.arguments[0]);
        if (!param) {
            param = &processor_.Params->Add();
            param->Name = record.arguments[0];
        }
        const bool memo = record.arguments.size() > 2 && record.arguments[1] == "memo";
        const std::string text = RestOf(record.arguments, memo ? 2 : 1);
        if (memo) {
            param->Clear(BaseTypes::MEMO);
            param->SetTypedValue(&text, BaseTypes::MEMO);
            return;
        }
        if (text == "NULL") {
            param->SetNull();
            return;
        }
        size_t used = 0;
        try {
            const int32_t value = std::stoi(text, &used);
            if (used == text.size()) {
                param->SetAsInteger(value);
                return;
            }
        } catch (const std::exception&) {
            // Not an integer: the text is the value.
        }
        param->SetAsString(text);
    }

    // The words from the index on, joined by single blanks.
    static std::string RestOf(const std::vector<std::string>& words, size_t from)
    {
        std::string text;
        for (size_t i = from; i < words.size(); ++i) text += (i > from ? " " : "") + words[i];
        return text;
    }

    TVellumDataSetService& LastResult()
    {
        TVellumDataSetService* result = processor_.CurrentCommand ? processor_.CurrentCommand->GetResultTable() : nullptr;
        if (!result) throw Failure("the statement gave no result");
        return *result;
    }

    void Change(const Record& record)
    {
        TVellumDataSetService& result = LastResult();
        if (record.directive == "append") {
            result.Insert();
        } else {
            result.First();
            if (result.Eof()) throw Failure("the result has no row to edit");
            result.Edit();
        }
        std::istringstream lines(record.sql);
        for (std::string line; std::getline(lines, line);) {
            const std::vector<std::string> words = Words(line);
            if (words.empty()) continue;
            const int32_t fieldNo = result.FieldNoByName(words[0]);
            if (fieldNo < 0) throw Failure("no field '" + words[0] + "' in the result");
            TVellumVariant value;
            const std::string text = RestOf(words, 1);
            if (text != "NULL") value.SetAsString(text);
            result.SetFieldValue(value, fieldNo, false);
        }
        result.Post();
    }

    void Live(const Record& record)
    {
        if (record.arguments.size() != 1) throw Failure("live needs on or off");
        processor_.RequestLive = record.arguments[0] == "on" ? 1 : 0;
    }

    void Statement(const Record& record)
    {
        if (record.arguments.empty()) throw Failure("statement needs ok or error <code>");
        if (record.arguments[0] == "ok") {
            TVellumCursor* cursor = nullptr;
            try {
                cursor = Execute(record.sql);
            } catch (const std::exception& e) {
                throw Failure(std::string("unexpected error: ") + e.what());
            }
            CheckOutcome(record, cursor);
            return;
        }
        if (record.arguments[0] != "error" || record.arguments.size() < 2)
            throw Failure("statement needs ok or error <code>");
        const int32_t code = std::stoi(record.arguments[1]);
        try {
            Execute(record.sql);
        } catch (const EVellumException& e) {
            if (e.NativeError != code)
                throw Failure("expected error " + std::to_string(code) + ", got: " + e.what());
            if (record.hasExpected) Compare(record.expected, {MessageOf(e)});
            return;
        }
        throw Failure("expected error " + std::to_string(code) + ", the statement succeeded");
    }

    void Query(const Record& record)
    {
        Execute(record.sql);
        TVellumDataSetService* result = &LastResult();
        std::vector<std::string> rows;
        TVellumVariant value;
        for (result->First(); !result->Eof(); result->Next()) {
            std::string row;
            for (int32_t i = 0; i < result->FieldCount(); ++i) {
                result->GetFieldValue(value, i, true, false);
                row += (i ? "\t" : "") + ValueText(value);
            }
            rows.push_back(row);
        }
        if (std::find(record.arguments.begin(), record.arguments.end(), "rowsort") != record.arguments.end())
            std::sort(rows.begin(), rows.end());
        Compare(record.expected, rows);
    }

    void Columns(const Record& record)
    {
        TVellumQuery query;
        query.RequestLive = processor_.RequestLive != 0;
        query.SQL().SetText(record.sql);
        query.Open();
        std::vector<std::string> lines;
        for (tw::TField* field : query.Fields()) {
            if (query.FieldByName(field->FieldName()) != field)
                throw Failure("the name " + field->FieldName() + " finds another field");
            lines.push_back(field->FieldName() + " " + field->DisplayName());
        }
        query.Close();
        Compare(record.expected, lines);
    }

    void Describe(const Record& record)
    {
        if (record.arguments.size() != 1) throw Failure(record.directive + " needs a table name");
        TVellumTable table;
        table.SetTableName(record.arguments[0]);
        table.SetInMemory(false);  // a missing table is an error here, not a new one
        table.Open();
        std::vector<std::string> lines = record.directive == "fields" ? Fields(table) : Indexes(table);
        table.Close();
        Compare(record.expected, lines);
    }

    static std::vector<std::string> Fields(TVellumTable& table)
    {
        std::vector<std::string> lines;
        for (int32_t i = 0; i < table.AdvFieldDefs.Count(); ++i) {
            const TVellumAdvFieldDef& field = *table.AdvFieldDefs.Field(i);
            std::string line = field.Name + " " + GetFieldTypeName(field.DataType);
            if (field.Size) line += "(" + std::to_string(field.Size) + ")";
            if (IsAutoincType(field.DataType)) {
                line += " (INITIALVALUE " + std::to_string(field.AutoincInitialValue) + " INCREMENT " +
                        std::to_string(field.AutoincIncrement);
                if (field.AutoincMinValue != 0) line += " MINVALUE " + std::to_string(field.AutoincMinValue);
                if (field.AutoincMaxValue != INT64_MAX) line += " MAXVALUE " + std::to_string(field.AutoincMaxValue);
                line += field.AutoincCycled ? " CYCLED)" : ")";
            }
            if (field.Required) line += " NOT NULL";
            if (!field.DefaultValue.IsNull()) line += " DEFAULT " + ValueText(field.DefaultValue);
            if (!field.MinValue.IsNull()) line += " MINVALUE " + ValueText(field.MinValue);
            if (!field.MaxValue.IsNull()) line += " MAXVALUE " + ValueText(field.MaxValue);
            lines.push_back(line);
        }
        return lines;
    }

    static std::vector<std::string> Indexes(TVellumTable& table)
    {
        std::vector<std::string> lines;
        for (int i = 0; i < table.IndexDefs().Count(); ++i) {
            const tw::TIndexDef& index = table.IndexDefs()[i];
            std::string line = index.Name + " " + index.Fields;
            if (index.Options & tw::ixPrimary) line += " PRIMARY";
            if (index.Options & tw::ixUnique) line += " UNIQUE";
            if (!index.DescFields.empty()) line += " DESC " + index.DescFields;
            if (!index.CaseInsFields.empty()) line += " NOCASE " + index.CaseInsFields;
            lines.push_back(line);
        }
        return lines;
    }

    TVellumLocalSQLProcessor processor_{nullptr};
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " file.test\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << argv[1] << ": cannot be read\n";
        return 2;
    }
    EngineStartup();
    Runner runner;
    int passed = 0;
    for (const Record& record : ReadRecords(in)) {
        try {
            runner.Run(record);
        } catch (const std::exception& e) {
            std::cerr << argv[1] << ":" << record.line << ": " << record.directive << " failed\n";
            if (!record.sql.empty()) std::cerr << record.sql << "\n";
            std::cerr << e.what() << "\n";
            return 1;
        }
        ++passed;
    }
    std::cout << argv[1] << ": " << passed << " records passed\n";
    return 0;
}
