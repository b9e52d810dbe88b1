/*
 * Keeps the tail of the log in a text box of limited length. AddLines appends a batch and follows
 * the end only if the view was already there; the box itself drops the oldest blocks.
 */
#include "ui/status/ulog.h"

#include "ui_ulog.h"

#include "ui/ShownText.h"

#include <QKeyEvent>
#include <QScrollBar>

namespace tidewell {

Tflog::Tflog(QWidget* parent) : QWidget(parent, Qt::Tool), ui_(std::make_unique<Ui::Tflog>())
{
    ui_->setupUi(this);
    ui_->loglist->setMaximumBlockCount(TflogLineLimit);
    ui_->loglist->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

Tflog::~Tflog() = default;

QPlainTextEdit* Tflog::loglist() const
{
    return ui_->loglist;
}

void Tflog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Tflog::AddLines(const std::vector<std::string>& lines)
{
    if (lines.empty()) return;
    QScrollBar* bar = ui_->loglist->verticalScrollBar();
    // Read before appending, because new lines raise the maximum; a reader who has scrolled up is
    // left in place.
    const bool atEnd = bar->value() == bar->maximum();
    // Only the newest lines can stay.
    const size_t first = lines.size() > static_cast<size_t>(TflogLineLimit) ? lines.size() - TflogLineLimit : 0;
    // Of 1200 lines with a limit of 500, the loop starts at index 700, sparing the work for lines
    // that would be dropped at once.
    ui_->loglist->setUpdatesEnabled(false);
    // A line names feeds and items: a huge title is shown cut (the log file keeps it whole).
    for (size_t i = first; i < lines.size(); ++i) ui_->loglist->appendPlainText(ShownText(lines[i], ShownHintBytes));
    ui_->loglist->setUpdatesEnabled(true);
    if (atEnd) bar->setValue(bar->maximum());
}

QStringList Tflog::Lines() const
{
    QStringList lines = ui_->loglist->toPlainText().split('\n');
    // Splitting an empty text gives one empty string, which stands for no lines here.
    if (lines.size() == 1 && lines.front().isEmpty()) lines.clear();
    return lines;
}

} // namespace tidewell
