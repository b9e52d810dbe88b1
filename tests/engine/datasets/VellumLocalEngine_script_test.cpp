// Table scripts are compared byte for byte: the statement processor reads them back, so every
// blank, line break and quote counts.
#include "engine/datasets/VellumLocalEngine.h"

#include "engine/datasets/VellumLocalBLOBStream.h"
#include "engine/storage/VellumCompression.h"
#include "tests/engine/datasets/LocalEngineTestSupport.h"
#include "tests/support/CommaLocale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

namespace vellum::test_support {
namespace {

// Builds small tables through the engine's own definition objects, fills them through a cursor's
// record buffer and compares the text GetTableScript returns with a literal. A test creates its
// table with a temporary cursor, opens a second one through OpenCursor, inserts records with
// Insert, Set and WriteBlob, and then asks for a script with Script. The opened cursors belong to
// the fixture, so they stay usable until TearDown closes them.
class TableScript : public LocalEngineFixture {
protected:
    void TearDown() override
    {
        // Cursors are closed and destroyed before the base fixture takes down its own part, so
        // none of them outlives what the base set up.
        for (auto& cursor : open_) Close(*cursor);
        open_.clear();
        LocalEngineFixture::TearDown();
    }

    // An open cursor with a record buffer of its own, closed at the end of the test.
    TVellumLocalCursor& OpenCursor(const std::string& tableName)
    {
        // The vector holds pointers, so growing it moves the pointers and not the cursors. A
        // reference returned earlier stays valid when a test opens a second table.
        open_.push_back(MakeCursor(tableName));
        Open(*open_.back());
        return *open_.back();
    }

    // Inserts one record; fill sets its fields on the fresh buffer.
    static void Insert(TVellumLocalCursor& cursor, const std::function<void()>& fill)
    {
        // The buffer is prepared before fill runs, so a field that fill leaves alone keeps what
        // the preparation or the posting gives it: its default, the next AUTOINC value or NULL.
        cursor.InitRecordBuffer(cursor.RecordBuffer, true);
        fill();
        cursor.PostRecord(true);
        // ASSERT_EQ returns from this helper only. A failed post is recorded as a failure, but the
        // calling test runs on to its next statement.
        ASSERT_EQ(cursor.ResultCode, crDone) << cursor.ResultText;
    }

    // Field numbers count from zero in the order of the field definitions, so in table t number 1
    // is name. The value goes into the cursor's current record buffer, so this belongs inside the
    // fill function of Insert.
    static void Set(TVellumLocalCursor& cursor, int32_t fieldNo, const std::function<void(TVellumVariant&)>& assign)
    {
        TVellumVariant value;
        assign(value);
        cursor.SetFieldValue(value, fieldNo, nullptr, true);
    }

    // Writes the bytes through a stream opened on the field of the record being filled. Modified
    // is set before CloseBlob ends the stream, and the stream must not be used after that.
    static void WriteBlob(TVellumLocalCursor& cursor, int32_t fieldNo, const std::string& bytes)
    {
        TVellumStream* stream = cursor.OpenBlob(true, fieldNo, bmWrite);
        stream->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        stream->Modified = true;
        cursor.CloseBlob(fieldNo);
    }

    // The seven flags go to GetTableScript in the same order: create, drop, indexes, drop index,
    // data, BLOB data, bracketed names. The calls below pass bare true and false, so a change of
    // order here would silently change what they ask for.
    static std::string Script(TVellumLocalCursor& cursor, bool withCreate, bool withDrop, bool withIndexes,
                              bool withDropIndex, bool withData, bool withBlobData, bool bracketNames)
    {
        std::string script;
        cursor.GetTableScript(withCreate, withDrop, withIndexes, withDropIndex, withData, withBlobData, bracketNames,
                              script);
        return script;
    }

