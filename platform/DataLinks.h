// Data sources and data links: how a dataset's data events reach the objects that follow it.
// A data source names one dataset; data links attach to a data source and hear the dataset's
// state changes, scrolls, record and field changes. A master data link makes a detail dataset
// follow the current record of its master.
#pragma once

#include "platform/Components.h"
#include "platform/DataSet.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tw {

class TDataLink;

class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* owner = nullptr);
    // Detaches its links and leaves its dataset.
    ~TDataSource() override;

    TDataSet* DataSet() const { return dataSet_; }
    // A dataset that follows this source (directly or through others) raises "Circular
    // datalinks are not allowed".
    void SetDataSet(TDataSet* dataSet);
    // A disabled source passes no events and its links count as inactive.
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    // The dataset's state as the source last heard it.
    TDataSetState State() const { return state_; }
    // Puts the dataset in edit state when AutoEdit allows and it is browsing.
    void Edit();
    bool AutoEdit = true;

    std::function<void(TDataSource&)> OnStateChange;
    // The field that changed, or null for the whole record.
    std::function<void(TDataSource&, TField*)> OnDataChange;
    std::function<void(TDataSource&)> OnUpdateData;

    int LinkCount() const { return static_cast<int>(links_.size()); }
    TDataLink* Links(int index) const { return links_.at(static_cast<size_t>(index)); }

private:
    friend class TDataSet;
    friend class TDataLink;
    void DataEvent(TDataEvent event, intptr_t info);
    void NotifyLinks(TDataEvent event, intptr_t info);
    void SetState(TDataSetState value);
    void UpdateState();
    // Whether the dataset follows this source, directly or through other sources.
    bool IsLinkedTo(const TDataSet* dataSet) const;
    void AddLink(TDataLink* link);
    void RemoveLink(TDataLink* link);

    TDataSet* dataSet_ = nullptr;
    std::vector<TDataLink*> links_;  // not owned
    TDataSetState state_ = dsInactive;
    bool enabled_ = true;
};

class TDataLink {
public:
    TDataLink() = default;
    // Leaves its data source.
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* dataSource);
    TDataSet* DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }
    // Active while the source is enabled and its dataset open.
    bool Active() const { return active_; }
    // Active and the dataset editing a record or key (and the link not read-only).
    bool Editing() const { return editing_; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    // How many records the link shows at once; the dataset buffers as many as its largest
    // link asks for.
    int BufferCount() const { return bufferCount_; }
    void SetBufferCount(int value);
    // The link's current row within its rows; setting it makes that buffered record the
    // dataset's active one without moving the cursor (to read another row's fields).
    int ActiveRecord() const;
    void SetActiveRecord(int value);
    // Rows available to the link (at most BufferCount).
    int RecordCount() const;
    // Asks the dataset to edit; true when the link is then editing.
    bool Edit();
    // Writes the link's pending value into the record (deUpdateRecord).
    void UpdateRecord();

protected:
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int distance) { (void)distance; DataSetChanged(); }
    virtual void EditingChanged() {}
    virtual void LayoutChanged() { DataSetChanged(); }
    // The field that changed, or null for the whole record.
    virtual void RecordChanged(TField* field) { (void)field; }
    virtual void UpdateData() {}

private:
    friend class TDataSource;
    void DataEvent(TDataEvent event, intptr_t info);
    void UpdateState();
    void SetActive(bool value);
    void SetEditing(bool value);
    // Keeps the dataset's active record inside the link's rows.
    void UpdateRange();

    TDataSource* dataSource_ = nullptr;
    int bufferCount_ = 1;
    int firstRecord_ = 0;
    bool active_ = false;
    bool editing_ = false;
    bool readOnly_ = false;
    bool updating_ = false;
};

// A link that belongs to a detail dataset: it can say which dataset follows the source.
class TDetailDataLink : public TDataLink {
public:
    virtual TDataSet* DetailDataSet() const { return nullptr; }
};

// Keeps a detail dataset on its master's current record: it knows the master fields the detail
// depends on and calls OnMasterChange when one of them (or the whole record) changes, and
// OnMasterDisable when the master goes away or no field is linked.
class TMasterDataLink : public TDetailDataLink {
public:
    explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}
    TDataSet* DetailDataSet() const override { return detail_; }
    // ";"-separated names of the master fields.
    const std::string& FieldNames() const { return fieldNames_; }
    void SetFieldNames(const std::string& value);
    const std::vector<TField*>& Fields() const { return fields_; }

    std::function<void()> OnMasterChange;
    std::function<void()> OnMasterDisable;

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void LayoutChanged() override { ActiveChanged(); }
    void RecordChanged(TField* field) override;

private:
    TDataSet* detail_;
    std::string fieldNames_;
    std::vector<TField*> fields_;
};

} // namespace tw
