// Data sources and links: what reaches a link, the buffer window a link asks for, and masters.
#include "platform/DataLinks.h"

#include "platform/DatabaseErrors.h"
#include "tests/support/ListDataSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tw;
using tw::test_support::ListDataSet;

namespace {

// Ids run from 1 to n in order, so an id read back also tells the record's position.
std::unique_ptr<ListDataSet> Filled(int n)
{
    auto ds = std::make_unique<ListDataSet>(std::vector<test_support::ColumnSpec>{{"id", ftInteger}, {"name", ftString, 10}});
    for (int i = 1; i <= n; ++i) ds->Add({std::to_string(i), "r" + std::to_string(i)});
    return ds;
}

// Writes each notice down as a word, so a test can compare both the kind and the order of what
// reached the link.
class RecordingLink : public TDataLink {
public:
    std::vector<std::string> heard;
    // Hands over the notices and empties the list, so the next check sees only what came after
    // this one.
    std::vector<std::string> Take() { return std::exchange(heard, {}); }

protected:
    // Asks the link for its state inside the notice, so the entry also proves that the state had
    // changed before the link was told.
    void ActiveChanged() override { heard.push_back(Active() ? "active" : "inactive"); }
    void EditingChanged() override { heard.push_back(Editing() ? "editing" : "browsing"); }
    void DataSetChanged() override { heard.push_back("changed"); }
    void DataSetScrolled(int distance) override { heard.push_back("scrolled " + std::to_string(distance)); }
    // A null field means the whole record may have changed, logged as "*".
    void RecordChanged(TField* field) override { heard.push_back("record " + (field ? field->FieldName() : std::string("*"))); }
    void UpdateData() override { heard.push_back("update"); }
};

using Heard = std::vector<std::string>;

} // namespace

TEST(DataLink, HearsTheDatasetsStateRecordsAndUpdates)
{
    auto ds = Filled(2);
    TDataSource source;
    source.SetDataSet(ds.get());
    RecordingLink link;
    link.SetDataSource(&source);
    ds->Open();
    EXPECT_EQ(link.Take(), (Heard{"active"}));
    ds->Next();  // one buffer: the record in it moves out by one place
    EXPECT_EQ(link.Take(), (Heard{"scrolled 1"}));
    ds->Edit();
    EXPECT_EQ(link.Take(), (Heard{"editing", "record *"}));
    ds->FieldByName("name")->SetAsString("x");
    EXPECT_EQ(link.Take(), (Heard{"record name"}));
    ds->Post();
    // The update comes while the edit is still on, so a control can hand in pending input before
    // the record is posted. The state change and the refresh follow.
    EXPECT_EQ(link.Take(), (Heard{"update", "browsing", "changed"}));
    ds->Close();
    EXPECT_EQ(link.Take(), (Heard{"inactive"}));
}

TEST(DataLink, DisabledControlsHearOneChangeWhenEnabledAgain)
{
    auto ds = Filled(5);
    TDataSource source;
    source.SetDataSet(ds.get());
    RecordingLink link;
    link.SetDataSource(&source);
    ds->Open();
    link.Take();
    ds->DisableControls();
    ds->Next();
    ds->Next();
    ds->Last();
    EXPECT_TRUE(link.heard.empty());
    ds->EnableControls();
    // Three moves are folded into one general change, with no scroll distances.
    EXPECT_EQ(link.Take(), (Heard{"changed"}));
    source.SetEnabled(false);  // a disabled source takes its links out
    EXPECT_EQ(link.Take(), (Heard{"inactive"}));
}

