// The dataset: the states of a record source, a window of record buffers over a cursor that a
// descendant implements (the Internal* operations and the record buffer layout are its own),
// navigation, editing with its events, filters, search, bookmarks, fields with their calculated
// area, BLOB streams, and data events to the data sources linked to it.
//
// The window holds BufferCount buffers (one unless a data link asks for more) plus a spare; of
// them the first BufferedCount hold records in view order, ActiveRecord is the current one and
// CurrentRecord the one the descendant's cursor stands on (-1: unknown). Reading moves the
// cursor to a buffered record through its bookmark before it asks for the next or prior one.
//
// A dataset is used by one thread at a time. A descendant closes it in its own destructor: the
// Internal* operations cannot be reached from ~TDataSet.
#pragma once

#include "platform/Components.h"
#include "platform/DataSetDefs.h"
#include "platform/Exceptions.h"
#include "platform/Fields.h"
#include "platform/Stream.h"
#include "platform/Variant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TDataSource;
class TDataLink;
class TParams;

enum TDataSetState : uint8_t {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,        // a key buffer is being edited through the fields
    dsCalcFields,    // the calculated fields of a buffer are being computed
    dsFilter,        // a record is being judged by the filter event
    dsNewValue,
    dsInternalCalc,
    dsOpening,
};

enum TDataEvent : uint8_t {
    deFieldChange,      // info: the TField
    deRecordChange,
    deDataSetChange,
    deDataSetScroll,    // info: how many places the buffered records moved toward the front
    deLayoutChange,
    deUpdateRecord,
    deUpdateState,
    deCheckBrowseMode,
    dePropertyChange,
    deFieldListChange,
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };
enum TDataAction : uint8_t { daFail, daAbort, daRetry };
enum TUpdateKind : uint8_t { ukModify, ukInsert, ukDelete };
enum TUpdateAction : uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

using TResyncMode = uint8_t;
inline constexpr TResyncMode rmExact = 1;   // the current record must still exist
inline constexpr TResyncMode rmCenter = 2;  // put it in the middle of the window

using TLocateOptions = uint8_t;
inline constexpr TLocateOptions loCaseInsensitive = 1;
inline constexpr TLocateOptions loPartialKey = 2;

using TFilterOptions = uint8_t;
inline constexpr TFilterOptions foCaseInsensitive = 1;
inline constexpr TFilterOptions foNoPartialCompare = 2;

// A record buffer; its size and layout are the descendant's.
using TRecordBuffer = uint8_t*;
// A bookmark: the descendant's BookmarkSize bytes; empty for none.
using TBookmark = std::vector<uint8_t>;

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
using TFilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;
using TDataSetErrorEvent = std::function<void(TDataSet& dataSet, EDatabaseError& error, TDataAction& action)>;
// The provider's update request: the dataset holding the change, its kind, and the answer.
using TUpdateRecordEvent = std::function<void(TDataSet& delta, TUpdateKind kind, TUpdateAction& action)>;

class TDataSet : public TComponent {
public:
    explicit TDataSet(TComponent* owner = nullptr);
    // Detaches the data sources and frees the fields the dataset made.
    ~TDataSet() override;

    // ---- Opening and state
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
    // Opening: BeforeOpen, OpenCursor, then browse state, AfterOpen and (with a record)
    // AfterScroll; a failure closes the cursor again and leaves the dataset inactive. Closing:
    // BeforeClose, CloseCursor, AfterClose (no events while the dataset is being destroyed).
    virtual void SetActive(bool value);
    TDataSetState State() const { return state_; }
    bool Modified() const { return modified_; }
    bool CanModify() { return GetCanModify(); }
    // Raise "Cannot perform this operation on a closed/an open dataset".
    void CheckActive() const;
    void CheckInactive() const;

    // ---- Navigation
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // Moves by that many records within the view; returns how many it moved.
    int MoveBy(int distance);
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const { return activeRecord_ >= bufferedCount_; }
    // The descendant's count of the view (-1 when it has none).
    int RecordCount() { return GetRecordCount(); }
    int RecNo() { return GetRecNo(); }
    virtual void SetRecNo(int value) { (void)value; }

