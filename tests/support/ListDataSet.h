// A dataset of the tests' own over a list of records in memory, written against the dataset
// framework's contract the way an engine dataset is: record buffers with the field values, the
// calculated area and a bookmark (the record's id), a cursor position, filters through the
// filter state, and BLOB fields through a stream. It logs the framework's calls it receives.
#pragma once

#include "platform/DataSet.h"
#include "platform/DatabaseErrors.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tw::test_support {

// A stream over a string of bytes; what it holds when it goes is handed to done.
class StringStream : public TStream {
public:
    // Takes its own copy of the bytes, so the string passed in is untouched. Without a done
    // callback the stream only reads, or discards what was written to it.
    explicit StringStream(std::string bytes, std::function<void(std::string&)> done = nullptr)
        : bytes_(std::move(bytes)), done_(std::move(done)) {}
    ~StringStream() override
    {
        if (done_) done_(bytes_);
    }
    int32_t Read(void* buffer, int32_t count) override
    {
        // A position at or past the end makes n zero or negative, and both read as end of data:
        // with 10 bytes and pos_ 8, a count of 5 gives 2, and the next call gives 0.
        int32_t n = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(bytes_.size()) - pos_));
        if (n <= 0) return 0;
        std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return n;
    }
    int32_t Write(const void* buffer, int32_t count) override
    {
        // Grows only when the write runs past the end. Writing 2 bytes at position 3 of 10 keeps
        // the other 8, and a gap left by seeking beyond the end is filled with zero bytes.
        if (bytes_.size() < static_cast<size_t>(pos_ + count)) bytes_.resize(static_cast<size_t>(pos_ + count));
        std::memcpy(bytes_.data() + pos_, buffer, static_cast<size_t>(count));
        pos_ += count;
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        // An offset from the end is added to the size, so -4 on 10 bytes gives position 6. The
        // result is not clamped to the data.
        pos_ = origin == soBeginning ? offset : origin == soCurrent ? pos_ + offset : static_cast<int64_t>(bytes_.size()) + offset;
        return pos_;
    }

private:
    std::string bytes_;
    int64_t pos_ = 0;
    std::function<void(std::string&)> done_;
};

struct ColumnSpec {
    std::string name;
    TFieldType type;
    int32_t size = 0;
};

// Records live in records_ as texts. GetRecord turns one into a binary buffer through Load, and
// posting turns the buffer back through Save. A record is identified by its id, since its index
// shifts with inserts and deletes, while position_ is the cursor's index.
class ListDataSet : public TDataSet {
public:
    explicit ListDataSet(std::vector<ColumnSpec> columns, TComponent* owner = nullptr)
        : TDataSet(owner), columns_(std::move(columns))
    {
    }
    ~ListDataSet() override
    {
        // Closing has to happen here: once this destructor has finished, virtual calls no longer
        // reach InternalClose of this class, and its members are gone.
        Destroying();
        Close();
    }

    // Appends a record directly (texts as each field's AsString would take them; "" for NULL).
    void Add(const std::vector<std::string>& values)
    {
        // Both vectors have one entry per column, so values missing at the end stay NULL and
        // surplus ones are ignored. With three columns, {"a", ""} stores "a", NULL, NULL.
        Record record{nextId_++, std::vector<std::string>(columns_.size()), std::vector<bool>(columns_.size())};
        for (size_t i = 0; i < values.size() && i < columns_.size(); ++i) {
            record.present[i] = !values[i].empty();
            record.text[i] = values[i];
        }
        // Waits in pending_ until the next InternalOpen, so a record added while the dataset is
        // open shows up only after it is closed and opened again.
        pending_.push_back(record);
    }
    // Ignores the filter and leaves out records still pending.
    int StoredCount() const { return static_cast<int>(records_.size()); }
    bool ReadOnlyData = false;
    // Checked before InternalOpen changes anything, so pending records survive a failed open and
    // arrive with the next one that works.
    bool FailOpen = false;
    // Raised by the next post, then cleared.
    std::string PostFailure;
    std::vector<std::string> Calls;
    // Record buffers made and not yet freed.
    int BuffersHeld = 0;
    // The record ids in store order.
    std::vector<int32_t> Ids() const
    {
        std::vector<int32_t> ids;
        for (const auto& r : records_) ids.push_back(r.id);
        return ids;
    }

    using TDataSet::ActiveBuffer;
    using TDataSet::ActiveRecord;
    using TDataSet::BufferCount;
    using TDataSet::BufferedCount;

