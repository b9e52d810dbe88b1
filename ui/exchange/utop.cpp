/*
 * Drives a four-page dialog: a notebook moves between pages, and the dialog closes with a reason
 * kept in ResultAction. Showing it runs FormActivate, which uses the ResultAction of the previous
 * closing to pick the page to resume on and then resets it, so the caller has to read that field
 * before showing the dialog again. SetPage changes the visible page, the button states and
 * CurrentPage together, while the click handlers choose the next page from CurrentPage and the
 * mode buttons. An import, a catalogue request and a plain finish all close through accept, so
 * ResultAction is what tells them apart.
 */
#include "ui/exchange/utop.h"

#include "ui_utop.h"

#include "reader/rssglobal.h"
#include "ui/ClickFilter.h"
#include "ui/QtText.h"

#include <QDir>
#include <QTimer>

#include <string>
#include <utility>

namespace tidewell {

Tftop::Tftop(ReaderState& state, IUi& ui, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::Tftop>()), state_(state), iui_(ui)
{
    ui_->setupUi(this);
    connect(ui_->tlnext, &QPushButton::clicked, this, &Tftop::tlnextClick);
    connect(ui_->tlprev, &QPushButton::clicked, this, &Tftop::tlprevClick);
    connect(ui_->tlimp, &QPushButton::clicked, this, &Tftop::tlimpClick);
    connect(ui_->tlkonec, &QPushButton::clicked, this, &QDialog::reject);
    // A double click arrives whatever state the button is in, so the handler asks for it itself;
    // otherwise a row could start an import while the button is disabled.
    connect(ui_->list, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (ui_->tlimp->isEnabled()) tlimpClick();
    });
    for (QLabel* label : {ui_->Label3, ui_->Label8}) WatchClicks(label, [this] { Label3Click(); });
}

Tftop::~Tftop() = default;

QTreeWidget* Tftop::list() const { return ui_->list; }
QCheckBox* Tftop::onstart() const { return ui_->onstart; }

QPushButton* Tftop::button(const char* name) const
{
    return findChild<QPushButton*>(QLatin1String(name));
}

QRadioButton* Tftop::mode(int index) const
{
    return findChild<QRadioButton*>(QStringLiteral("mode%1").arg(index));
}

QCheckBox* Tftop::deffeed(int index) const
{
    return findChild<QCheckBox*>(QStringLiteral("deffeed%1").arg(index));
}

QString Tftop::SelectedGroupFile() const
{
    const QTreeWidgetItem* row = ui_->list->currentItem();
    // Qt keeps the current row apart from the selected one: a row can stay current after it was
    // deselected, and then no group counts as chosen.
    return row && row->isSelected() ? row->data(0, Qt::UserRole).toString() : QString();
}

void Tftop::Label3Click()
{
    if (OpenWeb) OpenWeb();
}

bool Tftop::OffersFeed(int index) const
{
    // Feeds count from 1 and the array from 0. The range test comes first, so index 0 never
    // reaches the subtraction, where the cast would turn -1 into a huge position.
    return index >= 1 && index <= 3 && !state_.Services.DefaultFeeds[static_cast<size_t>(index - 1)].empty();
}

void Tftop::OfferServices()
{
    // Only what this build has an address for is offered.
    const bool catalogue = !state_.Services.Catalogue.empty();
    const bool home = !state_.Services.Home.empty();
    ui_->mode0->setVisible(catalogue);
    // A hidden radio button stays checked, and tlnextClick would still follow it to the catalogue.
    if (!catalogue && ui_->mode0->isChecked()) ui_->mode1->setChecked(true);
    ui_->Label3->setVisible(home);
    ui_->Label8->setVisible(home && catalogue);
    bool anyFeed = false;
    for (int index = 1; index <= 3; ++index) {
        deffeed(index)->setVisible(OffersFeed(index));
        anyFeed = anyFeed || OffersFeed(index);
    }
    ui_->Label7->setVisible(anyFeed);
}