    // ---- Editing
    void Insert();
    void Append();
    void Edit();
    // Posts the record being inserted or edited ("Dataset not in edit or insert mode" in any
    // other state, set key aside: there the base does nothing).
    virtual void Post();
    void Cancel();
    void Delete();
    // One-call inserts: a new record takes the values in field order (null and empty values
    // leave a field as the new record has it) and goes in through InternalAddRecord.
    void InsertRecord(const std::vector<Variant>& values) { AddRecord(values, false); }
    void AppendRecord(const std::vector<Variant>& values) { AddRecord(values, true); }
    // Leaves any edit: an edit or insert with changes is posted, one without is cancelled, and
    // a key being edited is posted.
    void CheckBrowseMode();
    // The data links write their pending values into the record.
    void UpdateRecord();
    void Refresh();
    void Resync(TResyncMode mode);

    // ---- Fields
    TFields& Fields() { return fields_; }
    const TFields& Fields() const { return fields_; }
    int FieldCount() const { return fields_.Count(); }
    TField* FindField(std::string_view name) const { return fields_.FindField(name); }
    TField* FieldByName(std::string_view name) const { return fields_.FieldByName(name); }
    TField* FieldByNumber(int32_t fieldNo) const { return fields_.FieldByNumber(fieldNo); }
    TFieldDefs& FieldDefs() { return fieldDefs_; }
    // The fields named in a ";"-separated list, in its order; an unknown name raises "Field '%s'
    // not found".
    void GetFieldList(std::vector<TField*>& list, std::string_view fieldNames) const;
    // Whether the open dataset made its fields from the definitions itself.
    bool DefaultFields() const { return defaultFields_; }
    // Refills the field definitions when they are out of date.
    void UpdateFieldDefs();
    // The table's index definitions brought up to date; the base has none to update.
    virtual void UpdateIndexDefs() {}
    bool AutoCalcFields = true;

    // The field's value in its buffer format, from the record of the current state (see
    // Fields.h); the descendant's buffers decide. GetFieldData answers whether there is one.
    virtual bool GetFieldData(TField* field, void* buffer);
    virtual void SetFieldData(TField* field, const void* buffer);
    // A stream over a BLOB field's value in the record of the current state; null when the
    // descendant has none.
    virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
    // Reads the current record again into the buffer; false when there is none.
    virtual bool GetCurrentRecord(TRecordBuffer buffer);

    // ---- Bookmarks
    // The current record's bookmark; empty without one.
    TBookmark GetBookmark();
    void GotoBookmark(const TBookmark& bookmark);
    virtual bool BookmarkValid(const TBookmark& bookmark);
    // -1, 0 or 1 in view order.
    virtual int CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2);

    // ---- Search; the base finds nothing.
    virtual bool Locate(const std::string& keyFields, const std::vector<Variant>& keyValues, TLocateOptions options);
    // The values of the result fields (";"-separated) of the record whose key fields hold the
    // values, without moving; all null when there is none.
    virtual std::vector<Variant> Lookup(const std::string& keyFields, const std::vector<Variant>& keyValues,
                                        const std::string& resultFields);
    bool FindFirst() { return found_ = FindRecord(true, true); }
    bool FindLast() { return found_ = FindRecord(true, false); }
    bool FindNext() { return found_ = FindRecord(false, true); }
    bool FindPrior() { return found_ = FindRecord(false, false); }
    bool Found() const { return found_; }

    // ---- Filter
    const std::string& Filter() const { return filterText_; }
    bool Filtered() const { return filtered_; }
    TFilterOptions FilterOptions() const { return filterOptions_; }
    const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
    // The base stores the values; a descendant applies them to its cursor.
    virtual void SetFilterText(const std::string& value);
    virtual void SetFiltered(bool value);
    virtual void SetFilterOptions(TFilterOptions value);
    virtual void SetOnFilterRecord(TFilterRecordEvent value);

    // ---- Data sources and controls
    // Data events reach no data source while controls are disabled; enabling them again sends
    // what was missed.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ != 0; }
    // The data source this dataset follows as a detail; none in the base.
    virtual TDataSource* GetDataSource() const { return nullptr; }
    // Whether the data source's dataset is this one or follows it, directly or through others.
    bool IsLinkedTo(const TDataSource* dataSource) const;
    // The fields a master-detail link connects; none in the base.
    virtual void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields);
    // Handles the event and passes it to the data sources.
    virtual void DataEvent(TDataEvent event, intptr_t info);

    // ---- Provider interface: what a provider asks of a dataset. The base answers that it has
    // no transactions and no SQL.
    virtual void PSStartTransaction() {}
    virtual void PSEndTransaction(bool commit) { (void)commit; }
    virtual bool PSInTransaction() { return false; }
    virtual bool PSIsSQLBased() { return false; }
    virtual bool PSIsSQLSupported() { return false; }
    virtual std::string PSGetQuoteChar() { return "\""; }
    // Runs the statement; the rows it touched.
    virtual int PSExecuteStatement(const std::string& sql, TParams* params);
    // True when the dataset applied the change itself.
    virtual bool PSUpdateRecord(TUpdateKind kind, TDataSet& delta);
    virtual void PSReset() {}

    // ---- Events
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
    TDataSetNotifyEvent OnCalcFields, OnNewRecord;
    TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;