    // Locate by one field's text, as an engine dataset moves: scroll events around a resync.
    bool Locate(const std::string& keyFields, const std::vector<Variant>& keyValues, TLocateOptions) override
    {
        CheckBrowseMode();
        // Runs before the search, so a Locate that finds nothing has still announced a scroll,
        // though no DoAfterScroll follows.
        DoBeforeScroll();
        // The whole of keyFields is taken as a single column name, and only the first key value is
        // used.
        const size_t column = ColumnOf(keyFields);
        const std::string wanted = VarToStr(keyValues.at(0));
        for (size_t i = 0; i < records_.size(); ++i) {
            // The filter is asked first, so a hidden record is never found. Texts must match
            // exactly, case included, and among duplicates the first in store order wins.
            if (!Accepts(records_[i]) || records_[i].text[column] != wanted) continue;
            position_ = static_cast<int>(i);
            Resync(rmExact | rmCenter);
            DoAfterScroll();
            return true;
        }
        return false;
    }

    void SetRecNo(int value) override
    {
        CheckBrowseMode();
        DoBeforeScroll();
        // Record numbers count from 1 in store order, hidden records included: 3 means index 2.
        // GetRecNo uses the same numbering.
        position_ = value - 1;
        Resync(rmCenter);
        DoAfterScroll();
    }

protected:
    // Record buffer: per column a present byte and the field's data; then the calculated area;
    // then the id (int32) and the bookmark flag.
    TRecordBuffer AllocRecordBuffer() override
    {
        ++BuffersHeld;
        // The parentheses zero the memory, so every present byte starts as NULL. The size depends
        // on recordSize_, which InternalOpen works out.
        return new uint8_t[static_cast<size_t>(BufferSize())]();
    }
    void FreeRecordBuffer(TRecordBuffer& buffer) override
    {
        --BuffersHeld;
        delete[] buffer;
        buffer = nullptr;
    }
    // Copies exactly the 4 bytes that BookmarkSize promises. memcpy is used because the id can lie
    // at an unaligned offset.
    void GetBookmarkData(TRecordBuffer buffer, void* data) override { std::memcpy(data, buffer + IdOffset(), 4); }
    void SetBookmarkData(TRecordBuffer buffer, const void* data) override { std::memcpy(buffer + IdOffset(), data, 4); }
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override { return static_cast<TBookmarkFlag>(buffer[IdOffset() + 4]); }
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override { buffer[IdOffset() + 4] = flag; }

    // The cursor moves before it reads, and position_ may rest on -1 or on the record count,
    // before the first and after the last record. From -1 with a filter that rejects the first
    // record, gmNext tries index 0, then delivers index 1.
    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override
    {
        const int count = static_cast<int>(records_.size());
        for (;;) {
            if (mode == gmNext) {
                // The guard keeps position_ from running past the count on repeated calls at the
                // end, so one gmPrior from there reaches the last record.
                if (position_ < count) ++position_;
                if (position_ >= count) return grEOF;
            } else if (mode == gmPrior) {
                if (position_ >= 0) --position_;
                if (position_ < 0) return grBOF;
            } else if (position_ < 0 || position_ >= count) {
                return grError;
            }
            Load(records_[static_cast<size_t>(position_)], buffer);
            if (Accepts(buffer)) break;
            // Next and prior go on to another record when the filter rejects one. The current
            // record has no substitute, and looping would test the same one for ever.
            if (mode == gmCurrent) return grError;
        }
        // Buffers are reused and Load resets only the stored fields, so the calculated area must
        // be emptied before it is filled for this record.
        ClearCalcFields(buffer);
        GetCalcFields(buffer);
        return grOK;
    }

    // Covers the stored fields only, without the calculated area, id and flag behind them.
    uint16_t GetRecordSize() override { return static_cast<uint16_t>(recordSize_); }

