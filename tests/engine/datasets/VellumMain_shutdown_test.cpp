// The engine's shutdown, in a program of its own: it runs once per process.
#include "engine/datasets/VellumMain.h"

#include "tests/engine/datasets/DataSetTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace vellum;

TEST(EngineShutdown, FreesWhatTheStartupMadeAndLetsLaterComponentsGoSafely)
{
    EngineShutdown();  // before the start-up: nothing to do
    EngineStartup();
    TVellumSession* defaultSession = DefaultSession();
    ASSERT_NE(defaultSession, nullptr);

    // A table left in "MEMORY", through the default session's connection.
    TVellumDatabase* memory = defaultSession->OpenDatabase("MEMORY", nullptr);
    ASSERT_NE(memory, nullptr);
    {
        TVellumFieldDefs fields;
        TVellumIndexDefs indexes;
        TVellumConstraintDefs constraints;
        test_support::AddFields(fields, {{"Id", FieldTypes::Integer}});
        TVellumLocalCursor cursor;
        cursor.Session = memory->Connection();
        cursor.TableName = "Left";
        cursor.InMemory = true;
        cursor.CreateTable(fields, indexes, constraints);
    }
    EXPECT_TRUE(memory->TableExists("Left"));

    // Components the program still holds: a worker's session with a database, and a database
    // of the default session.
    auto worker = std::make_unique<TVellumSession>(nullptr);
    worker->SetSessionName("Worker");
    TVellumDatabase* workerDatabase = worker->OpenDatabase("MEMORY", nullptr);
    ASSERT_NE(workerDatabase, nullptr);
    auto held = std::make_unique<TVellumDatabase>(nullptr);
    held->SetDatabaseName("TEMP");
    held->Open();
    EXPECT_EQ(held->Session(), defaultSession);
    // Datasets the program still holds: one open, one holding its database for maintenance.
    auto openDataSet = std::make_unique<test_support::TableDataSet>("Open");
    test_support::AddFields(openDataSet->TableFields, {{"Id", FieldTypes::Integer}});
    openDataSet->Open();
    auto heldDataSet = std::make_unique<test_support::TableDataSet>("Open");
    heldDataSet->AttachDatabase(arMaintenance, true);
    ASSERT_NE(heldDataSet->Database(), nullptr);

    EngineShutdown();
    EXPECT_EQ(Sessions(), nullptr);
    EXPECT_EQ(DefaultSession(), nullptr);
    {
        tw::TThreadList<TVellumDatabaseData*>::Locked list(DatabaseDataList());
        EXPECT_TRUE(list->empty());
    }
    // The default session went: the component let it go and closed.
    EXPECT_EQ(held->Session(), nullptr);
    EXPECT_EQ(held->SessionName(), "");
    EXPECT_FALSE(held->Connected());
    // The worker's session outlived the list, inactive, its databases freed.
    EXPECT_FALSE(worker->Active());
    EXPECT_EQ(worker->DatabaseCount(), 0);
    // The datasets were closed and let go of their database before it went.
    EXPECT_FALSE(openDataSet->Active());
    EXPECT_EQ(openDataSet->Database(), nullptr);
    EXPECT_EQ(heldDataSet->Database(), nullptr);

    EngineShutdown();  // a second shutdown does nothing
    EngineStartup();   // nor does a start-up after it
    EXPECT_EQ(Sessions(), nullptr);
    // Freed after the shutdown, they touch nothing it freed (the sanitizers watch this).
    worker.reset();
    held.reset();
    heldDataSet.reset();
    openDataSet.reset();
}