protected:
    // ---- The descendant's cursor
    virtual TRecordBuffer AllocRecordBuffer() = 0;
    virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
    virtual void GetBookmarkData(TRecordBuffer buffer, void* data) = 0;
    virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
    virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
    // Reads the current, next or prior record of the cursor into the buffer and moves there.
    virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
    virtual uint16_t GetRecordSize() = 0;
    virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
    virtual void InternalClose() = 0;
    virtual void InternalDelete() = 0;
    // Before the first record, after the last.
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalGotoBookmark(const void* bookmark) = 0;
    virtual void InternalHandleException() { HandleException(this); }
    virtual void InternalInitFieldDefs() = 0;
    virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
    virtual void InternalOpen() = 0;
    virtual void InternalPost() = 0;
    virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
    virtual bool IsCursorOpen() = 0;
    virtual void InternalCancel() {}
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    virtual void InternalRefresh() {}
    virtual int GetRecordCount() { return -1; }
    virtual int GetRecNo() { return -1; }
    virtual bool GetCanModify() { return true; }
    virtual bool GetIsIndexField(TField* field) { (void)field; return false; }
    virtual bool FindRecord(bool restart, bool goForward) { (void)restart; (void)goForward; return false; }
    virtual void CloseBlob(TField* field) { (void)field; }
    virtual void ClearCalcFields(TRecordBuffer buffer) { (void)buffer; }
    // A new record: InternalInitRecord.
    virtual void InitRecord(TRecordBuffer buffer);

    // ---- Opening and closing
    // With infoQuery only the field definitions are read (InternalInitFieldDefs); otherwise
    // InternalOpen, the buffers and the first records.
    virtual void OpenCursor(bool infoQuery);
    // Frees the buffers, then InternalClose.
    virtual void CloseCursor();
    // Fills the field definitions: from the open cursor, or by opening it for the question.
    virtual void InitFieldDefs();
    void CreateFields();
    void DestroyFields();
    // Ties the data fields to their definitions (number, type) and lays out the calculated
    // area; unbinding clears both. A type that differs from the definition's raises "Type
    // mismatch for field '%s', expecting: %s actual: %s".
    void BindFields(bool binding);
    int32_t CalcFieldsSize() const { return calcFieldsSize_; }
    int32_t BookmarkSize = 0;

    // ---- The buffer window
    int BufferCount() const { return bufferCount_; }
    int BufferedCount() const { return bufferedCount_; }
    int ActiveRecord() const { return activeRecord_; }
    int CurrentRecord() const { return currentRecord_; }
    TRecordBuffer Buffers(int index) const
    {
        buffers_.at(static_cast<size_t>(index));
        return Slot(index);
    }
    // The current record's buffer; null while there are no buffers.
    TRecordBuffer ActiveBuffer() const;
    // The spare buffer after the window.
    TRecordBuffer TempBuffer() const;
    // The buffer whose calculated fields are being computed.
    TRecordBuffer CalcBuffer() const { return calcBuffer_; }
    // Moves the cursor to the buffered record at index (through its bookmark flag).
    void SetCurrentRecord(int index);
    // The cursor no longer stands on CurrentRecord.
    void CursorPosChanged() { currentRecord_ = -1; }
    // Moves the cursor to the active record.
    void UpdateCursorPos();
    bool GetNextRecord();
    bool GetPriorRecord();
    int GetNextRecords();
    int GetPriorRecords();
    void ClearBuffers();
    void ActivateBuffers();
    // Buffers as many as the linked data links ask for (at least one).
    void UpdateBufferCount();

    // ---- State
    void SetState(TDataSetState value);
    // Switches to a passing state (filter, calculate fields ...) without events; RestoreState
    // returns to the saved one. Controls stay disabled in between.
    TDataSetState SetTempState(TDataSetState value);
    void RestoreState(TDataSetState value);
    void SetModified(bool value) { modified_ = value; }
    void CheckCanModify();

    // ---- Calculated fields
    // Computes the calculated fields of the buffer in the calculate-fields state.
    void GetCalcFields(TRecordBuffer buffer);
    virtual void CalculateFields(TRecordBuffer buffer);

    // ---- Events
    void DoBeforeScroll() { Fire(BeforeScroll); }
    void DoAfterScroll() { Fire(AfterScroll); }
    virtual void DoOnNewRecord() { Fire(OnNewRecord); }
    void Fire(const TDataSetNotifyEvent& event)
    {
        if (event) event(*this);
    }

    void FreeFieldBuffers();