    void InternalAddRecord(TRecordBuffer buffer, bool append) override
    {
        Calls.push_back(append ? "InternalAddRecord append" : "InternalAddRecord insert");
        // An insert goes in front of the cursor's record. The cursor may stand at -1, before the
        // first record, which is raised to 0.
        StoreNew(buffer, append ? static_cast<int>(records_.size()) : std::max(position_, 0));
    }
    void InternalClose() override
    {
        Calls.push_back("InternalClose");
        // Fields are unbound before the default ones are destroyed. records_ is left alone, so the
        // data is there again at the next open.
        BindFields(false);
        if (DefaultFields()) DestroyFields();
        open_ = false;
    }
    void InternalDelete() override
    {
        Calls.push_back("InternalDelete");
        // position_ keeps its value and so now names the record that followed: deleting index 1 of
        // three leaves the cursor on the former third.
        records_.erase(records_.begin() + position_);
    }
    // Rests before the first record, so that the next gmNext delivers index 0; InternalLast
    // mirrors this for gmPrior.
    void InternalFirst() override { position_ = -1; }
    void InternalLast() override { position_ = static_cast<int>(records_.size()); }
    void InternalGotoBookmark(const void* bookmark) override
    {
        int32_t id;
        std::memcpy(&id, bookmark, 4);
        // If the id no longer exists, IndexOfId answers the present position and the cursor stays
        // where it is.
        position_ = IndexOfId(id);
    }
    void InternalInitFieldDefs() override
    {
        FieldDefs().Clear();
        for (const ColumnSpec& c : columns_) FieldDefs().Add(c.name, c.type, c.size);
    }
    // Zeroing the present bytes makes each stored field NULL. The calculated area and the bookmark
    // are not touched.
    void InternalInitRecord(TRecordBuffer buffer) override { std::memset(buffer, 0, static_cast<size_t>(recordSize_)); }
    void InternalOpen() override
    {
        Calls.push_back("InternalOpen");
        if (FailOpen) DatabaseError("cannot open", this);
        open_ = true;
        // Appended behind the records kept from earlier opens, then cleared so that reopening does
        // not add them twice.
        for (Record& r : pending_) records_.push_back(r);
        pending_.clear();
        BookmarkSize = 4;
        FieldDefs().Updated = false;
        UpdateFieldDefs();
        if (DefaultFields()) CreateFields();
        BindFields(true);
        // Runs after the fields are created and bound, because DataSizeOf asks them for their
        // sizes. Two columns with 4 data bytes each get offsets 0 and 5, and recordSize_ becomes
        // 10.
        offsets_.clear();
        recordSize_ = 0;
        for (int i = 0; i < FieldDefs().Count(); ++i) {
            offsets_.push_back(recordSize_);
            recordSize_ += 1 + DataSizeOf(i);
        }
    }
    void InternalPost() override
    {
        Calls.push_back("InternalPost");
        if (!PostFailure.empty()) {
            // The text is taken out and cleared before raising, so a second post of the same
            // record goes through.
            std::string message = std::move(PostFailure);
            PostFailure.clear();
            DatabaseError(message, this);
        }
        TRecordBuffer buffer = ActiveBuffer();
        if (State() == dsInsert) {
            // A buffer flagged bfEOF is appended; any other new record goes in at the cursor.
            int at = GetBookmarkFlag(buffer) == bfEOF ? static_cast<int>(records_.size()) : std::max(position_, 0);
            StoreNew(buffer, at);
        } else {
            // The edited record is looked up by the id in its buffer rather than by position_, and
            // keeps its id and place.
            int32_t id;
            std::memcpy(&id, buffer + IdOffset(), 4);
            Record& record = records_[static_cast<size_t>(IndexOfId(id))];
            Save(buffer, record);
        }
    }
    void InternalSetToRecord(TRecordBuffer buffer) override { InternalGotoBookmark(buffer + IdOffset()); }
    bool IsCursorOpen() override { return open_; }
    void InternalEdit() override { Calls.push_back("InternalEdit"); }
    void InternalCancel() override { Calls.push_back("InternalCancel"); }
    void InternalInsert() override { Calls.push_back("InternalInsert"); }
    int GetRecordCount() override
    {
        if (!Active()) return 0;
        // Counts only what the filter accepts, while record numbers count all: if just the fifth
        // of five passes, the count is 1 and its number is 5.
        return static_cast<int>(std::count_if(records_.begin(), records_.end(), [&](const Record& r) { return Accepts(r); }));
    }
    int GetRecNo() override
    {
        if (State() == dsInsert || IsEmpty()) return -1;
        int32_t id;
        std::memcpy(&id, ActiveBuffer() + IdOffset(), 4);
        return IndexOfId(id) + 1;
    }
    bool GetCanModify() override { return !ReadOnlyData; }
    bool FindRecord(bool restart, bool goForward) override
    {
        // Only logs the request. No search is made, and the answer is always that nothing was
        // found.
        Calls.push_back(std::string("FindRecord ") + (restart ? "restart " : "") + (goForward ? "forward" : "backward"));
        return false;
    }
    void ClearCalcFields(TRecordBuffer buffer) override
    {
        std::memset(buffer + recordSize_, 0, static_cast<size_t>(CalcFieldsSize()));
    }

public:
    bool GetFieldData(TField* field, void* buffer) override
    {
        // Which buffer is read depends on the dataset's state, so the same field gives the active,
        // calculated or filtered record's value.
        TRecordBuffer record = CurrentBuffer();
        if (!record) return false;
        const uint8_t* slot;
        int32_t size = field->DataSize();
        if (field->FieldKind() == fkCalculated)
            slot = record + recordSize_ + field->Offset();
        else
            slot = record + offsets_[static_cast<size_t>(field->FieldNo() - 1)];
        if (!slot[0]) return false;
        // For a BLOB this only tells that it is not NULL; the slot holds an index into blobs_, and
        // the bytes come through CreateBlobStream.
        if (field->IsBlob()) return true;
        // A null buffer asks only whether the field has a value.
        if (buffer) std::memcpy(buffer, slot + 1, static_cast<size_t>(size));
        return true;
    }