void Tftop::FillGroups()
{
    // The groups are the *.opml files of sets/ (any case), by file name; one is shown under the
    // text whose key is its name before the first ".", in lower case, and left out without one.
    const QDir sets(Qs(state_.AppDir) + QStringLiteral("sets"));
    for (const QFileInfo& file : sets.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        if (file.suffix().compare(QLatin1String("opml"), Qt::CaseInsensitive) != 0) continue;
        const QString name = file.fileName();
        // The key ends at the first dot while suffix() starts at the last: "News.en.opml" passes
        // the suffix test and looks up "news".
        const std::string text = state_.Texts.Text(name.section('.', 0, 0).toLower().toStdString());
        if (text.empty()) continue;
        auto* row = new QTreeWidgetItem(ui_->list, {Qs(text)});
        row->setData(0, Qt::UserRole, name);
    }
}

void Tftop::SetPage(int page)
{
    ui_->tlkonec->setEnabled(true);
    // Page 4 changes this caption and the state of tlkonec, so both are put back before the switch
    // for a return from there.
    ui_->tlnext->setText(Qs(state_.Texts.Text("next") + " >"));
    switch (page) {
    case 1:
        ui_->tlnext->setEnabled(true);
        ui_->tlprev->setEnabled(false);
        break;
    case 2:
    case 3:
        ui_->tlnext->setEnabled(true);
        ui_->tlprev->setEnabled(true);
        // The list is filled on the first arrival with no rows; later visits keep the rows and the
        // user's selection.
        if (page == 3 && ui_->list->topLevelItemCount() == 0) {
            FillGroups();
            if (ui_->list->topLevelItemCount() == 0) {
                ui_->tlimp->setEnabled(false);
            } else {
                ui_->list->setFocus();
                ui_->list->setCurrentItem(ui_->list->topLevelItem(0));
                ui_->tlimp->setEnabled(true);
            }
        }
        break;
    case 4:
        ui_->tlnext->setText(Qs(state_.Texts.Text("start")));
        ui_->tlnext->setEnabled(true);
        ui_->tlprev->setEnabled(true);
        ui_->tlkonec->setEnabled(false);
        break;
    default: return;
    }
    ui_->notebook->setCurrentIndex(page - 1);
    CurrentPage = static_cast<uint8_t>(page);
}

void Tftop::tlnextClick()
{
    switch (CurrentPage) {
    case 1: SetPage(2); break;
    case 2:
        if (ui_->mode0->isChecked()) {
            ResultAction = OpenCatalogue;
            accept();
        } else if (ui_->mode1->isChecked()) {
            SetPage(3);
        } else {
            SetPage(4);
        }
        break;
    case 3: SetPage(4); break;
    default: accept(); break;
    }
}

void Tftop::tlprevClick()
{
    // Page 4 goes back to page 2, even when it was reached through page 3, so the choice of mode
    // can be made again.
    if (CurrentPage == 2)
        SetPage(1);
    else if (CurrentPage > 2)
        SetPage(2);
}

void Tftop::tlimpClick()
{
    ResultAction = ImportGroup;
    accept();
}

void Tftop::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void Tftop::FormActivate()
{
    OfferServices();
    // Both values are taken before they are reset: a later reject then reports Finished, and an
    // import's count is announced once.
    const uint8_t action = ResultAction;
    const std::optional<int32_t> added = std::exchange(GroupAdded, std::nullopt);
    ResultAction = Finished;
    if (action == ImportGroup) {
        SetPage(3);
        // The box comes once the wizard stands on the screen.
        if (added)
            QTimer::singleShot(0, this, [this, added = *added] {
                const LocalizedTexts& texts = state_.Texts;
                const std::string done =
                    added > 0 ? texts.Text("impsadded") + ": " + std::to_string(added) : texts.Text("impsnone");
                ShowMessageDialog(state_, iui_, done + "\r\r" + texts.Text("impsnext"), MsgDlgType::Information,
                                  {MsgDlgBtn::OK});
            });
    } else if (action == OpenCatalogue) {
        SetPage(4);
    } else {
        // Without the catalogue the interest groups are the way to feeds.
        SetPage(state_.Services.Catalogue.empty() ? 3 : 1);
    }
    ui_->tlnext->setFocus();
}

} // namespace tidewell
