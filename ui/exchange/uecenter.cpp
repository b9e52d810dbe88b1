/*
 * Fills a memo with the subscribed feeds in one of four blogroll kinds and saves the memo's text
 * to a file. The row chosen in the list is the kind: expClick turns it into header, feed lines and
 * footer from the feeds table, and saveClick writes what the memo holds by then, with the user's
 * edits. SetButtons derives both buttons from the selection and the memo, so the handlers call it
 * after changing either.
 */
#include "ui/exchange/uecenter.h"

#include "ui_uecenter.h"

#include "engine/datasets/VellumMain.h"
#include "reader/exchange/Blogroll.h"
#include "reader/rssglobal.h"
#include "ui/ports/Dialogs.h"
#include "ui/QtText.h"

#include <QAction>
#include <QKeyEvent>

#include <exception>

namespace tidewell {

namespace {

// The help topic of this window.
constexpr int32_t ExportHelpContext = 46;

} // namespace

Tfecenter::Tfecenter(ReaderState& state, IUi& ui, QAction* help, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::Tfecenter>()), state_(state), ownerUi_(ui)
{
    ui_->setupUi(this);
    connect(ui_->list, &QListWidget::itemClicked, this, &Tfecenter::SetButtons);
    connect(ui_->exp, &QPushButton::clicked, this, &Tfecenter::expClick);
    connect(ui_->save, &QPushButton::clicked, this, &Tfecenter::saveClick);
    connect(ui_->tlclose, &QPushButton::clicked, this, &QDialog::reject);
    // help may be null; when set, the action has to outlive the dialog, as the lambda keeps the
    // bare pointer.
    connect(ui_->helpbutton, &QPushButton::clicked, this, [help] {
        if (help && help->isEnabled()) help->trigger();
    });
}

// Defined here, where Ui::Tfecenter is a complete type, as the unique_ptr needs to delete it.
Tfecenter::~Tfecenter() = default;

QListWidget* Tfecenter::list() const { return ui_->list; }
QPlainTextEdit* Tfecenter::data() const { return ui_->data; }
QPushButton* Tfecenter::exp() const { return ui_->exp; }
QPushButton* Tfecenter::save() const { return ui_->save; }
QProgressBar* Tfecenter::bar() const { return ui_->bar; }

void Tfecenter::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void Tfecenter::FormActivate()
{
    // A showing starts with an empty memo, so SetButtons leaves the save button disabled until an
    // export.
    ui_->data->clear();
    SetButtons();
    ui_->list->setFocus();
    state_.CurrentHelpContext = ExportHelpContext;
}

void Tfecenter::done(int result)
{
    state_.CurrentHelpContext = 0;
    QDialog::done(result);
}

void Tfecenter::keyReleaseEvent(QKeyEvent* event)
{
    QDialog::keyReleaseEvent(event);
    // The arrow keys move the selection without a click, which itemClicked does not report.
    if (ui_->list->hasFocus()) SetButtons();
}

void Tfecenter::SetButtons()
{
    ui_->exp->setEnabled(!ui_->list->selectedItems().isEmpty());
    ui_->save->setEnabled(!ui_->data->document()->isEmpty());
}

void Tfecenter::expClick()
{
    const int row = ui_->list->currentRow();
    // Rows 0 to 3 stand for the BlogrollKind values in the same order; -1 means no current row.
    if (row < 0 || row > 3) return;
    const auto kind = static_cast<BlogrollKind>(row);
    std::vector<std::string> lines = BlogrollHeader(kind, state_.Texts.Text("title"));
    try {
        vellum::TVellumQuery query;
        query.SQL().SetText("select * from feeds order by title");
        query.Open();
        ui_->bar->setRange(0, static_cast<int>(query.RecordCount()));
        ui_->bar->setValue(0);
        ui_->bar->show();
        int count = 0;
        for (; !query.Eof(); query.Next()) {
            lines.push_back(BlogrollLine(kind, {query.FieldByName("title")->AsString(),
                                                query.FieldByName("link")->AsString(),
                                                query.FieldByName("url")->AsString()}));
            // With 25 feeds the bar moves at 10 and 20 only, not for each record.
            if (++count % 10 == 0) ui_->bar->setValue(count);
        }
    } catch (const std::exception&) {
        // The lines read so far stay.
    }
    ui_->bar->hide();
    // Added after a failed query too, so the text keeps its closing part.
    for (std::string& line : BlogrollFooter(kind)) lines.push_back(std::move(line));
    QStringList text;
    for (const std::string& line : lines) text.push_back(Qs(line));
    // Replaces the memo's whole text, including edits made since the last export.
    ui_->data->setPlainText(text.join('\n'));
    SetButtons();
}

void Tfecenter::saveClick()
{
    // The dialog's title and filter are form texts, kept in two hidden labels.
    const QString file =
        CurrentDialogs().SaveFileName(this, ui_->savedlg->text(), QString(), ui_->savefilter->text());
    // An empty name means the user cancelled: nothing is written and no message appears.
    if (file.isEmpty()) return;
    std::string reason;
    if (SaveExportText(file.toStdString(), ui_->data->toPlainText().toStdString(), reason))
        ShowMessageDialog(state_, ownerUi_, state_.Texts.Text("specexpsaved"), MsgDlgType::Information, {MsgDlgBtn::OK});
    else
        ShowMessageDialog(state_, ownerUi_, state_.Texts.Text("specexpsaveerr"), MsgDlgType::Error, {MsgDlgBtn::OK});
}

} // namespace tidewell