    void SetFieldData(TField* field, const void* buffer) override
    {
        const TDataSetState state = State();
        // The filter state is allowed because Load writes stored values through the fields.
        if (state != dsEdit && state != dsInsert && state != dsCalcFields && state != dsFilter)
            DatabaseError(SNotEditing, this);
        TRecordBuffer record = CurrentBuffer();
        uint8_t* slot;
        if (field->FieldKind() == fkCalculated) {
            slot = record + recordSize_ + field->Offset();
        } else {
            // Values that Load copies from the store are not user input, so they skip validation,
            // and further down the change event too.
            if (state != dsFilter) field->Validate(buffer);
            slot = record + offsets_[static_cast<size_t>(field->FieldNo() - 1)];
        }
        // A null pointer stores NULL: the present byte becomes 0 and the data bytes are zeroed.
        slot[0] = buffer != nullptr;
        const int32_t size = field->IsBlob() ? 4 : field->DataSize();
        if (buffer)
            std::memcpy(slot + 1, buffer, static_cast<size_t>(size));
        else
            std::memset(slot + 1, 0, static_cast<size_t>(size));
        if (state != dsCalcFields && state != dsFilter) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
    }

    std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override
    {
        TRecordBuffer record = CurrentBuffer();
        if (!record) return std::make_unique<StringStream>("");
        uint8_t* slot = record + offsets_[static_cast<size_t>(field->FieldNo() - 1)];
        std::string current;
        if (slot[0]) {
            int32_t index;
            std::memcpy(&index, slot + 1, 4);
            current = blobs_[static_cast<size_t>(index)];
        }
        // A reader gets a copy and no callback, so nothing it does reaches the field.
        if (mode == bmRead) return std::make_unique<StringStream>(current);
        if (State() != dsEdit && State() != dsInsert) DatabaseError(SNotEditing, this);
        auto* blobField = static_cast<TBlobField*>(field);
        // bmWrite starts empty, while the remaining mode starts from the current bytes. The field
        // takes the result only when the stream is destroyed, so the stream must go before the
        // record is posted.
        return std::make_unique<StringStream>(mode == bmWrite ? std::string() : current, [this, blobField](std::string& bytes) {
            // Stored as a new entry instead of overwriting the old one, so other buffers that hold
            // the old index still read the old bytes.
            blobs_.push_back(bytes);
            int32_t index = static_cast<int32_t>(blobs_.size() - 1);
            SetFieldData(blobField, &index);
            blobField->Modified = true;
        });
    }

    // The filter state's record.
    TRecordBuffer FilterBuffer = nullptr;

private:
    struct Record {
        int32_t id;
        std::vector<std::string> text;  // each field's value as its AsString takes it
        std::vector<bool> present;
    };

    int32_t DataSizeOf(int column) const
    {
        TField* field = FieldByNumber(column + 1);
        if (field) return field->IsBlob() ? 4 : field->DataSize();
        return 0;
    }
    int32_t IdOffset() const { return recordSize_ + CalcFieldsSize(); }
    // Four bytes of id and one of flag close the buffer. With recordSize_ 10 and a calculated area
    // of 6, the id is at 16, the flag at 20 and the size is 21.
    int32_t BufferSize() const { return IdOffset() + 5; }
    size_t ColumnOf(const std::string& name) const
    {
        for (size_t i = 0; i < columns_.size(); ++i)
            if (SameFieldName(columns_[i].name, name)) return i;
        DatabaseErrorFmt(SFieldNotFound, {name}, this);
    }
    int IndexOfId(int32_t id) const
    {
        for (size_t i = 0; i < records_.size(); ++i)
            if (records_[i].id == id) return static_cast<int>(i);
        // An unknown id falls back to the cursor's position, not to an error value.
        return position_;
    }

