/*
 * Gathers the statistics as pairs of caption and value and shows them in a two-column list.
 * StatRows takes the run's counters from the state and the rest from the database, and FormShow
 * rebuilds the list from it at each showing, so the figures are a snapshot that does not change
 * while the window stays open.
 */
#include "ui/status/ustat.h"

#include "ui_ustat.h"

#include "engine/datasets/VellumMain.h"
#include "reader/rssglobal.h"
#include "reader/udm.h"

#include <QApplication>

#include <exception>

namespace tidewell {

namespace {

int64_t DeletedItemCount()
{
    // A failed query counts as 0, so that this one figure does not keep the other rows from being
    // shown.
    try {
        vellum::TVellumQuery query;
        query.SQL().SetText("SELECT COUNT(*) AS n FROM fdeleted");
        query.Open();
        return query.FieldByName("n")->AsInteger();
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

std::vector<std::pair<std::string, std::string>> StatRows(const ReaderState& state, Tdm& dm)
{
    const LocalizedTexts& t = state.Texts;
    // The window shows the rows in this order. A start stamp that cannot be formatted is shown as
    // stored. Deleted items are counted in their own table, fdeleted, while the total and unread
    // counts come from fdata.
    return {
        {t.Text("runat"), FormatStampWeekday(state, state.StartStamp).value_or(state.StartStamp)},
        {t.Text("testedfeeds"), std::to_string(state.FeedsTested)},
        {t.Text("gotmsgs"), std::to_string(state.ItemsGot)},
        {t.Text("gotlastmsgs"), std::to_string(state.ItemsGotLastRound)},
        {t.Text("totalmsgs"), std::to_string(dm.CountRows(CountTable::fdata, CountCondition::NotDeleted))},
        {t.Text("unreaded"), std::to_string(dm.CountRows(CountTable::fdata, CountCondition::Unread))},
        {t.Text("deletedmsgs"), std::to_string(DeletedItemCount())},
        {t.Text("totalfeeds"), std::to_string(dm.CountRows(CountTable::feeds, CountCondition::None))},
        {t.Text("totalfolders"), std::to_string(dm.CountRows(CountTable::cats, CountCondition::None))},
    };
}

Tfstat::Tfstat(ReaderState& state, Tdm& dm, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::Tfstat>()), state_(state), dm_(dm)
{
    ui_->setupUi(this);
    connect(ui_->buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui_->buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

Tfstat::~Tfstat() = default;

QTreeWidget* Tfstat::list() const
{
    return ui_->list;
}

void Tfstat::showEvent(QShowEvent* event)
{
    // The list is filled before the base class handles the event, so the window first appears with
    // its rows.
    FormShow();
    QDialog::showEvent(event);
}

void Tfstat::FormShow()
{
    // The counts are queried on this thread, and the window does not respond until they are done.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ui_->list->clear();
    for (const auto& [caption, value] : StatRows(state_, dm_))
        ui_->list->addTopLevelItem(new QTreeWidgetItem({QString::fromStdString(caption), QString::fromStdString(value)}));
    ui_->list->resizeColumnToContents(0);
    QApplication::restoreOverrideCursor();
}

} // namespace tidewell
