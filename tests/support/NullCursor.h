// A cursor for code that drives the table layer directly: the table layer uses only the fields
// and helpers of the cursor base, so every table-level operation here does nothing and answers
// "no record". Shared by tests and benchmarks, so it does not depend on a test framework.
#pragma once

#include "engine/storage/VellumCursor.h"

#include <string>
#include <vector>

namespace vellum::test_support {

// Satisfies the cursor interface with operations that do nothing, so that code needing a cursor
// object can run without a table behind it. Changes are dropped silently, queries answer with
// false, zero, null or an error code, and no state is kept between calls, so a setter has no
// effect on its getter. The Try lock calls differ: they report success, so that a caller goes on
// with its work.
class NullCursor : public TVellumCursor {
public:
    void CreateTable(TVellumFieldDefs&, TVellumIndexDefs&, TVellumConstraintDefs&) override {}
    void DeleteTable(bool) override {}
    void EmptyTable() override {}
    void RenameTable(const std::string&) override {}
    // The string passed for output keeps whatever the caller put in it.
    bool RepairTable(std::string&, TVellumBaseSession*) override { return false; }
    void DropConstraint(const std::string&, bool, bool) override {}
    void LoadFromStream(tw::TStream&) override {}
    void SaveToStream(tw::TStream&, uint8_t, int32_t, uint8_t) override {}
    void GetTableScript(bool, bool, bool, bool, bool, bool, bool, std::string&) override {}
    void RefreshFieldDefs() override {}
    void OpenTable(TVellumFieldDefs*, TVellumIndexDefs*, TVellumConstraintDefs*) override {}
    void CloseTable() override {}
    // The buffer is left untouched, so a caller that needs defined contents must fill it itself.
    void InitRecordBuffer(void*, bool) override {}
    void AddIndex(TVellumIndexDef&) override {}
    void DeleteIndex(const std::string&) override {}
    void DeleteAllIndexes() override {}
    // The last string, the only one that could carry a result, is not written, so it still holds
    // the caller's value.
    void FindIndexForColumns(const std::vector<std::string>&, const std::vector<std::string>&,
                             const std::vector<std::string>&, std::string&) override {}
    void IndexOperation(int32_t, int32_t) override {}
    bool RecordExists() override { return false; }
    int64_t GetRecordCount() override { return 0; }
    // Answers an error, not an end of table, so a loop that waits only for the end would not stop
    // here.
    uint8_t GetRecord(uint8_t) override { return grError; }
    void SetRecNo(int64_t) override {}
    // Stays -1 even after SetRecNo(5), since the number set is not kept.
    int64_t GetRecNo() override { return -1; }
    void BeginInsert() override {}
    void BeginEdit() override {}
    void CancelRecord(bool) override {}
    void PostRecord(bool) override {}
    void DeleteRecord() override {}
    int32_t DeleteAllRecords() override { return 0; }
    int32_t UpdateAllRecords(const std::vector<std::string>&, const std::vector<TVellumVariant*>&, bool) override
    {
        return 0;
    }
    void ResetView() override {}
    void ViewOperation(int32_t, int32_t) override {}
    void SetProjection(const std::vector<std::string>&, const std::vector<std::string>&) override {}
    void SetFilterText(const std::string&, bool, bool) override {}
    void ClearFilter() override {}
    bool Locate(const std::string&, const std::vector<TVellumVariant*>&, bool, bool) override { return false; }
    bool GotoKey(uint8_t) override { return false; }
    void CancelRange() override {}
    void SetRange(void*, void*, int32_t, int32_t, bool, bool) override {}
    void SetFilterExpression(TVellumExpression*) override {}
    // No stream is created, so a caller must check for null before using the result; CloseBlob and
    // FreeBlobs accordingly have nothing to release.
    TVellumStream* OpenBlob(bool, int32_t, uint8_t) override { return nullptr; }
    void CloseBlob(int32_t) override {}
    void FreeBlobs(bool) override {}
    // Remains 0 whatever SetLastAutoinc was given.
    int64_t GetLastAutoinc(int32_t) override { return 0; }
    void SetLastAutoinc(int32_t, int64_t) override {}
    void AcquireTable() override {}
    void ReleaseTable() override {}
    // The lock calls return at once and exclude nobody. Threads that share tables through such
    // cursors need their own ordering.
    void LockTableS(int32_t) override {}
    void UnlockTableS(int32_t) override {}
    void LockTableIRW(int32_t) override {}
    void UnlockTableIRW(int32_t) override {}
    void LockTableRW(int32_t) override {}
    void UnlockTableRW(int32_t) override {}
    // True without any lock being taken or counted: repeated tries and unlocks without a matching
    // lock succeed as well, so this cursor cannot show a mistake in lock pairing.
    bool TryLockTableS() override { return true; }
    bool TryUnlockTableS() override { return true; }
    bool TryLockTableIRW() override { return true; }
    bool TryUnlockTableIRW() override { return true; }
    bool TryLockTableRW() override { return true; }
    bool TryUnlockTableRW() override { return true; }
};

} // namespace vellum::test_support
