// What INSERT and UPDATE store that SQL cannot read back whole: the bytes of a BLOB value in a
// memo. Codes, texts and rows are in tests/sql/dml/*.test.
#include "engine/sql/VellumSQLProcessor.h"

#include "engine/datasets/VellumMain.h"
#include "engine/storage/VellumVariant.h"
#include "platform/Stream.h"
#include "tests/engine/datasets/DataSetTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace vellum;
using namespace vellum::test_support;

namespace {

const auto* environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

std::unique_ptr<TVellumTableService> Opened(const std::string& name)
{
    std::unique_ptr<TVellumTableService> table = ComponentFactory().CreateTable(nullptr);
    table->SetTableName(name);
    table->SetInMemory(1);
    table->Open();
    return table;
}

std::string StoredBytes(TVellumTableService& table, int32_t fieldNo)
{
    std::unique_ptr<tw::TStream> stream = table.CreateBlobStream(fieldNo, 0);
    std::string bytes(static_cast<size_t>(stream->Size()), '\0');
    if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

TEST(CopyValueToField, ABlobValueKeepsEveryByteInAMemo)
{
    RunSQL("CREATE TABLE memos (m MEMO)");
    RunSQL("INSERT INTO memos VALUES (TOBLOB('610062', HEX))");
    std::unique_ptr<TVellumTableService> table = Opened("memos");
    table->First();
    EXPECT_EQ(StoredBytes(*table, 0), std::string("a\0b", 3));
}

TEST(CopyValueToField, NoValueRaisesValueIsNull)
{
    RunSQL("CREATE TABLE novalue (a INTEGER)");
    std::unique_ptr<TVellumTableService> table = Opened("novalue");
    table->Insert();
    try {
        CopyValueToField(nullptr, *table, 0);
        FAIL() << "no error";
    } catch (const EVellumException& e) {
        EXPECT_EQ(e.NativeError, 30359);
    }
    table->Cancel();
}

} // namespace
