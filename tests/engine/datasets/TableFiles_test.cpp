// Table files written by an earlier build must keep loading: the files under
// tests/fixtures/tables were saved once and are committed as they are. With
// TIDEWELL_WRITE_FIXTURES=1 a missing one is written, in the current form; the others keep the
// form of the build that wrote them (items*.dat and notes-3.01.dat: 3.01, without checksums;
// notes-3.02.dat: paged with checksums; notes-3.03.dat: compact; notes-3.04.dat: compact,
// checked whole).
#include "engine/datasets/VellumMain.h"
#include "engine/storage/VellumCompression.h"
#include "engine/storage/VellumStreams.h"
#include "platform/Files.h"
#include "tests/engine/datasets/DataSetTestSupport.h"
#include "tests/engine/datasets/LocalEngineTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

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
    if (const char* write = std::getenv("TIDEWELL_WRITE_FIXTURES");
        write && std::string(write) == "1" && !std::filesystem::exists(FixturePath(file.name))) {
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

// A table of the reader's kind: memos stored without compression and a BLOB beside plain fields,
// some of them NULL.
struct Note {
    int32_t Id;
    std::optional<std::string> Description;
    std::optional<std::string> Picture;
};

const std::vector<Note>& Notes()
{
    static const std::vector<Note> notes = {
        {1, "a short description", std::nullopt},
        {2, std::nullopt, std::string("\x89PNG\0\x01\x02", 7)},
        {3, std::string(40 * 1024, 'd') + "end", std::string(600, '\xFF')},
        {4, std::nullopt, std::nullopt},
        {5, "\xC4\x8D" "e\xC5\xA1tina", std::string(1, '\0')},
    };
    return notes;
}

void DeclareNotes(TVellumTable& table)
{
    table.SetTableName("Notes");
    table.FieldDefs().Add("id", tw::ftInteger, 0, true);
    table.FieldDefs().Add("description", tw::ftMemo);
    table.FieldDefs().Add("picture", tw::ftBlob);
    table.IndexDefs().Add("ById", "id", tw::ixPrimary | tw::ixUnique);
}

std::vector<Note> ReadNotes(TVellumTable& table)
{
    std::vector<Note> notes;
    table.Open();
    for (table.First(); !table.Eof(); table.Next()) {
        Note note{table.FieldByName("id")->AsInteger(), std::nullopt, std::nullopt};
        if (!table.FieldByName("description")->IsNull()) note.Description = table.FieldByName("description")->AsString();
        if (!table.FieldByName("picture")->IsNull()) note.Picture = table.FieldByName("picture")->AsString();
        notes.push_back(note);
    }
    table.Close();
    return notes;
}

// One file per version of the stored form: 3.01 without checksums, 3.02 with them, 3.03 compact,
// 3.04 compact and checked whole.
class TableFilesWithBlobs : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { EngineStartup(); }
};

TEST_P(TableFilesWithBlobs, StoredFilesKeepTheirMemosAndBlobs)
{
    const std::string path = FixturePath(GetParam());
    if (const char* write = std::getenv("TIDEWELL_WRITE_FIXTURES"); write && std::string(write) == "1" &&
        !std::filesystem::exists(path)) {
        TVellumTable table;
        DeclareNotes(table);
        table.CreateTable();
        table.Open();
        for (const Note& note : Notes()) {
            table.Append();
            table.FieldByName("id")->SetAsInteger(note.Id);
            if (note.Description) table.FieldByName("description")->SetAsString(*note.Description);
            if (note.Picture) table.FieldByName("picture")->SetAsString(*note.Picture);
            table.Post();
        }
        table.Close();
        table.SaveToFile(path);
        table.DeleteTable();
        GTEST_SKIP() << "wrote " << path;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    TVellumTable loaded;
    loaded.SetTableName("Whatever");
    loaded.LoadFromFile(path);
    EXPECT_EQ(loaded.TableName(), "Notes");
    const std::vector<Note> notes = ReadNotes(loaded);
    ASSERT_EQ(notes.size(), Notes().size());
    for (size_t i = 0; i < notes.size(); ++i) {
        SCOPED_TRACE(notes[i].Id);
        EXPECT_EQ(notes[i].Id, Notes()[i].Id);
        EXPECT_EQ(notes[i].Description, Notes()[i].Description);
        EXPECT_EQ(notes[i].Picture, Notes()[i].Picture);
    }
    loaded.DeleteTable();
}

// A byte appended to a file checked whole (3.04) fails its load as damage, the table left as it
// was; files of the earlier forms load as they did.
TEST_P(TableFilesWithBlobs, AByteAfterTheTableFailsOnlyAFileCheckedWhole)
{
    const std::string path = FixturePath(GetParam());
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const std::string longer = ::testing::TempDir() + "longer-" + GetParam();
    std::filesystem::copy_file(path, longer, std::filesystem::copy_options::overwrite_existing);
    {
        TVellumFileStream file(longer, tw::fmOpenReadWrite);
        file.Seek(0, tw::soEnd);
        const uint8_t zero = 0;
        ASSERT_EQ(file.Write(&zero, 1), 1);
    }
    TVellumTable loaded;
    loaded.SetTableName("Whatever");
    const bool checkedWhole = std::string(GetParam()) == "notes-3.04.dat";
    try {
        loaded.LoadFromFile(longer);
        EXPECT_FALSE(checkedWhole) << "loaded";
        EXPECT_EQ(ReadNotes(loaded).size(), Notes().size());
        loaded.DeleteTable();
    } catch (const EVellumException& e) {
        EXPECT_TRUE(checkedWhole) << e.Message;
        EXPECT_TRUE(dynamic_cast<const EVellumDamagedStream*>(&e) != nullptr) << e.Message;
        EXPECT_EQ(e.NativeError, 10468) << e.Message;
        EXPECT_EQ(loaded.TableName(), "Whatever");
    }
    std::filesystem::remove(longer);
}

INSTANTIATE_TEST_SUITE_P(Versions, TableFilesWithBlobs, ::testing::Values("notes-3.01.dat", "notes-3.02.dat", "notes-3.03.dat",
                                                                         "notes-3.04.dat"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(6, 1) + name.substr(8, 2);
                         });

} // namespace
