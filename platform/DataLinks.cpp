/*
 * A dataset's events come down through these classes: the dataset calls its sources, a source
 * tells its links first and then its own callbacks, and a link turns the event into a virtual
 * hook. Sources and links cache what they last heard (state_, active_, editing_) and recompute it
 * on a deUpdateState event, calling hooks when the value differs. A link also maps the dataset's
 * buffer window to its own rows, which begin at firstRecord_. The master link uses the same hooks
 * to tell a detail dataset that its master fields changed.
 */
#include "platform/DataLinks.h"

#include "platform/DatabaseErrors.h"

#include <algorithm>

namespace tw {

namespace {

bool IsWriteState(TDataSetState state) { return state == dsEdit || state == dsInsert || state == dsSetKey; }

template <class T> bool Contains(const std::vector<T*>& list, const T* item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Walks a chain of masters from a data source: its dataset, that dataset's own data source, and
// so on; true as soon as stop holds for a source and its dataset. A chain of masters is short;
// the bound only keeps a broken one from looping.
template <class Stop> bool WalkMasters(const TDataSource* source, Stop stop)
{
    // The stop test also sees a source without a dataset, before the walk ends there.
    for (int steps = 0; source && steps < 1000; ++steps) {
        const TDataSet* dataSet = source->DataSet();
        if (stop(source, dataSet)) return true;
        if (!dataSet) break;
        source = dataSet->GetDataSource();
    }
    return false;
}

} // namespace

bool TDataSet::IsLinkedTo(const TDataSource* dataSource) const
{
    return WalkMasters(dataSource, [this](const TDataSource*, const TDataSet* dataSet) { return dataSet == this; });
}

// ---------------------------------------------------------------------------------------------
// TDataSource

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource()
{
    // Marking the source first makes SetState return before the callbacks, while links still hear
    // that they became inactive.
    Destroying();
    while (!links_.empty()) links_.back()->SetDataSource(nullptr);
    SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == dataSet_) return;
    // The check comes before any change, so a refused dataset leaves the present one attached. If
    // D takes its master through this source, D cannot become this source's dataset.
    if (dataSet && IsLinkedTo(dataSet)) DatabaseError(SCircularDataLink, this);
    if (dataSet_) dataSet_->RemoveDataSource(this);
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->AddDataSource(this);
    UpdateState();
}

bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const
{
    return dataSet &&
           WalkMasters(dataSet->GetDataSource(), [this](const TDataSource* source, const TDataSet*) { return source == this; });
}

void TDataSource::SetEnabled(bool value)
{
    enabled_ = value;
    UpdateState();
}

void TDataSource::Edit()
{
    if (AutoEdit && dataSet_ && dataSet_->State() == dsBrowse) dataSet_->Edit();
}

void TDataSource::UpdateState()
{
    // Disabling the source looks to its links just like a closed dataset.
    SetState(enabled_ && dataSet_ ? dataSet_->State() : dsInactive);
}

void TDataSource::SetState(TDataSetState value)
{
    if (state_ == value) return;
    const TDataSetState prior = state_;
    // The new state is stored before the links are told, because they read State() to work out
    // whether they are editing.
    state_ = value;
    NotifyLinks(deUpdateState, 0);
    if (IsDestroying()) return;
    if (OnStateChange) OnStateChange(*this);
    // Coming out of dsInactive, the whole record is new to listeners, hence the null field.
    if (prior == dsInactive && OnDataChange) OnDataChange(*this, nullptr);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info)
{
    // State events are handled ahead of the inactive test, since they are what brings the source
    // out of dsInactive.
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (state_ == dsInactive) return;
    NotifyLinks(event, info);
    switch (event) {
    case deFieldChange:
        if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(info));
        break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
        if (OnDataChange) OnDataChange(*this, nullptr);
        break;
    case deUpdateRecord:
        if (OnUpdateData) OnUpdateData(*this);
        break;
    default: break;
    }
}

void TDataSource::NotifyLinks(TDataEvent event, intptr_t info)
{
    // A link may leave while it hears the event.
    const std::vector<TDataLink*> links = links_;
    // A link added during the round is not in the copy and misses this event.
    for (TDataLink* link : links)
        if (Contains(links_, link)) link->DataEvent(event, info);
}

void TDataSource::AddLink(TDataLink* link)
{
    // The link must be listed before UpdateBufferCount runs, or its row count would be left out.
    // It turns active last, when the dataset has the buffers it needs.
    links_.push_back(link);
    link->dataSource_ = this;
    if (dataSet_) dataSet_->UpdateBufferCount();
    link->UpdateState();
}

void TDataSource::RemoveLink(TDataLink* link)
{
    // The link's cached flags stay as they were; SetDataSource refreshes them after this returns.
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
    link->dataSource_ = nullptr;
    if (dataSet_ && !dataSet_->IsDestroying()) dataSet_->UpdateBufferCount();
}

// ---------------------------------------------------------------------------------------------
// TDataLink

TDataLink::~TDataLink()
{
    if (dataSource_) dataSource_->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* dataSource)
{
    if (dataSource == dataSource_) return;
    if (dataSource_) {
        dataSource_->RemoveLink(this);
        // The link passes through inactive here, so a move between two open datasets reaches
        // ActiveChanged twice.
        UpdateState();
    }
    if (dataSource) dataSource->AddLink(this);
}