    // t: id AUTOINC, name VARCHAR(20) DEFAULT 'abc' NOT NULL, price FLOAT DEFAULT 1.5 with the
    // range 0 to 10.5; primary key (id, name DESC), a unique index on (name DESC NOCASE, price).
    void CreateT()
    {
        TVellumFieldDefs fields;
        TVellumIndexDefs indexes;
        TVellumConstraintDefs constraints;
        AddFields(fields,
                  {{"id", FieldTypes::AutoInc}, {"name", FieldTypes::Varchar, 20}, {"price", FieldTypes::Double}});
        fields.Field(1)->DefaultValue.SetAsString("abc");
        fields.Field(2)->DefaultValue.SetAsDouble(1.5);
        // The primary key is an index definition like the other one, told apart by the flag at the
        // end. It appears inside CREATE TABLE, while ByName becomes a CREATE INDEX of its own.
        TVellumIndexDef* primary = AddIndexDef(indexes, "C_PK$id1", {"id", "name"}, true);
        primary->Column(1).Descending = true;
        TVellumIndexDef* byName = AddIndexDef(indexes, "ByName", {"name", "price"}, false, true);
        byName->Column(0).Descending = true;
        byName->Column(0).CaseInsensitive = true;
        // The constraint spells the field in capitals although it is defined as name. The expected
        // script still puts NOT NULL on [name], so the match must ignore case.
        constraints.AddNotNull()->FieldName = "NAME";
        TVellumConstraintDefCheck* range = constraints.AddCheck();
        range->FieldName = "price";
        // The lower bound is an integer on a FLOAT column and is written as MINVALUE 0, without a
        // decimal part.
        range->MinValue.SetAsInteger(0);
        range->MaxValue.SetAsDouble(10.5);
        // The creating cursor is a temporary that is gone at the end of this statement. The table
        // stays, and the tests open it by name with another cursor.
        MakeCursor("t")->CreateTable(fields, indexes, constraints);
    }

