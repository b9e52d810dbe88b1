// Table files written by an earlier build must keep loading: the files under
// tests/fixtures/tables were saved once through a local cursor and are committed as they are.
// TIDEWELL_WRITE_FIXTURES=1 writes them anew (only when the file format changes on purpose).
#include "engine/storage/VellumCompression.h"
#include "engine/storage/VellumStreams.h"
#include "platform/Files.h"
#include "tests/engine/datasets/LocalEngineTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace vellum;
using namespace vellum::test_support;

namespace {

struct TableFile {
    const char* name;
    uint8_t algorithm;
};

const TableFile kFiles[] = {{"items.dat", caNONE}, {"items-zlib.dat", caZLIB}};

std::string FixturePath(const char* name) { return std::string(TIDEWELL_FIXTURES) + "/tables/" + name; }

class TableFiles : public LocalEngineFixture, public ::testing::WithParamInterface<TableFile> {
protected:
    // Ids 1..6 in a scrambled order, then id 4 deleted: the file keeps a hole.
    void WriteFixture(const TableFile& file)
    {
        CreateItems("Items", true);
        FillItems("Items", {5, 2, 6, 1, 4, 3});
        auto cursor = MakeCursor("Items");
        Open(*cursor);
        cursor->SetIndexName("ById");
        cursor->SetToBegin();
        while (cursor->GetRecord(grmNext) == grOK)
            if (IntField(*cursor, 0) == 4) {
                // As a dataset does: the record ID follows the record data in its buffer.
                std::memcpy(static_cast<uint8_t*>(cursor->RecordBuffer) + cursor->RecordIDOffset,
                            &cursor->CurrentRecordID, sizeof(TVellumRecordID));
                cursor->DeleteRecord();
                break;
            }
        Close(*cursor);
        auto saver = MakeCursor("Items", true);
        TVellumFileStream out(FixturePath(file.name), tw::fmCreate);
        saver->SaveToStream(out, file.algorithm, 0, file.algorithm == caNONE ? 0 : 6);
    }
};

TEST_P(TableFiles, StoredFilesLoadWithTheirRowsIndexesAndSequence)
{
    const TableFile& file = GetParam();
    if (const char* write = std::getenv("TIDEWELL_WRITE_FIXTURES"); write && std::string(write) == "1") {
        WriteFixture(file);
        GTEST_SKIP() << "wrote " << FixturePath(file.name);
    }
    ASSERT_TRUE(std::filesystem::exists(FixturePath(file.name))) << FixturePath(file.name);
    {
        auto loader = MakeCursor("Whatever", true);
        TVellumFileStream in(FixturePath(file.name), tw::fmOpenRead | tw::fmShareDenyWrite);
        loader->LoadFromStream(in);
        EXPECT_EQ(loader->TableName, "Items");  // the name stored in the file
    }
    EXPECT_EQ(ReadTable("Items"), (std::vector<int64_t>{5, 2, 6, 1, 3}));
    EXPECT_EQ(ReadTable("Items", 0, "ById"), (std::vector<int64_t>{1, 2, 3, 5, 6}));
    EXPECT_EQ(ReadTable("Items", 2), (std::vector<int64_t>{1, 2, 3, 4, 6}));

    // The loaded table goes on where it stopped: the next row gets the next sequence value
    // and takes the free slot.
    FillItems("Items", {7});
    EXPECT_EQ(ReadTable("Items", 2, "ById"), (std::vector<int64_t>{4, 2, 6, 1, 3, 7}));
}

INSTANTIATE_TEST_SUITE_P(Files, TableFiles, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.algorithm == caNONE ? "Plain" : "Zlib"); });

} // namespace