void TDataLink::SetReadOnly(bool value)
{
    readOnly_ = value;
    UpdateState();
}

void TDataLink::SetBufferCount(int value)
{
    if (value < 1) value = 1;
    if (value == bufferCount_) return;
    bufferCount_ = value;
    if (TDataSet* dataSet = DataSet()) {
        // The dataset resizes its window first, as UpdateRange reads the resulting buffer count.
        dataSet->UpdateBufferCount();
        if (active_) UpdateRange();
    }
}

int TDataLink::ActiveRecord() const
{
    const TDataSet* dataSet = DataSet();
    // With the dataset's active record at 7 and firstRecord_ at 5, the link's current row is 2.
    return dataSet && active_ ? dataSet->activeRecord_ - firstRecord_ : 0;
}

void TDataLink::SetActiveRecord(int value)
{
    TDataSet* dataSet = DataSet();
    if (!dataSet || !active_) return;
    const int index = value + firstRecord_;
    // The lower bound of 1 lets index 0 through even when nothing is buffered.
    if (index >= 0 && index < std::max(dataSet->bufferedCount_, 1)) dataSet->activeRecord_ = index;
}

int TDataLink::RecordCount() const
{
    const TDataSet* dataSet = DataSet();
    if (!dataSet || !active_) return 0;
    // A link of 5 rows starting at 4 over 7 buffered records has min(5, 3) = 3 rows.
    return std::max(0, std::min(bufferCount_, dataSet->bufferedCount_ - firstRecord_));
}

bool TDataLink::Edit()
{
    if (!readOnly_ && dataSource_) dataSource_->Edit();
    // editing_ changes through the state event that a successful edit sends back, so it already
    // holds the outcome.
    return editing_;
}

void TDataLink::UpdateRecord()
{
    // While UpdateData runs, field and record changes that come back to this link are not passed
    // to RecordChanged.
    updating_ = true;
    try {
        UpdateData();
    } catch (...) {
        updating_ = false;
        throw;
    }
    updating_ = false;
}

void TDataLink::UpdateState()
{
    const TDataSet* dataSet = DataSet();
    // Activity is settled before editing because the next line depends on active_, which is false
    // without a source.
    SetActive(dataSource_ && dataSource_->Enabled() && dataSet && dataSet->Active());
    SetEditing(active_ && !readOnly_ && IsWriteState(dataSource_->State()));
}

void TDataLink::SetActive(bool value)
{
    if (active_ == value) return;
    active_ = value;
    if (value)
        UpdateRange();
    else
        firstRecord_ = 0;
    ActiveChanged();
}

void TDataLink::SetEditing(bool value)
{
    if (editing_ == value) return;
    editing_ = value;
    EditingChanged();
}

void TDataLink::UpdateRange()
{
    const TDataSet* dataSet = DataSet();
    if (!dataSet) return;
    const int active = dataSet->activeRecord_;
    // With 3 rows, the active record at 5 and a window of 10, lowest is 3 and highest is 5, so a
    // firstRecord_ of 0 becomes 3 and the rows show records 3 to 5.
    const int lowest = std::max(0, active - bufferCount_ + 1);
    const int highest = std::min(active, std::max(0, dataSet->bufferCount_ - bufferCount_));
    // std::clamp needs ordered bounds, so the upper one is raised to lowest when it falls below.
    firstRecord_ = std::clamp(firstRecord_, lowest, std::max(lowest, highest));
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info)
{
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (!active_) return;
    switch (event) {
    case deFieldChange:
    case deRecordChange:
        if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
        break;
    case deDataSetChange:
        UpdateRange();
        DataSetChanged();
        break;
    // An info of 1 means the buffers moved one place toward the front, so a firstRecord_ of 4
    // becomes 3.
    case deDataSetScroll:
        // The link's rows follow the records they show.
        firstRecord_ -= static_cast<int>(info);
        UpdateRange();
        DataSetScrolled(static_cast<int>(info));
        break;
    case deLayoutChange:
        UpdateRange();
        LayoutChanged();
        break;
    case deUpdateRecord: UpdateRecord(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// TMasterDataLink

void TMasterDataLink::SetFieldNames(const std::string& value)
{
    if (value == fieldNames_) return;
    fieldNames_ = value;
    ActiveChanged();
}

void TMasterDataLink::ActiveChanged()
{
    fields_.clear();
    if (Active()) {
        try {
            // A name that cannot be resolved leaves the list empty rather than half filled.
            DataSet()->GetFieldList(fields_, fieldNames_);
        } catch (...) {
            fields_.clear();
            throw;
        }
    }
    // The fields are resolved even for a closed detail; just the callbacks are withheld.
    if (!detail_->Active() || detail_->IsDestroying()) return;
    if (Active() && !fields_.empty()) {
        if (OnMasterChange) OnMasterChange();
    } else if (OnMasterDisable) {
        OnMasterDisable();
    }
}

void TMasterDataLink::CheckBrowseMode()
{
    // Before the master leaves or posts its record, the detail posts or cancels its own pending
    // one.
    if (detail_->Active()) detail_->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field)
{
    if (DataSource()->State() == dsSetKey || !detail_->Active() || fields_.empty()) return;
    // A null field stands for the whole record and so passes this filter.
    if (field && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
    if (OnMasterChange) OnMasterChange();
}

} // namespace tw