    // Owns the cursors handed out by OpenCursor, in the order they were opened.
    std::vector<std::unique_ptr<TVellumLocalCursor>> open_;
};

// ---------------------------------------------------------------------------------------------
// Statements

TEST_F(TableScript, WholeScriptOfAMemoryTableWithBracketNames)
{
    CreateT();
    TVellumLocalCursor& cursor = OpenCursor("t");
    // Field 0 is left unset, so the id comes from AUTOINC: 1 for this record and 2 for the next.
    // The apostrophe in O'Brien has to come out doubled, and 2.25 lies within the range 0 to 10.5.
    Insert(cursor, [&] {
        Set(cursor, 1, [](TVellumVariant& v) { v.SetAsString("O'Brien"); });
        Set(cursor, 2, [](TVellumVariant& v) { v.SetAsDouble(2.25); });
    });
    Insert(cursor, [] {});  // the defaults

    // The process's own number texts use a comma; the script's never do.
    CommaLocale comma;
    // The comparison is made either way. Without such a locale it cannot show a comma slipping in,
    // which is why the log says so.
    if (!comma.Active()) GTEST_LOG_(INFO) << "no decimal-comma locale available; checked under C";
    // With all flags on, the parts come in this order: drop table, create table, drop index,
    // create index, rows. The two blanks before AUTOINC are part of the expected text.
    EXPECT_EQ(Script(cursor, true, true, true, true, true, true, true),
              "DROP TABLE MEMORY [t] CASCADE;\r\n"
              "CREATE TABLE MEMORY [t] (\r\n"
              "\t[id]  AUTOINC (AUTOINC INITIALVALUE 0 INCREMENT 1 NOMINVALUE NOMAXVALUE NOCYCLED),\r\n"
              "\t[name] STRING (20) DEFAULT 'abc' NOT NULL,\r\n"
              "\t[price] FLOAT DEFAULT 1.5 MINVALUE 0 MAXVALUE 10.5,\r\n"
              "PRIMARY KEY [C_PK$id1] ([id], [name] DESC)\r\n"
              ");\r\n"
              "DROP INDEX IF EXISTS MEMORY [t].[ByName];\r\n"
              "CREATE UNIQUE INDEX [ByName] ON MEMORY [t] (\r\n"
              "\t[name] DESC NOCASE,\r\n"
              "\t[price]\r\n"
              ");\r\n"
              "INSERT INTO MEMORY [t] VALUES (\r\n"
              "\t1,\r\n"
              "\t'O''Brien',\r\n"
              "\t2.25\r\n"
              ");\r\n"
              "INSERT INTO MEMORY [t] VALUES (\r\n"
              "\t2,\r\n"
              "\t'abc',\r\n"
              "\t1.5\r\n"
              ");\r\n");
}

TEST_F(TableScript, EachPartComesOnlyWhenAskedFor)
{
    CreateT();
    TVellumLocalCursor& cursor = OpenCursor("t");
    // Both drop flags are set without their create flags, and the result is empty: DROP INDEX
    // depends on withIndexes just as DROP TABLE depends on withCreate.
    EXPECT_EQ(Script(cursor, false, true, false, true, false, false, false), "");
    // DROP TABLE only together with CREATE TABLE; the primary index never as CREATE INDEX.
    EXPECT_EQ(Script(cursor, false, true, true, false, true, true, false),
              "CREATE UNIQUE INDEX ByName ON MEMORY t (\r\n"
              "\tname DESC NOCASE,\r\n"
              "\tprice\r\n"
              ");\r\n");
    // The 28 characters are 23 up to the opening bracket, three for the line break and tab, and
    // two for id. Starting at position 0 also shows that no DROP TABLE stands in front.
    EXPECT_EQ(Script(cursor, true, false, false, false, false, false, false).substr(0, 28),
              "CREATE TABLE MEMORY t (\r\n\tid");

    // A table outside MEMORY is named without the prefix.
    cursor.InMemory = false;
    EXPECT_EQ(Script(cursor, false, false, true, true, false, false, true),
              "DROP INDEX IF EXISTS [t].[ByName];\r\n"
              "CREATE UNIQUE INDEX [ByName] ON [t] (\r\n"
              "\t[name] DESC NOCASE,\r\n"
              "\t[price]\r\n"
              ");\r\n");
    // The flag is put back because TearDown still has to close this cursor, which was opened on a
    // table in memory.
    cursor.InMemory = true;
}

TEST_F(TableScript, EveryTypeByItsFirstCatalogueName)
{
    TVellumFieldDefs fields;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    // Types given a size here show it in brackets, as in CHAR (5). The others stand without one.
    AddFields(fields, {{"c", FieldTypes::Char, 5},
                       {"w", FieldTypes::WideVarchar, 10},
                       {"s", FieldTypes::SmallInt},
                       {"i", FieldTypes::Integer},
                       {"l", FieldTypes::LargeInt},
                       {"u", FieldTypes::Cardinal},
                       {"x", FieldTypes::Extended},
                       {"b", FieldTypes::Boolean},
                       {"m", FieldTypes::Currency},
                       {"d", FieldTypes::Date},
                       {"t", FieldTypes::Time},
                       {"dt", FieldTypes::DateTime},
                       {"by", FieldTypes::Bytes, 4},
                       {"vb", FieldTypes::VarBytes, 8},
                       {"seq", FieldTypes::AutoIncWord},
                       {"bl", FieldTypes::BLOB},
                       {"memo", FieldTypes::WideMemo}});
    // Counting from zero, field 14 is seq. Giving it both bounds and a cycle covers the words
    // MINVALUE, MAXVALUE and CYCLED, where the plain AUTOINC of table t shows NOMINVALUE,
    // NOMAXVALUE and NOCYCLED.
    TVellumFieldDef* seq = fields.Field(14);
    seq->AutoincInitialValue = 5;
    seq->AutoincIncrement = 2;
    seq->AutoincMinValue = 1;
    seq->AutoincMaxValue = 1000;
    seq->AutoincCycled = true;
    // Field 16 is memo. The field before it, bl, keeps its defaults, so the script shows both
    // cases: block size 102400 with NONE and 0, and 4096 with ZLIB and 6.
    fields.Field(16)->BLOBCompressionAlgorithm = caZLIB;
    fields.Field(16)->BLOBCompressionMode = 6;
    fields.Field(16)->BLOBBlockSize = 4096;
    MakeCursor("types")->CreateTable(fields, indexes, constraints);
    TVellumLocalCursor& cursor = OpenCursor("types");
    EXPECT_EQ(Script(cursor, true, false, false, false, false, false, false),
              "CREATE TABLE MEMORY types (\r\n"
              "\tc CHAR (5),\r\n"
              "\tw WIDESTRING (10),\r\n"
              "\ts SIGNEDINT16,\r\n"
              "\ti SIGNEDINT32,\r\n"
              "\tl SIGNEDINT64,\r\n"
              "\tu UNSIGNEDINT32,\r\n"
              "\tx EXTENDED,\r\n"
              "\tb LOGICAL,\r\n"
              "\tm CURRENCY,\r\n"
              "\td DATE,\r\n"
              "\tt TIME,\r\n"
              "\tdt DATETIME,\r\n"
              "\tby BYTES (4),\r\n"
              "\tvb VARBYTES (8),\r\n"
              "\tseq  AUTOINC (AUTOINCWORD INITIALVALUE 5 INCREMENT 2 MINVALUE 1 MAXVALUE 1000 CYCLED),\r\n"
              "\tbl BLOB BLOBBLOCKSIZE 102400 BLOBCOMPRESSIONALGORITHM NONE BLOBCOMPRESSIONMODE 0,\r\n"
              "\tmemo WIDEMEMO BLOBBLOCKSIZE 4096 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6\r\n"
              ");\r\n");
}

// A foreign key without actions gets no ON DELETE / ON UPDATE (the statement takes none
// without an action word), and nothing of one key's actions carries over to the next.
TEST_F(TableScript, ForeignKeysWriteOnlyTheActionsTheyHave)
{
    TVellumFieldDefs parentFields;
    TVellumIndexDefs parentIndexes;
    TVellumConstraintDefs parentConstraints;
    AddFields(parentFields, {{"id", FieldTypes::Integer}});
    AddPrimaryKey(parentIndexes, parentConstraints, "pk", {"id"});
    // The parent table is created before the table whose keys refer to it.
    MakeCursor("p")->CreateTable(parentFields, parentIndexes, parentConstraints);

    // One row of the table of keys. The rows are filled by position, so the order of the members
    // matters.
    struct ForeignKeyCase {
        const char* Name;
        const char* Column;
        uint8_t Match, Delete, Update;
    };
    // The order of the cases matters. fk2 has nothing and follows a key with everything, so a
    // leftover MATCH FULL or CASCADE would show. fk4 has no update action and follows one with SET
    // NULL. fk3 separates fkaNoAction, which is written as NO ACTION, from fkaNone, which writes
    // nothing.
    const ForeignKeyCase keys[] = {{"fk1", "a", fkmFull, fkaCascade, fkaCascade},
                            {"fk2", "b", fkmNone, fkaNone, fkaNone},
                            {"fk3", "c", fkmPartial, fkaNoAction, fkaSetNull},
                            {"fk4", "d", fkmNone, fkaSetDefault, fkaNone}};
    TVellumFieldDefs fields;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    AddFields(fields, {{"a", FieldTypes::Integer}, {"b", FieldTypes::Integer}, {"c", FieldTypes::Integer},
                       {"d", FieldTypes::Integer}});
    for (const ForeignKeyCase& key : keys) {
        TVellumConstraintDefForeignKey* foreignKey = constraints.AddForeignKey();
        foreignKey->Name = key.Name;
        foreignKey->OtherTableName = "p";
        // The companion name differs from key to key, for example fk1_Action, and does not appear
        // in the script.
        foreignKey->CompanionName = std::string(key.Name) + "_Action";
        foreignKey->MatchType = key.Match;
        foreignKey->DeleteAction = key.Delete;
        foreignKey->UpdateAction = key.Update;
        // Only the referencing column is given, and the script accordingly names the table after
        // REFERENCES without a column list.
        foreignKey->Columns.push_back({key.Column, 0});
    }
    MakeCursor("c")->CreateTable(fields, indexes, constraints);

    TVellumLocalCursor& cursor = OpenCursor("c");
    // A blank follows the last word of a foreign key, whether or not it has actions: fk2 ends in
    // "[p] ," and fk4 has the blank right before the line break.
    EXPECT_EQ(Script(cursor, true, false, false, false, false, false, true),
              "CREATE TABLE MEMORY [c] (\r\n"
              "\t[a] SIGNEDINT32,\r\n"
              "\t[b] SIGNEDINT32,\r\n"
              "\t[c] SIGNEDINT32,\r\n"
              "\t[d] SIGNEDINT32,\r\n"
              "FOREIGN KEY [fk1] ([a]) REFERENCES [p] MATCH FULL ON DELETE CASCADE ON UPDATE CASCADE ,\r\n"
              "FOREIGN KEY [fk2] ([b]) REFERENCES [p] ,\r\n"
              "FOREIGN KEY [fk3] ([c]) REFERENCES [p] MATCH PARTIAL ON DELETE NO ACTION ON UPDATE SET NULL ,\r\n"
              "FOREIGN KEY [fk4] ([d]) REFERENCES [p] ON DELETE SET DEFAULT \r\n"
              ");\r\n");
    // The referenced table's side of the keys is no statement of its own.
    TVellumLocalCursor& parent = OpenCursor("p");
    // withIndexes is on so that any CREATE INDEX for the primary key or for the foreign keys' side
    // would show up here.
    EXPECT_EQ(Script(parent, true, false, true, false, false, false, false),
              "CREATE TABLE MEMORY p (\r\n"
              "\tid SIGNEDINT32,\r\n"
              "PRIMARY KEY pk (id)\r\n"
              ");\r\n");
}

TEST_F(TableScript, AClosingBracketInANameIsDoubled)
{
    TVellumFieldDefs fields;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    // The name contains both kinds of bracket. Only the closing one is doubled, so it is written
    // as [a]]); DROP TABLE [x] and reads as a single name.
    AddFields(fields, {{"a]); DROP TABLE [x", FieldTypes::Integer}});
    AddIndexDef(indexes, "ix]", {"a]); DROP TABLE [x"});
    MakeCursor("odd]")->CreateTable(fields, indexes, constraints);
    TVellumLocalCursor& cursor = OpenCursor("odd]");
    // The table and index names end in a closing bracket, which gives three in a row: two for the
    // doubled character and one that ends the name. Every place where a name is written is
    // covered, including the table prefix in DROP INDEX.
    EXPECT_EQ(Script(cursor, true, true, true, true, false, false, true),
              "DROP TABLE MEMORY [odd]]] CASCADE;\r\n"
              "CREATE TABLE MEMORY [odd]]] (\r\n"
              "\t[a]]); DROP TABLE [x] SIGNEDINT32\r\n"
              ");\r\n"
              "DROP INDEX IF EXISTS MEMORY [odd]]].[ix]]];\r\n"
              "CREATE INDEX [ix]]] ON MEMORY [odd]]] (\r\n"
              "\t[a]]); DROP TABLE [x]\r\n"
              ");\r\n");
}

// ---------------------------------------------------------------------------------------------
// Values

// Dates and times, in defaults, bounds and rows, are quoted like texts: unquoted, a date would
// read back as a subtraction. Numbers and truth values stand as they are.
TEST_F(TableScript, DatesAndTimesAreQuotedWhereverTheyStand)
{
    const tw::TDateTime day = tw::EncodeDate(2024, 1, 31);
    TVellumFieldDefs fields;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    AddFields(fields, {{"d", FieldTypes::Date}, {"t", FieldTypes::Time}, {"dt", FieldTypes::DateTime},
                       {"ok", FieldTypes::Boolean}, {"m", FieldTypes::Currency}, {"w", FieldTypes::WideChar, 4}});
    // Neither record sets d, so the same default is checked twice: in the DEFAULT clause and as
    // the value in both rows.
    fields.Field(0)->DefaultValue.SetAsDate(day);
    fields.Field(3)->DefaultValue.SetAsBoolean(true);
    TVellumConstraintDefCheck* range = constraints.AddCheck();
    range->FieldName = "d";
    // With only the lower bound set, the script has MINVALUE and no MAXVALUE.
    range->MinValue.SetAsDate(tw::EncodeDate(2000, 1, 1));
    MakeCursor("dates")->CreateTable(fields, indexes, constraints);
    TVellumLocalCursor& cursor = OpenCursor("dates");
    Insert(cursor, [&] {
        // The time is given in milliseconds since midnight: 13 hours and 5 minutes are 785
        // minutes, with 9 seconds 47109 seconds, so 47109000, written as '13:05:09'.
        Set(cursor, 1, [](TVellumVariant& v) { v.SetAsTimeValue(((13 * 60 + 5) * 60 + 9) * 1000); });
        // The fraction of a date value is the part of the day gone by, so 0.75 is 18:00:00.
        Set(cursor, 2, [&](TVellumVariant& v) { v.SetAsDateTime(day + 0.75); });
        Set(cursor, 4, [](TVellumVariant& v) { v.SetAsCurrency(-12.5); });
        // Four characters, which fill the WIDECHAR (4) field exactly. The script holds them as
        // UTF-8, two bytes for each accented letter, and doubles the apostrophe before the closing
        // quote.
        Set(cursor, 5, [](TVellumVariant& v) { v.SetAsWideString(u"\u00e9t\u00e9'"); });
    });
    // Midnight is written as a time that reads back.
    Insert(cursor, [&] {
        // A time of zero is a value and must not turn into NULL. The DATETIME at midnight in the
        // next line is written as the bare date, without a time part.
        Set(cursor, 1, [](TVellumVariant& v) { v.SetAsTimeValue(0); });
        Set(cursor, 2, [&](TVellumVariant& v) { v.SetAsDateTime(day); });
    });
    EXPECT_EQ(Script(cursor, true, false, false, false, true, false, false),
              "CREATE TABLE MEMORY dates (\r\n"
              "\td DATE DEFAULT '2024-01-31' MINVALUE '2000-01-01',\r\n"
              "\tt TIME,\r\n"
              "\tdt DATETIME,\r\n"
              "\tok LOGICAL DEFAULT True,\r\n"
              "\tm CURRENCY,\r\n"
              "\tw WIDECHAR (4)\r\n"
              ");\r\n"
              "INSERT INTO MEMORY dates VALUES (\r\n"
              "\t'2024-01-31',\r\n"
              "\t'13:05:09',\r\n"
              "\t'2024-01-31 18:00:00',\r\n"
              "\tTrue,\r\n"
              "\t-12.5,\r\n"
              "\t'\xC3\xA9t\xC3\xA9'''\r\n"
              ");\r\n"
              "INSERT INTO MEMORY dates VALUES (\r\n"
              "\t'2024-01-31',\r\n"
              "\t'00:00:00',\r\n"
              "\t'2024-01-31',\r\n"
              "\tTrue,\r\n"
              "\tNULL,\r\n"
              "\tNULL\r\n"
              ");\r\n");
}

TEST_F(TableScript, BlobsAsBase64OrLeftOutWithAColumnList)
{
    TVellumFieldDefs fields;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    AddFields(fields, {{"id", FieldTypes::Integer}, {"data", FieldTypes::BLOB}, {"note", FieldTypes::Memo},
                       {"tag", FieldTypes::Varchar, 8}});
    MakeCursor("b")->CreateTable(fields, indexes, constraints);
    TVellumLocalCursor& cursor = OpenCursor("b");
    Insert(cursor, [&] {
        Set(cursor, 0, [](TVellumVariant& v) { v.SetAsInteger(1); });
        WriteBlob(cursor, 1, "abc");
        // The length is passed explicitly because a string built from the literal alone would end
        // at the zero byte. The bytes 78 00 79 give the Base64 text eAB5, so all three must have
        // been read.
        WriteBlob(cursor, 2, std::string("x\0y", 3));
        Set(cursor, 3, [](TVellumVariant& v) { v.SetAsString("t"); });
    });
    Insert(cursor, [&] {
        Set(cursor, 0, [](TVellumVariant& v) { v.SetAsInteger(2); });
        // An empty BLOB comes out as NULL, the same as the note field that is not written at all.
        WriteBlob(cursor, 1, "");
    });

    // Without BLOB data both the BLOB and the Memo column drop out. The rows then have fewer
    // values than the table has columns, so the statement must list the columns it fills.
    EXPECT_EQ(Script(cursor, false, false, false, false, true, false, true),
              "INSERT INTO MEMORY [b] ([id], [tag]) VALUES (\r\n"
              "\t1,\r\n"
              "\t't'\r\n"
              ");\r\n"
              "INSERT INTO MEMORY [b] ([id], [tag]) VALUES (\r\n"
              "\t2,\r\n"
              "\tNULL\r\n"
              ");\r\n");
    EXPECT_EQ(Script(cursor, false, false, false, false, true, true, false),
              "INSERT INTO MEMORY b VALUES (\r\n"
              "\t1,\r\n"
              "\tTOBLOB ('YWJj',MIME64),\r\n"
              "\tTOBLOB ('eAB5',MIME64),\r\n"
              "\t't'\r\n"
              ");\r\n"
              "INSERT INTO MEMORY b VALUES (\r\n"
              "\t2,\r\n"
              "\tNULL,\r\n"
              "\tNULL,\r\n"
              "\tNULL\r\n"
              ");\r\n");
    // No stream is left open, neither from WriteBlob nor from writing the script.
    EXPECT_TRUE(cursor.OpenBlobList.empty());
}

// ---------------------------------------------------------------------------------------------
// The cursor around the data part

TEST_F(TableScript, RowsComeAsTheViewShowsThem)
{
    CreateItems("Items", true);
    // The ids go in out of order so that index order and insertion order differ. The last column
    // in the expected rows, 1 for id 3 and 2 for id 1, matches their places in this list.
    FillItems("Items", {3, 1, 2});
    TVellumLocalCursor& cursor = OpenCursor("Items");
    cursor.SetIndexName("ById");
    // GetFieldValue reads from the cursor's RecordBuffer, so the filter points it at the record
    // under test for the read and puts the old pointer back before returning. Without that the
    // cursor would go on with the wrong buffer. The filter rejects id 2.
    cursor.FilterCallback = [&](void* buffer) {
        TVellumVariant id;
        void* own = cursor.RecordBuffer;
        cursor.RecordBuffer = buffer;
        cursor.GetFieldValue(id, 0, true, true);
        cursor.RecordBuffer = own;
        return id.GetAsInteger() != 2;
    };
    // Called after both the index and the filter are set, so that the view the script walks
    // through reflects them.
    cursor.ResetView();
    const std::string script = Script(cursor, false, false, false, false, true, false, false);
    EXPECT_EQ(script,
              "INSERT INTO MEMORY Items VALUES (\r\n\t1,\r\n\t'n1',\r\n\t2\r\n);\r\n"
              "INSERT INTO MEMORY Items VALUES (\r\n\t3,\r\n\t'n3',\r\n\t1\r\n);\r\n");
}

TEST_F(TableScript, TheCursorKeepsItsPositionAndRecordBuffer)
{
    CreateItems();
    FillItems("Items", {1, 2, 3});
    TVellumLocalCursor& cursor = OpenCursor("Items");
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetRecord(grmNext), grOK);
    // The second step puts the cursor on id 2, with a row on either side, so a move in either
    // direction would be noticed.
    ASSERT_EQ(cursor.GetRecord(grmNext), grOK);
    void* const buffer = cursor.RecordBuffer;
    // A copy of the bytes is needed as well as the pointer: the script could leave the same buffer
    // in place with another record in it.
    const std::vector<uint8_t> before(static_cast<uint8_t*>(buffer),
                                      static_cast<uint8_t*>(buffer) + cursor.RecordBufferSize);
    const TVellumRecordID id = cursor.CurrentRecordID;
    // Compares the buffer address, its contents, the record ID and the end flags with the state
    // taken above, then reads the id field to see that the cursor still works. It is used after a
    // successful script and after a failed one.
    auto expectUnmoved = [&] {
        EXPECT_EQ(cursor.RecordBuffer, buffer);
        EXPECT_EQ(std::memcmp(buffer, before.data(), before.size()), 0);
        EXPECT_EQ(std::memcmp(&cursor.CurrentRecordID, &id, sizeof id), 0);
        EXPECT_FALSE(cursor.AtBegin);
        EXPECT_FALSE(cursor.AtEnd);
        EXPECT_EQ(IntField(cursor, 0), 2);
    };

