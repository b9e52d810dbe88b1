// The reader's seven tables on the real "MEMORY" engine for the data module's tests: the
// engine's start-up once per test program, and a fixture that makes a fresh data module over
// tables made anew from its declarations. "MEMORY" lives as long as the process, so each test
// drops what an earlier test of the same program left there. SQL helpers put rows in and read
// them back beside the data module.
#pragma once

#include "engine/datasets/VellumMain.h"
#include "reader/udm.h"
#include "tests/support/ReaderPorts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vellum::test_support {

class ReaderEngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override { EngineStartup(); }
};

// Drops the seven tables from "MEMORY"; none may be open.
inline void DropReaderTables()
{
    for (std::string_view name : tidewell::ReaderTableNames) {
        TVellumTable probe;
        probe.SetTableName(std::string(name));
        if (probe.Exists()) probe.DeleteTable();
    }
}

// Runs SQL text of a test's own on "MEMORY".
inline void RunSql(const std::string& sql)
{
    TVellumQuery query;
    query.SQL().SetText(sql);
    query.ExecSQL();
}

// The rows of "SELECT fields FROM from", each as the values of the fields (named, separated by
// ",") joined by "|".
inline std::vector<std::string> RowsOf(const std::string& fields, const std::string& from)
{
    TVellumQuery query;
    query.SQL().SetText("SELECT " + fields + " FROM " + from);
    query.Open();
    std::vector<std::string> names;
    for (size_t begin = 0, end; begin <= fields.size(); begin = end + 1) {
        end = std::min(fields.find(',', begin), fields.size());
        names.push_back(fields.substr(begin, end - begin));
    }
    std::vector<std::string> rows;
    for (; !query.Eof(); query.Next()) {
        std::string row;
        for (size_t i = 0; i < names.size(); ++i) row += (i ? "|" : "") + query.FieldByName(names[i])->AsString();
        rows.push_back(std::move(row));
    }
    return rows;
}

class FreshTdm : public ::testing::Test {
protected:
    void SetUp() override
    {
        DropReaderTables();
        dm = std::make_unique<tidewell::Tdm>(state, log, ui);
    }
    void TearDown() override { dm.reset(); }

    tidewell::ReaderState state;
    RecordingLog log;
    RecordingUi ui;
    std::unique_ptr<tidewell::Tdm> dm;
};

} // namespace vellum::test_support
