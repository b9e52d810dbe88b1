// SQL text: the whole input through the lexer (with two bound parameters), then as a filter on
// a small "MEMORY" table, evaluated on every row. Byte 0 holds the filter's flags.
#include "engine/sql/VellumLexer.h"
#include "engine/storage/VellumMemEngine.h"
#include "engine/storage/VellumTypes.h"
#include "fuzz/TableFuzzSupport.h"

using namespace vellum;
using namespace vellum::fuzz;

namespace {

// Holds what every input shares. The constructor creates the table, opens it with a second cursor,
// posts the rows through one record buffer and then fills params; the target afterwards only reads
// the rows, so one input cannot change what the next one sees.
struct Table {
    Table() : memory("MEMORY")
    {
        TVellumFieldDefs fields;
        // Only the two character columns pass a size; the others leave it at 0.
        auto add = [&](const char* name, uint8_t type, int32_t fieldSize = 0) {
            TVellumFieldDef* field = fields.Add();
            field->Name = name;
            field->SetFieldType(type, fieldSize);
        };
        add("Id", FieldTypes::Integer);
        add("Name", FieldTypes::Varchar, 20);
        add("Wide", FieldTypes::WideVarchar, 10);
        add("Amount", FieldTypes::Double);
        add("Day", FieldTypes::Date);
        add("Flag", FieldTypes::Boolean);
        add("Big", FieldTypes::LargeInt);
        add("Stamp", FieldTypes::TimeStamp);
        add("Notes", FieldTypes::Memo);
        TVellumIndexDefs indexes;
        // The target asks for this index by the name ById, so the two spellings must stay the
        // same.
        TVellumIndexDef* index = indexes.Add();
        index->Name = "ById";
        index->SetColumnCount(1);
        index->Column(0).FieldName = "Id";
        TVellumConstraintDefs constraints;
        memory.MakeCursor("T")->CreateTable(fields, indexes, constraints);

        auto cursor = memory.MakeCursor("T");
        cursor->OpenTable(nullptr, nullptr, nullptr);
        cursor->RefreshFieldDefs();
        cursor->RecordBuffer = cursor->AllocRecordBuffer();
        // Values at the edges: the 64-bit extremes, negative zero, empty texts, an apostrophe,
        // letters beyond ASCII, and the LIKE wildcards % and _ as plain data. The ids are not in
        // ascending order.
        const struct Row {
            int32_t id;
            const char* name;
            const char16_t* wide;
            double amount;
            int32_t day;
            bool flag;
            int64_t big;
        } rows[] = {{1, "Smith", u"Zoë", 1.5, 738000, true, INT64_MAX},
                    {2, "", u"", -0.0, 1, false, INT64_MIN},
                    {-7, "O'Brien 100%", u"ß_%", 1e300, 0, true, 0},
                    {INT32_MAX, "a_b%c", u"x", -1e-300, -693593, false, -1}};
        for (const Row& row : rows) {
            cursor->InitRecordBuffer(cursor->RecordBuffer, true);
            // Field numbers count from 0 in the order of the add calls above, so 3 is Amount.
            // Numbers 7 and 8, Stamp and Notes, are not set for any row. Inserting a column in the
            // middle means renumbering these calls.
            auto set = [&](int32_t fieldNo, auto&& assign) {
                TVellumVariant v;
                assign(v);
                cursor->SetFieldValue(v, fieldNo, nullptr, true);
            };
            set(0, [&](TVellumVariant& v) { v.SetAsInteger(row.id); });
            set(1, [&](TVellumVariant& v) { v.SetAsString(row.name); });
            set(2, [&](TVellumVariant& v) { v.SetAsWideString(row.wide); });
            set(3, [&](TVellumVariant& v) { v.SetAsDouble(row.amount); });
            set(4, [&](TVellumVariant& v) { v.SetAsDateValue(row.day); });
            set(5, [&](TVellumVariant& v) { v.SetAsBoolean(row.flag); });
            set(6, [&](TVellumVariant& v) { v.SetAsLargeInt(row.big); });
            cursor->BeginInsert();
            cursor->PostRecord(true);
        }
        // A row of NULLs.
        cursor->InitRecordBuffer(cursor->RecordBuffer, false);
        cursor->BeginInsert();
        cursor->PostRecord(true);
        // The buffer came from this cursor and goes back through it before the table is closed;
        // clearing the pointer keeps the cursor from holding a freed buffer.
        cursor->FreeRecordBuffer(cursor->RecordBuffer);
        cursor->RecordBuffer = nullptr;
        cursor->CloseTable();

        // p1 is complete before the second Add, so nothing depends on the first reference
        // outliving it.
        TVellumSQLParam& p1 = params.Add();
        p1.Name = "P1";
        p1.SetAsInteger(2);
        TVellumSQLParam& p2 = params.Add();
        p2.Name = "P2";
        p2.SetAsString("Smith");
    }
    FuzzDatabase<TVellumMemoryDatabaseData> memory;
    TVellumSQLParams params;
};

// Reads the tokens only to drive the lexer and drops them. Errors pass through to the caller,
// which wraps the call in Refusable.
void Lex(std::string_view text, TVellumSQLParams& params)
{
    TVellumLexer lexer(text, &params);
    // The cap bounds the work that an input of many tiny statements can cause.
    for (int statements = 0; statements < 64 && lexer.NextStatement(); ++statements) {
        TToken token;
        while (lexer.NextToken(token)) {
        }
        // Goes back to the first token once the statement has been read to its end.
        lexer.SeekToken(0, token);
    }
}

} // namespace

// Bit 0 of the first byte ignores case, bit 1 allows partial matches and bit 2 walks by the index:
// a first byte of 5 gives ignoreCase true, partial false and ById.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built at the first input and kept until the process ends, since building it for each input
    // would repeat all the inserts.
    static auto* table = new Table;
    // Without a first byte there are no flags to read, and size - 1 below would wrap around.
    if (size < 1) return 0;
    const bool ignoreCase = data[0] & 1;
    const bool partial = data[0] & 2;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    Refusable([&] { Lex(text, table->params); });

    auto cursor = table->memory.MakeCursor("T");
    cursor->OpenTable(nullptr, nullptr, nullptr);
    cursor->RefreshFieldDefs();
    cursor->RecordBuffer = cursor->AllocRecordBuffer();
    // The rows are walked only when the filter text was accepted.
    if (Refusable([&] { cursor->SetFilterText(text, ignoreCase, partial); })) {
        Refusable([&] {
            cursor->SetIndexName((data[0] & 4) ? "ById" : "");
            cursor->SetToBegin();
            while (cursor->GetRecord(grmNext) == grOK) {
            }
        });
    }
    // Outside Refusable, so the buffer is released whether the filter was taken or refused.
    cursor->FreeRecordBuffer(cursor->RecordBuffer);
    cursor->RecordBuffer = nullptr;
    cursor->CloseTable();
    return 0;
}