    TRecordBuffer CurrentBuffer() const
    {
        switch (State()) {
        case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
        case dsEdit:
        case dsInsert: return ActiveBuffer();
        case dsCalcFields: return CalcBuffer();
        case dsFilter: return FilterBuffer;
        default: return nullptr;
        }
    }

    // The record's values go into the buffer through the fields, in the filter state.
    void Load(const Record& record, TRecordBuffer buffer)
    {
        std::memset(buffer, 0, static_cast<size_t>(recordSize_));
        // In this state CurrentBuffer answers FilterBuffer, so the fields' setters write into the
        // given buffer instead of the active record.
        const TDataSetState saved = SetTempState(dsFilter);
        FilterBuffer = buffer;
        try {
            for (size_t i = 0; i < columns_.size(); ++i) {
                TField* field = FieldByNumber(static_cast<int32_t>(i) + 1);
                // Skipped values stay zeroed from above, which reads as NULL.
                if (!field || !record.present[i]) continue;
                if (field->IsBlob()) {
                    blobs_.push_back(record.text[i]);
                    int32_t index = static_cast<int32_t>(blobs_.size() - 1);
                    SetFieldData(field, &index);
                } else {
                    field->SetAsString(record.text[i]);
                }
            }
        } catch (...) {
            // Without this, a text that its field refuses would leave the dataset stuck in the
            // filter state.
            RestoreState(saved);
            throw;
        }
        RestoreState(saved);
        std::memcpy(buffer + IdOffset(), &record.id, 4);
        buffer[IdOffset() + 4] = bfCurrent;
    }

    void Save(TRecordBuffer buffer, Record& record)
    {
        // The reverse of Load: the fields read from the given buffer, and their texts replace the
        // record's.
        const TDataSetState saved = SetTempState(dsFilter);
        FilterBuffer = buffer;
        for (size_t i = 0; i < columns_.size(); ++i) {
            TField* field = FieldByNumber(static_cast<int32_t>(i) + 1);
            record.present[i] = field && !field->IsNull();
            record.text[i] = field ? field->AsString() : "";
        }
        RestoreState(saved);
    }

    void StoreNew(TRecordBuffer buffer, int at)
    {
        Record record{nextId_++, std::vector<std::string>(columns_.size()), std::vector<bool>(columns_.size())};
        Save(buffer, record);
        records_.insert(records_.begin() + at, record);
        position_ = at;
        // The buffer gets the new id and a current flag, so its bookmark leads to the stored
        // record from here on.
        std::memcpy(buffer + IdOffset(), &record.id, 4);
        buffer[IdOffset() + 4] = bfCurrent;
    }

    bool Accepts(TRecordBuffer buffer)
    {
        if (!Filtered() || !OnFilterRecord()) return true;
        const TDataSetState saved = SetTempState(dsFilter);
        FilterBuffer = buffer;
        // A handler that leaves accept alone lets the record through.
        bool accept = true;
        try {
            OnFilterRecord()(*this, accept);
        } catch (...) {
            RestoreState(saved);
            throw;
        }
        RestoreState(saved);
        return accept;
    }
    bool Accepts(const Record& record)
    {
        if (!Filtered() || !OnFilterRecord()) return true;
        // Needs the full buffer size, since Load also writes the id and flag behind the fields.
        // The calculated area stays zero, so calculated fields read as NULL to the handler here.
        std::vector<uint8_t> scratch(static_cast<size_t>(BufferSize()));
        Load(record, scratch.data());
        return Accepts(scratch.data());
    }

    std::vector<ColumnSpec> columns_;
    std::vector<Record> records_;
    std::vector<Record> pending_;
    // Only ever appended to, so an index held in any buffer stays valid.
    std::vector<std::string> blobs_;
    // Start of each column's present byte within the buffer, by column index from 0, whereas field
    // numbers start at 1.
    std::vector<int32_t> offsets_;
    int32_t recordSize_ = 0;
    int32_t nextId_ = 1;
    int position_ = -1;
    bool open_ = false;
};

} // namespace tw::test_support
