/*
 * A window of record buffers is kept over a cursor that GetRecord and the Internal methods drive,
 * and navigation, editing and events are built on it. While open, buffers_ holds bufferCount_
 * slots and one spare; the first bufferedCount_ hold records, activeRecord_ is the user's, and
 * currentRecord_ is where the cursor stands. Reads land in the slot after the last record and are
 * rotated into place. Edit operations settle pending changes, move the cursor to the active
 * record, run the Internal step and then usually rebuild the window with Resync. DataEvent reports
 * the results to the attached sources.
 */
#include "platform/DataSet.h"

#include "platform/DataLinks.h"
#include "platform/DatabaseErrors.h"

#include <algorithm>

namespace tw {

namespace {

bool IsEditing(TDataSetState state) { return state == dsEdit || state == dsInsert; }

// Field types a persistent field may have for a column of the definition's type.
bool CompatibleTypes(TFieldType field, TFieldType def)
{
    // Types match by family: ftFixedChar fits an ftString column and ftTypedBinary an ftBlob one,
    // while a type not listed fits itself.
    auto family = [](TFieldType t) {
        switch (t) {
        case ftFixedChar: return ftString;
        case ftFmtMemo: return ftMemo;
        case ftParadoxOle:
        case ftDBaseOle:
        case ftTypedBinary: return ftBlob;
        default: return t;
        }
    };
    return family(field) == family(def);
}

} // namespace

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet()
{
    Destroying();
    // The fields the dataset owns go while it is whole; the others stay, without dataset.
    DestroyComponents();
    // Fields left over here belong to other owners and may outlive the dataset, so their back
    // pointers are cleared.
    for (TField* field : fields_) field->dataSet_ = nullptr;
    while (!dataSources_.empty()) dataSources_.back()->SetDataSet(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TDataSet::SetActive(bool value)
{
    if (Active() == value) return;
    if (value) {
        Fire(BeforeOpen);
        // DoInternalOpen sets this flag, so after OpenCursor it tells whether a cursor was really
        // opened.
        internalOpenComplete_ = false;
        try {
            OpenCursor(false);
        } catch (...) {
            // The cursor's failure is what the caller hears about.
            try {
                // The state is assigned directly, so this clean-up sends no state event.
                state_ = dsInactive;
                CloseCursor();
            } catch (...) {
            }
            throw;
        }
        if (!internalOpenComplete_) {
            // A descendant that opened only its definitions stays closed.
            CloseCursor();
            return;
        }
        // The window is already filled when the state changes, so links that turn active find
        // records to show.
        SetState(dsBrowse);
        Fire(AfterOpen);
        if (!IsEmpty()) DoAfterScroll();
    } else {
        if (!IsDestroying()) Fire(BeforeClose);
        // Closing runs the other way round: links go inactive before the buffers under them are
        // freed.
        SetState(dsInactive);
        CloseCursor();
        if (!IsDestroying()) Fire(AfterClose);
    }
}

void TDataSet::OpenCursor(bool infoQuery)
{
    if (infoQuery)
        InternalInitFieldDefs();
    else
        DoInternalOpen();
}

void TDataSet::DoInternalOpen()
{
    // Taken ahead of InternalOpen, this records whether fields existed before the open.
    defaultFields_ = FieldCount() == 0;
    InternalOpen();
    internalOpenComplete_ = true;
    ClearBuffers();
    // The window needs its size before the first read, since GetNextRecords stops at bufferCount_.
    UpdateBufferCount();
    InternalFirst();
    GetNextRecords();
    // Reading the first record cleared bof_, yet the window does start at the beginning. For an
    // empty dataset eof_ is still true from ClearBuffers.
    bof_ = true;
}

void TDataSet::CloseCursor()
{
    internalOpenComplete_ = false;
    FreeFieldBuffers();
    ClearBuffers();
    FreeBuffers();
    InternalClose();
    defaultFields_ = false;
}

void TDataSet::InitFieldDefs()
{
    // An open cursor can give its definitions directly. Otherwise the dataset is opened for
    // information alone, with CloseCursor as the clean-up step.
    if (IsCursorOpen()) {
        InternalInitFieldDefs();
        return;
    }
    RunThenCleanUp([this] { OpenCursor(true); }, [this] { CloseCursor(); });
}

void TDataSet::UpdateFieldDefs()
{
    if (fieldDefs_.Updated) return;
    InitFieldDefs();
    // The flag is set after a successful read; a dePropertyChange event clears it, so the next
    // call reads again.
    fieldDefs_.Updated = true;
}

void TDataSet::CheckActive() const
{
    if (!Active()) DatabaseError(SDataSetClosed, this);
}

void TDataSet::CheckInactive() const
{
    if (Active()) DatabaseError(SDataSetOpen, this);
}

void TDataSet::CheckCanModify()
{
    if (!CanModify()) DatabaseError(SDataSetReadOnly, this);
}

// ---------------------------------------------------------------------------------------------
// Fields

void TDataSet::CreateFields()
{
    for (int i = 0; i < fieldDefs_.Count(); ++i) fieldDefs_[i].CreateField(this, this);
}

void TDataSet::DestroyFields()
{
    while (fields_.Count() > 0) {
        TField* field = fields_[fields_.Count() - 1];
        // The field is detached before it is deleted, so its destructor finds no dataset to leave.
        fields_.Remove(field);
        field->dataSet_ = nullptr;
        delete field;
    }
}

void TDataSet::BindFields(bool binding)
{
    calcFieldsSize_ = 0;
    for (TField* field : fields_) {
        if (!binding) {
            field->fieldNo_ = 0;
            field->offset_ = 0;
            continue;
        }
        if (field->FieldKind() == fkCalculated) {
            // Calculated fields have no column; they get number -1 and a place in a separate area,
            // with one extra byte apiece. Data sizes of 4 and 8 give offsets 0 and 5 and a total
            // of 14.
            field->fieldNo_ = -1;
            field->offset_ = calcFieldsSize_;
            calcFieldsSize_ += field->DataSize() + 1;
            continue;
        }
        const TFieldDef& def = fieldDefs_.Find(field->FieldName());
        if (!CompatibleTypes(field->DataType(), def.DataType))
            DatabaseErrorFmt(SFieldTypeMismatch,
                             {field->DisplayName(), FieldTypeName(field->DataType()), FieldTypeName(def.DataType)},
                             this);
        // A field that reads more or fewer bytes than the column holds would run past it.
        if (field->HasSize() && field->Size() != def.Size)
            DatabaseErrorFmt("Size mismatch for field '%s', expecting: %d actual: %d",
                             {field->DisplayName(), field->Size(), def.Size}, this);
        field->fieldNo_ = def.FieldNo;
    }
}

void TDataSet::GetFieldList(std::vector<TField*>& list, std::string_view fieldNames) const
{
    // Fields are appended without clearing the list, and those already added stay there if a later
    // name fails.
    for (const std::string& name : FieldNameList(fieldNames)) list.push_back(FieldByName(name));
}

void TDataSet::AddField(TField* field)
{
    fields_.Add(field);
    field->dataSet_ = this;
}

void TDataSet::RemoveField(TField* field)
{
    fields_.Remove(field);
    field->dataSet_ = nullptr;
}

void TDataSet::FreeFieldBuffers()
{
    for (TField* field : fields_) field->FreeBuffers();
}

bool TDataSet::GetFieldData(TField* field, void* buffer)
{
    (void)field;
    (void)buffer;
    return false;
}

void TDataSet::SetFieldData(TField* field, const void* buffer)
{
    (void)field;
    (void)buffer;
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode)
{
    (void)field;
    (void)mode;
    return nullptr;
}

bool TDataSet::GetCurrentRecord(TRecordBuffer buffer)
{
    (void)buffer;
    return false;
}

void TDataSet::InitRecord(TRecordBuffer buffer)
{
    InternalInitRecord(buffer);
}

void TDataSet::GetCalcFields(TRecordBuffer buffer)
{
    if (calcFieldsSize_ <= 0) return;
    const TDataSetState saved = state_;
    // The state is swapped without SetState, so no event goes out and modified_ survives the
    // calculation.
    state_ = dsCalcFields;
    try {
        CalculateFields(buffer);
    } catch (...) {
        state_ = saved;
        throw;
    }
    state_ = saved;
}

void TDataSet::CalculateFields(TRecordBuffer buffer)
{
    // calcBuffer_ is set even in dsInternalCalc, where clearing the values and calling
    // OnCalcFields are skipped.
    calcBuffer_ = buffer;
    if (state_ == dsInternalCalc) return;
    ClearCalcFields(buffer);
    Fire(OnCalcFields);
}

// ---------------------------------------------------------------------------------------------
// The buffer window

TRecordBuffer TDataSet::ActiveBuffer() const
{
    return buffers_.empty() ? nullptr : Slot(activeRecord_);
}

TRecordBuffer TDataSet::Slot(int index) const
{
    // The slot is taken by reference, so a buffer made on first use stays in the window. The index
    // must lie within buffers_, where bufferCount_ is the spare.
    TRecordBuffer& buffer = buffers_[static_cast<size_t>(index)];
    if (!buffer) buffer = const_cast<TDataSet*>(this)->AllocRecordBuffer();
    return buffer;
}

TRecordBuffer TDataSet::TempBuffer() const
{
    return buffers_.empty() ? nullptr : Slot(bufferCount_);
}

void TDataSet::ClearBuffers()
{
    // An empty window counts as being at both ends, and a current record of -1 makes the next
    // SetCurrentRecord position the cursor.
    bufferedCount_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
    bof_ = true;
    eof_ = true;
}

void TDataSet::ActivateBuffers()
{
    bufferedCount_ = 1;
    activeRecord_ = 0;
    currentRecord_ = 0;
    bof_ = false;
    eof_ = false;
}

void TDataSet::MoveBuffer(int from, int to)
{
    if (from == to) return;
    // Pointers move, not record contents. With slots A B C S, moving 0 to 3 gives B C S A, and
    // moving 3 to 0 gives S A B C.
    TRecordBuffer buffer = buffers_[static_cast<size_t>(from)];
    buffers_.erase(buffers_.begin() + from);
    buffers_.insert(buffers_.begin() + to, buffer);
}

void TDataSet::SetCurrentRecord(int index)
{
    if (currentRecord_ == index) return;
    TRecordBuffer buffer = Slot(index);
    // The flag says how a buffer maps to a cursor place: a real or inserted record by itself, the
    // two end marks by going to the first or last record.
    switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted: InternalSetToRecord(buffer); break;
    case bfBOF: InternalFirst(); break;
    case bfEOF: InternalLast(); break;
    }
    // Recorded after the move, so an exception does not leave the window claiming a position the
    // cursor failed to reach.
    currentRecord_ = index;
}

void TDataSet::UpdateCursorPos()
{
    // Moving inside the window changes activeRecord_ alone; work that depends on the cursor calls
    // this first to catch up.
    if (bufferedCount_ > 0) SetCurrentRecord(activeRecord_);
}

bool TDataSet::GetNextRecord()
{
    TGetMode mode = gmNext;
    if (bufferedCount_ > 0) {
        // The cursor must stand on the last buffered record for the next read to continue the
        // window.
        SetCurrentRecord(bufferedCount_ - 1);
        // The cursor stands on the record an insertion went in before: that one comes next.
        if (state_ == dsInsert && currentRecord_ == activeRecord_ && GetBookmarkFlag(ActiveBuffer()) == bfInserted)
            mode = gmCurrent;
    }
    // The read goes to the slot after the last record, so a failed one leaves the buffered records
    // intact.
    if (GetRecord(Slot(bufferedCount_), mode, true) != grOK) {
        CursorPosChanged();
        return false;
    }
    // In a full window of 3, A B C with N in the spare slot becomes B C N with A as the new spare.
    // activeRecord_ is left alone, so the caller must allow for the shift.
    if (bufferedCount_ == 0)
        ActivateBuffers();
    else if (bufferedCount_ < bufferCount_)
        ++bufferedCount_;
    else
        MoveBuffer(0, bufferedCount_);
    currentRecord_ = bufferedCount_ - 1;
    return true;
}

bool TDataSet::GetPriorRecord()
{
    if (bufferedCount_ > 0) SetCurrentRecord(0);
    if (GetRecord(Slot(bufferedCount_), gmPrior, true) != grOK) {
        CursorPosChanged();
        return false;
    }
    if (bufferedCount_ == 0) {
        ActivateBuffers();
    } else {
        // The record read rotates to the front. While the window still grows, activeRecord_ moves
        // up with its record; in a full window the last record becomes the spare instead.
        MoveBuffer(bufferedCount_, 0);
        if (bufferedCount_ < bufferCount_) {
            ++bufferedCount_;
            ++activeRecord_;
        }
    }
    currentRecord_ = 0;
    return true;
}

int TDataSet::GetNextRecords()
{
    int count = 0;
    while (bufferedCount_ < bufferCount_ && GetNextRecord()) ++count;
    return count;
}

int TDataSet::GetPriorRecords()
{
    int count = 0;
    while (bufferedCount_ < bufferCount_ && GetPriorRecord()) ++count;
    return count;
}

void TDataSet::UpdateBufferCount()
{
    if (!IsCursorOpen()) return;
    // The window has at least one record, and otherwise as many as the largest link on any
    // attached source wants.
    int wanted = 1;
    for (TDataSource* source : dataSources_)
        for (TDataLink* link : source->links_) wanted = std::max(wanted, link->BufferCount());
    SetBufferCount(wanted);
}

void TDataSet::SetBufferCount(int value)
{
    if (value == bufferCount_ && !buffers_.empty()) return;
    if (bufferedCount_ > value) {
        // Fewer buffers: drop records in front of the active one first, then behind it.
        int front = std::min(bufferedCount_ - value, activeRecord_);
        // Shrinking 5 records to 2 with the active one at 3 rotates three away from the front and
        // leaves the active one at 0. With it at 1, one goes from the front and two fall off
        // behind.
        for (int i = 0; i < front; ++i) MoveBuffer(0, bufferCount_);
        activeRecord_ -= front;
        bufferedCount_ = value;
        // The records changed places, so the remembered cursor index no longer fits them.
        CursorPosChanged();
    }
    if (static_cast<int>(buffers_.size()) < value + 1) buffers_.reserve(static_cast<size_t>(value) + 1);
    // A buffer is made when it is first used: a window over few records never needs its spare.
    while (static_cast<int>(buffers_.size()) < value + 1) buffers_.push_back(nullptr);
    while (static_cast<int>(buffers_.size()) > value + 1) {
        TRecordBuffer buffer = buffers_.back();
        buffers_.pop_back();
        if (buffer) FreeRecordBuffer(buffer);
    }
    bufferCount_ = value;
    // The window is topped up in dsBrowse alone; a record being edited or inserted is not
    // disturbed by reads.
    if (Active() && bufferedCount_ > 0 && state_ == dsBrowse) {
        GetNextRecords();
        GetPriorRecords();
    }
}

void TDataSet::FreeBuffers()
{
    // The first failure is kept while the remaining buffers are freed, and it is rethrown once the
    // list is empty.
    std::exception_ptr failure;
    while (!buffers_.empty()) {
        TRecordBuffer buffer = buffers_.back();
        buffers_.pop_back();
        if (!buffer) continue;
        try {
            FreeRecordBuffer(buffer);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    bufferCount_ = 0;
    if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------------------------
// Navigation

void TDataSet::First()
{
    ReadFromEnd(true);
}

void TDataSet::Last()
{
    ReadFromEnd(false);
}

void TDataSet::ReadFromEnd(bool first)
{
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    bool& atEnd = first ? bof_ : eof_;
    try {
        if (first) {
            InternalFirst();
            GetNextRecord();
            GetNextRecords();
        } else {
            InternalLast();
            // Successive prior reads push activeRecord_ upward, so after Last it rests on the
            // final record: three reads leave it at 2.
            GetPriorRecord();
            GetPriorRecords();
        }
    } catch (...) {
        // The old window is already gone, so listeners must hear of the change even when reading
        // fails.
        atEnd = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    // The flag is set after the reads because ActivateBuffers clears both ends.
    atEnd = true;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

int TDataSet::MoveBy(int distance)
{
    CheckBrowseMode();
    DoBeforeScroll();
    // At the end in question, or for a distance of 0, nothing moves and no event is sent.
    if (!((distance > 0 && !eof_) || (distance < 0 && !bof_))) return 0;
    bof_ = false;
    eof_ = false;
    const int oldBuffered = bufferedCount_;
    int moved = 0;
    int shift = 0;  // places the buffered records moved toward the front
    try {
        for (; distance > 0; --distance) {
            // Inside the window the index alone moves; at its edge a record is read.
            if (activeRecord_ < bufferedCount_ - 1) {
                ++activeRecord_;
            } else {
                const int before = bufferedCount_;
                if (!GetNextRecord()) {
                    eof_ = true;
                    break;
                }
                // An unchanged count means the window was full and rotated, so the buffers moved
                // one place. In a full window of 3 with the last record active and one more to
                // read, MoveBy(2) ends with moved 1, shift 1 and eof_ set.
                if (bufferedCount_ == before) ++shift;
                activeRecord_ = bufferedCount_ - 1;
            }
            ++moved;
        }
        for (; distance < 0; ++distance) {
            if (activeRecord_ > 0) {
                --activeRecord_;
            } else {
                if (!GetPriorRecord()) {
                    bof_ = true;
                    break;
                }
                --shift;
                activeRecord_ = 0;
            }
            --moved;
        }
    } catch (...) {
        DataEvent(deDataSetChange, 0);
        throw;
    }
    // A window that grew cannot be described by a shift alone, so listeners get a full change
    // instead of a scroll.
    if (bufferedCount_ != oldBuffered)
        DataEvent(deDataSetChange, 0);
    else
        DataEvent(deDataSetScroll, shift);
    DoAfterScroll();
    return moved;
}

void TDataSet::Resync(TResyncMode mode)
{
    TRecordBuffer spare = Slot(bufferedCount_);
    // With rmExact the record under the cursor must still exist. Otherwise the following record
    // and then the preceding one will do, and when neither is found the window becomes empty.
    if (mode & rmExact) {
        CursorPosChanged();
        if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError(SRecordNotFound, this);
    } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
               GetRecord(spare, gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange, 0);
        return;
    }
    // This is how many records should stand before the active one: its present row, or the middle
    // for rmCenter, which is 3 in a window of 7.
    int before = (mode & rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
    // The record just read moves to the front and ActivateBuffers makes it the sole one; the
    // window then grows around it.
    MoveBuffer(bufferedCount_, 0);
    ActivateBuffers();
    try {
        while (before > 0 && GetPriorRecord()) --before;
        GetNextRecords();
        // Near the end of the data the forward reads may not fill the window, so earlier records
        // take the remaining places.
        GetPriorRecords();
    } catch (...) {
        DataEvent(deDataSetChange, 0);
        throw;
    }
    DataEvent(deDataSetChange, 0);
}

// ---------------------------------------------------------------------------------------------
// Editing

void TDataSet::CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& errorEvent)
{
    for (;;) {
        try {
            // The cursor is placed again on each attempt, since a failed operation may have moved
            // it.
            UpdateCursorPos();
            (this->*operation)();
            return;
        } catch (EDatabaseError& error) {
            // Without an event handler the action stays daFail and the original error goes on to
            // the caller. An action other than daFail or daAbort runs the operation again.
            TDataAction action = daFail;
            if (errorEvent) errorEvent(*this, error, action);
            if (action == daFail) throw;
            if (action == daAbort) throw EAbort();
        }
    }
}

void TDataSet::BeginInsertAppend()
{
    // These steps come before the window is touched, so an exception from one of them leaves no
    // half-made record.
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeInsert);
    DoBeforeScroll();
}

void TDataSet::EndInsertAppend()
{
    SetState(dsInsert);
    try {
        DoOnNewRecord();
    } catch (...) {
        // The unfinished record is given up and the window read again; a failure during that is
        // swallowed so the first error reaches the caller.
        try {
            UpdateCursorPos();
            FreeFieldBuffers();
            SetState(dsBrowse);
            Resync(0);
        } catch (...) {
        }
        throw;
    }
    // Values set while the record was initialised do not count as edits, so CheckBrowseMode
    // cancels a new record nobody changed.
    modified_ = false;
    DataEvent(deDataSetChange, 0);
    Fire(AfterInsert);
    DoAfterScroll();
}

void TDataSet::Insert()
{
    BeginInsertAppend();
    // Taken before the buffers move, while the active one is still the record the new one goes in
    // front of.
    const TBookmark before = GetBookmark();
    // The spare buffer goes in at the active place; with a full window the last record drops out.
    MoveBuffer(bufferedCount_, activeRecord_);
    CursorPosChanged();
    TRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    // The new buffer needs a place for the cursor: the start of an empty dataset, or else the
    // bookmark of the record it displaces.
    if (bufferedCount_ == 0)
        SetBookmarkFlag(buffer, bfBOF);
    else if (!before.empty())
        SetBookmarkData(buffer, before.data());
    if (bufferedCount_ < bufferCount_) ++bufferedCount_;
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Append()
{
    BeginInsertAppend();
    // Starting from an empty window with an end mark in slot 0 makes the prior reads run back from
    // the last record, which leaves the new row at the bottom.
    ClearBuffers();
    TRecordBuffer buffer = Slot(0);
    InitRecord(buffer);
    SetBookmarkFlag(buffer, bfEOF);
    bufferedCount_ = 1;
    bof_ = false;
    GetPriorRecords();
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::AddRecord(const std::vector<Variant>& values, bool append)
{
    BeginInsertAppend();
    TRecordBuffer buffer;
    if (append) {
        ClearBuffers();
        buffer = Slot(0);
        InitRecord(buffer);
        SetBookmarkFlag(buffer, bfEOF);
        bufferedCount_ = 1;
        bof_ = false;
    } else {
        const TBookmark before = GetBookmark();
        MoveBuffer(bufferedCount_, activeRecord_);
        CursorPosChanged();
        buffer = ActiveBuffer();
        InitRecord(buffer);
        if (bufferedCount_ == 0)
            SetBookmarkFlag(buffer, bfBOF);
        else if (!before.empty())
            SetBookmarkData(buffer, before.data());
        if (bufferedCount_ < bufferCount_) ++bufferedCount_;
    }
    // Fields take values in dsInsert, so the state changes before the defaults and the caller's
    // values are applied.
    SetState(dsInsert);
    try {
        DoOnNewRecord();
        // Values go to fields by position. Surplus ones are ignored, and an empty or null value
        // leaves the field as DoOnNewRecord set it.
        for (size_t i = 0; i < values.size() && static_cast<int>(i) < FieldCount(); ++i)
            if (!values[i].IsEmpty() && !values[i].IsNull()) fields_[static_cast<int>(i)]->SetValue(values[i]);
        InternalAddRecord(buffer, append);
    } catch (...) {
        try {
            FreeFieldBuffers();
            SetState(dsBrowse);
            Resync(0);
        } catch (...) {
        }
        throw;
    }
    FreeFieldBuffers();
    SetState(dsBrowse);
    // Resync rebuilds the window around the cursor, which is why the append branch reads no
    // earlier records.
    Resync(0);
    DoAfterScroll();
}

void TDataSet::Edit()
{
    if (IsEditing(state_)) return;
    // There is no record to edit in an empty dataset, so a new one is started.
    if (bufferedCount_ == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeEdit);
    // The state changes after InternalEdit succeeds, so a refused edit leaves the dataset
    // browsing.
    CheckOperation(&TDataSet::InternalEdit, OnEditError);
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    DataEvent(deRecordChange, 0);
    Fire(AfterEdit);
}

void TDataSet::Post()
{
    // Links write their pending values before anything is posted. This raises SNotEditing outside
    // an edit; in dsSetKey the values are written and the next line returns.
    UpdateRecord();
    if (!IsEditing(state_)) return;
    DataEvent(deCheckBrowseMode, 0);
    Fire(BeforePost);
    // If posting fails for good, the state is still dsEdit or dsInsert and the user's values stay
    // in place.
    CheckOperation(&TDataSet::InternalPost, OnPostError);
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(0);
    Fire(AfterPost);
}

void TDataSet::Cancel()
{
    if (!IsEditing(state_)) return;
    DataEvent(deCheckBrowseMode, 0);
    Fire(BeforeCancel);
    // Remembered before SetState overwrites it: dropping an inserted record lands on another one,
    // which counts as a scroll, while cancelling an edit does not.
    const bool scrolls = state_ == dsInsert;
    if (scrolls) DoBeforeScroll();
    UpdateCursorPos();
    InternalCancel();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(0);
    Fire(AfterCancel);
    if (scrolls) DoAfterScroll();
}

void TDataSet::Delete()
{
    CheckActive();
    // A record being inserted is not stored yet, so deleting it comes down to cancelling.
    if (state_ == dsInsert || state_ == dsSetKey) {
        Cancel();
        return;
    }
    if (bufferedCount_ == 0) DatabaseError(SDataSetEmpty, this);
    DataEvent(deCheckBrowseMode, 0);
    Fire(BeforeDelete);
    DoBeforeScroll();
    CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
    FreeFieldBuffers();
    SetState(dsBrowse);
    // With the deleted record gone, the non-exact Resync settles on the next one, or on the
    // previous one at the end.
    Resync(0);
    Fire(AfterDelete);
    DoAfterScroll();
}

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    DataEvent(deCheckBrowseMode, 0);
    switch (state_) {
    case dsEdit:
    case dsInsert:
        // Links hand over their values first, because those writes may be what sets modified_.
        UpdateRecord();
        if (modified_)
            Post();
        else
            Cancel();
        break;
    case dsSetKey: Post(); break;
    default: break;
    }
}

void TDataSet::UpdateRecord()
{
    if (!IsEditing(state_) && state_ != dsSetKey) DatabaseError(SNotEditing, this);
    DataEvent(deUpdateRecord, 0);
}

void TDataSet::Refresh()
{
    Fire(BeforeRefresh);
    CheckBrowseMode();
    // Later the window is rebuilt from the cursor, so it must stand on the active record before
    // the refresh.
    UpdateCursorPos();
    InternalRefresh();
    Resync(0);
    Fire(AfterRefresh);
}

// ---------------------------------------------------------------------------------------------
// State

void TDataSet::SetState(TDataSetState value)
{
    if (state_ == value) return;
    state_ = value;
    // A state change starts with a clean modified_, reset before listeners hear of it.
    modified_ = false;
    DataEvent(deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState value)
{
    const TDataSetState saved = state_;
    state_ = value;
    // The count is raised directly, which silences sources without touching what DisableControls
    // remembers. RestoreState must follow to bring the count back.
    ++disableCount_;
    return saved;
}

void TDataSet::RestoreState(TDataSetState value)
{
    state_ = value;
    --disableCount_;
}

// ---------------------------------------------------------------------------------------------
// Bookmarks and search

TBookmark TDataSet::GetBookmark()
{
    TBookmark bookmark;
    // The result is empty for an empty dataset, an unsuitable state or a record not yet stored,
    // and GotoBookmark ignores an empty bookmark.
    if ((state_ == dsBrowse || IsEditing(state_)) && !IsEmpty() && BookmarkSize > 0 &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent) {
        bookmark.resize(static_cast<size_t>(BookmarkSize));
        GetBookmarkData(ActiveBuffer(), bookmark.data());
    }
    return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark)
{
    if (bookmark.empty()) return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(bookmark.data());
    // rmExact raises an error if the marked record is gone instead of settling on a neighbour.
    Resync(rmExact | rmCenter);
    DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark)
{
    (void)bookmark;
    return false;
}

int TDataSet::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2)
{
    // An empty bookmark sorts after a filled one, and two empty ones are equal.
    if (bookmark1.empty() || bookmark2.empty()) return bookmark1.empty() == bookmark2.empty() ? 0 : bookmark1.empty() ? 1 : -1;
    return bookmark1 == bookmark2 ? 0 : bookmark1 < bookmark2 ? -1 : 1;
}

bool TDataSet::Locate(const std::string& keyFields, const std::vector<Variant>& keyValues, TLocateOptions options)
{
    (void)keyFields;
    (void)keyValues;
    (void)options;
    return false;
}

std::vector<Variant> TDataSet::Lookup(const std::string& keyFields, const std::vector<Variant>& keyValues,
                                      const std::string& resultFields)
{
    (void)keyFields;
    (void)keyValues;
    // The base finds nothing, but still gives one Null per requested field so the result has the
    // expected length.
    return std::vector<Variant>(FieldNameList(resultFields).size(), Variant::Null());
}

void TDataSet::SetFilterText(const std::string& value) { filterText_ = value; }
void TDataSet::SetFiltered(bool value) { filtered_ = value; }
void TDataSet::SetFilterOptions(TFilterOptions value) { filterOptions_ = value; }
void TDataSet::SetOnFilterRecord(TFilterRecordEvent value) { onFilterRecord_ = std::move(value); }

int TDataSet::PSExecuteStatement(const std::string& sql, TParams* params)
{
    (void)sql;
    (void)params;
    DatabaseError("SQL not supported", this);
}

bool TDataSet::PSUpdateRecord(TUpdateKind kind, TDataSet& delta)
{
    (void)kind;
    (void)delta;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Data sources and events

void TDataSet::DisableControls()
{
    // The outermost call alone records the state; nested calls just raise the count.
    if (disableCount_ == 0) {
        disableState_ = state_;
        enableEvent_ = deDataSetChange;
    }
    ++disableCount_;
}

void TDataSet::EnableControls()
{
    if (disableCount_ == 0) return;
    if (--disableCount_ > 0) return;
    // The state event is sent if the state differs from the one at the outermost DisableControls.
    // A dataset closed and reopened meanwhile ends in the same state, and enableEvent_ then
    // carries deLayoutChange so listeners rebuild.
    if (disableState_ != state_) DataEvent(deUpdateState, 0);
    if (disableState_ != dsInactive && state_ != dsInactive) DataEvent(enableEvent_, 0);
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields)
{
    masterFields.clear();
    detailFields.clear();
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info)
{
    switch (event) {
    case deFieldChange: {
        auto* field = reinterpret_cast<TField*>(info);
        if (field->FieldKind() == fkData) modified_ = true;
        if (state_ != dsSetKey) {
            // Calculated values are renewed before the field and the sources hear of the change,
            // so they read matching results.
            if (calcFieldsSize_ > 0 && AutoCalcFields && field->FieldKind() == fkData) CalculateFields(ActiveBuffer());
            field->Change();
        }
        break;
    }
    case dePropertyChange: fieldDefs_.Updated = false; break;
    default: break;
    }
    if (disableCount_ == 0) {
        if (dataSources_.empty()) return;
        // Sources may detach while the event is handled, so a copy is walked and membership is
        // checked before each call.
        const std::vector<TDataSource*> sources = dataSources_;
        for (TDataSource* source : sources)
            if (std::find(dataSources_.begin(), dataSources_.end(), source) != dataSources_.end())
                source->DataEvent(event, info);
    } else if ((event == deUpdateState && state_ == dsInactive) || event == deLayoutChange) {
        // While controls are disabled events are dropped, but a close or layout change is
        // remembered here for EnableControls.
        enableEvent_ = deLayoutChange;
    }
}

void TDataSet::AddDataSource(TDataSource* dataSource)
{
    dataSources_.push_back(dataSource);
    // The source is listed first so that its links count toward the window size.
    if (internalOpenComplete_) UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* dataSource)
{
    dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), dataSource), dataSources_.end());
    // During destruction the window is not resized, since that could read records from a dataset
    // that is being torn down.
    if (internalOpenComplete_ && !IsDestroying()) UpdateBufferCount();
}

void CancelQuietly(TDataSet& dataSet) noexcept
{
    // Errors from Cancel are dropped here, so the caller cannot tell whether it succeeded.
    try {
        dataSet.Cancel();
    } catch (...) {
    }
}

} // namespace tw
