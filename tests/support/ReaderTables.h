// The reader's seven tables on the real "MEMORY" engine for the data module's tests: the
// engine's start-up once per test program, and a fixture that makes a fresh data module over
// tables made anew from its declarations. "MEMORY" lives as long as the process, so each test
// drops what an earlier test of the same program left there.
#pragma once

#include "engine/datasets/VellumMain.h"
#include "reader/udm.h"
#include "tests/support/ReaderPorts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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