TEST(DataLink, ALinkWithMoreRowsWidensTheBufferWindow)
{
    auto ds = Filled(10);
    TDataSource source;
    source.SetDataSet(ds.get());
    RecordingLink grid;
    // Set before the source and the open, so the dataset opens with a window of four records
    // instead of one.
    grid.SetBufferCount(4);
    grid.SetDataSource(&source);
    ds->Open();
    EXPECT_EQ(ds->BufferCount(), 4);
    EXPECT_EQ(ds->BufferedCount(), 4);
    EXPECT_EQ(grid.RecordCount(), 4);
    // Every row of the window can be read without moving the cursor.
    std::vector<int> rows;
    // Reading another row shifts the active record of the window, so the old row is kept and set
    // back afterwards. Otherwise the fields would go on showing the last row read.
    const int active = grid.ActiveRecord();
    for (int row = 0; row < grid.RecordCount(); ++row) {
        grid.SetActiveRecord(row);
        rows.push_back(ds->FieldByName("id")->AsInteger());
    }
    grid.SetActiveRecord(active);
    EXPECT_EQ(rows, (std::vector<int>{1, 2, 3, 4}));
    grid.Take();
    // From record 1 the move ends on record 6. The window held 1 to 4 and now holds 3 to 6, so it
    // slid by 2 and the active row is the last, 3.
    ds->MoveBy(5);  // past the window: it slides by two records
    EXPECT_EQ(grid.Take(), (Heard{"scrolled 2"}));
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 6);
    EXPECT_EQ(grid.ActiveRecord(), 3);
    ds->MoveBy(-5);
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 1);
    EXPECT_EQ(grid.ActiveRecord(), 0);
    // Inserting in a full window, posting and cancelling keep the rows in view order.
    ds->MoveBy(2);
    // The cursor is on record 3, so 100 goes between 2 and 3.
    ds->Insert();
    ds->FieldByName("id")->SetAsInteger(100);
    ds->Post();
    ds->First();
    std::vector<int> all;
    for (; !ds->Eof(); ds->Next()) all.push_back(ds->FieldByName("id")->AsInteger());
    EXPECT_EQ(all, (std::vector<int>{1, 2, 100, 3, 4, 5, 6, 7, 8, 9, 10}));
    grid.SetDataSource(nullptr);  // the window shrinks back
    EXPECT_EQ(ds->BufferCount(), 1);
    // The walk ended on the last record; shrinking to one buffer must keep that record, not the
    // first of the window.
    EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 10);
}

TEST(DataSource, ADatasetThatFollowsTheSourceCannotBeItsDataset)
{
    auto master = Filled(1);
    auto detail = Filled(1);
    TDataSource masterSource;
    masterSource.SetDataSet(master.get());
    struct Detail : ListDataSet {
        using ListDataSet::ListDataSet;
        // Filled in after construction, since the inherited constructors take no source.
        TDataSource* master = nullptr;
        TDataSource* GetDataSource() const override { return master; }
    } follower({{"id", ftInteger}});
    follower.master = &masterSource;
    // A source showing the follower cannot become the follower's master.
    TDataSource followerSource;
    followerSource.SetDataSet(&follower);
    // The question is answered from the source's side: followerSource shows the follower, while
    // masterSource shows the master dataset, even though the follower takes it as its own master.
    EXPECT_TRUE(follower.IsLinkedTo(&followerSource));
    EXPECT_FALSE(follower.IsLinkedTo(&masterSource));
    try {
        // The follower's GetDataSource leads back to masterSource, so this assignment would close
        // a loop. It is refused before anything changes, and the source keeps its old dataset.
        masterSource.SetDataSet(&follower);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Circular datalinks are not allowed");
    }
    EXPECT_EQ(masterSource.DataSet(), master.get());
}

TEST(DataSource, ADatasetGoingAwayLeavesItsSourcesEmpty)
{
    TDataSource source;
    RecordingLink link;
    link.SetDataSource(&source);
    {
        // The dataset is destroyed while still open at the end of this block, with source and link
        // outliving it.
        auto ds = Filled(1);
        source.SetDataSet(ds.get());
        ds->Open();
        link.Take();
    }
    EXPECT_EQ(source.DataSet(), nullptr);
    EXPECT_FALSE(link.Active());
    EXPECT_EQ(link.Take(), (Heard{"inactive"}));
}

TEST(MasterDataLink, FollowsTheLinkedFieldsOfTheMasterOnly)
{
    auto master = Filled(3);
    auto detail = Filled(1);
    TDataSource source;
    source.SetDataSet(master.get());
    TMasterDataLink link(detail.get());
    std::vector<std::string> heard;
    // Notes the master's id at the moment of the call, which shows that the new values can already
    // be read inside the event.
    link.OnMasterChange = [&] { heard.push_back("change " + link.DataSet()->FieldByName("id")->AsString()); };
    link.OnMasterDisable = [&] { heard.push_back("disable"); };
    link.SetFieldNames("id");
    link.SetDataSource(&source);
    detail->Open();
    master->Open();
    master->Next();
    master->Edit();
    master->FieldByName("name")->SetAsString("x");  // not a linked field
    master->FieldByName("id")->SetAsInteger(20);
    master->Cancel();
    master->Close();
    // In order: open, Next, Edit (a notice for the whole record), the new id, Cancel bringing back
    // 2, and Close. The change of name adds nothing.
    EXPECT_EQ(heard, (std::vector<std::string>{"change 1", "change 2", "change 2", "change 20", "change 2", "disable"}));
    EXPECT_TRUE(link.Fields().empty());
    try {
        // The master is closed here, so the name need not fail at once; the try holds both calls
        // and takes the error from either.
        link.SetFieldNames("missing");  // with an open master the names are checked at once
        master->Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'missing' not found");
    }
}