private:
    friend class TDataSource;
    friend class TDataLink;
    friend class TField;

    void SetBufferCount(int value);
    // The window's buffer at index, made by the descendant when it is first asked for.
    TRecordBuffer Slot(int index) const;
    void FreeBuffers();
    // First (from the front) or Last: the window filled again from that end.
    void ReadFromEnd(bool first);
    // Takes the buffer at from out of the window and puts it back at to.
    void MoveBuffer(int from, int to);
    void BeginInsertAppend();
    void EndInsertAppend();
    void AddRecord(const std::vector<Variant>& values, bool append);
    void DoInternalOpen();
    // Runs the operation, asking the error event what to do when it raises EDatabaseError.
    void CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& errorEvent);
    void AddDataSource(TDataSource* dataSource);
    void RemoveDataSource(TDataSource* dataSource);
    void AddField(TField* field);
    void RemoveField(TField* field);

    TFields fields_{this};
    TFieldDefs fieldDefs_{this};
    std::vector<TDataSource*> dataSources_;
    mutable TSmallList<TRecordBuffer, 2> buffers_;  // bufferCount_ + 1 when open; null until used
    TRecordBuffer calcBuffer_ = nullptr;
    TDataSetState state_ = dsInactive;
    TDataSetState disableState_ = dsInactive;
    TDataEvent enableEvent_ = deDataSetChange;
    int disableCount_ = 0;
    int bufferCount_ = 0;
    int bufferedCount_ = 0;
    int activeRecord_ = 0;
    int currentRecord_ = -1;
    int32_t calcFieldsSize_ = 0;
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
    bool found_ = false;
    bool defaultFields_ = false;
    bool internalOpenComplete_ = false;
    std::string filterText_;
    bool filtered_ = false;
    TFilterOptions filterOptions_ = 0;
    TFilterRecordEvent onFilterRecord_;
};

// Drops a record a failed write left in edit or insert, so that no later call posts it again.
// A cancel that fails is ignored: the caller is already handling an error.
void CancelQuietly(TDataSet& dataSet) noexcept;

} // namespace tw