    std::string script = "kept";
    cursor.GetTableScript(true, true, true, true, true, true, false, script);
    // Row 3 lies behind the cursor's position, so finding it shows that the rows were really read.
    // The comma restricts the match to the id, because the last value of a row has none.
    EXPECT_NE(script.find("\t3,"), std::string::npos);
    expectUnmoved();

    // A read that fails part-way leaves the cursor and the script as they were.
    int reads = 0;
    // The first record passes and the second throws, so the failure comes when the CREATE TABLE
    // part has been asked for and reading has begun. Even so, no partial text may reach the
    // caller's string.
    cursor.FilterCallback = [&](void*) {
        if (++reads == 2) throw std::runtime_error("read failed");
        return true;
    };
    cursor.ResetView();
    script = "kept";
    EXPECT_THROW(cursor.GetTableScript(true, false, false, false, true, false, false, script), std::runtime_error);
    EXPECT_EQ(script, "kept");
    // The callback refers to the local counter, while the cursor lives on until TearDown. It is
    // removed before the counter goes out of scope and before the cursor is read again.
    cursor.FilterCallback = nullptr;
    expectUnmoved();
}

// The caller's open BLOB streams belong to the caller: the script reads through streams of its
// own and frees none of the caller's.
TEST_F(TableScript, OpenBlobStreamsOfTheCallerSurvive)
{
    TVellumFieldDefs fields;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    AddFields(fields, {{"id", FieldTypes::Integer}, {"data", FieldTypes::BLOB}});
    MakeCursor("b")->CreateTable(fields, indexes, constraints);
    TVellumLocalCursor& cursor = OpenCursor("b");
    Insert(cursor, [&] {
        Set(cursor, 0, [](TVellumVariant& v) { v.SetAsInteger(1); });
        WriteBlob(cursor, 1, "abc");
    });
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetRecord(grmNext), grOK);
    // The stream stays open on the very field the script is about to read, so the two uses
    // overlap.
    TVellumStream* held = cursor.OpenBlob(false, 1, bmRead);

    EXPECT_NE(Script(cursor, false, false, false, false, true, true, false).find("TOBLOB ('YWJj',MIME64)"),
              std::string::npos);
    ASSERT_EQ(cursor.OpenBlobList.size(), 1u);
    // Size and pointer together show that the script's own streams are gone and that the caller's
    // is still the same object.
    EXPECT_EQ(cursor.OpenBlobList[0], held);
    char bytes[3] = {};
    // The stream is rewound first, so the read does not depend on where its position stands.
    // Getting abc back shows that it is still usable and not merely listed.
    held->Seek(0, tw::soBeginning);
    held->ReadBuffer(bytes, 3);
    EXPECT_EQ(std::string(bytes, 3), "abc");
    // Ends the caller's stream, so held must not be used after this line.
    cursor.CloseBlob(1);
}

} // namespace
} // namespace vellum::test_support
