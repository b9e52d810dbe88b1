#include "ui/DescriptionView.h"

#include <QMimeData>
#include <QTextDocument>
#include <QTextDocumentFragment>

namespace tidewell {

DescriptionView::DescriptionView(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    // A description without blanks wraps too, instead of laying out as one endless line.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

void DescriptionView::ShowDescription(std::string description, size_t bytes, const QString& cutNote)
{
    // What is not shown is not kept; the byte after the bound tells a cut and where it falls.
    if (description.size() > bytes + 1) description.resize(bytes + 1);
    description_ = std::move(description);
    bytes_ = bytes;
    cutNote_ = cutNote;
    shown_ = DescriptionForView(description_, bytes_, cutNote_);
    setPlainText(shown_.Text);
    shownSize_ = shown_.Text.size();
    // The view holds its text: the anchors are enough to find the source again.
    shown_.Text = QString();
    revision_ = document()->revision();
}

void DescriptionView::ClearDescription()
{
    description_ = {};
    cutNote_ = {};
    shown_ = {};
    shownSize_ = 0;
    clear();
    revision_ = document()->revision();
}

bool DescriptionView::Holds() const
{
    return document()->revision() == revision_ && document()->characterCount() == shownSize_ + 1;
}

QString DescriptionView::SelectedSource() const
{
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) return {};
    if (!Holds()) return cursor.selection().toPlainText();
    return shown_.SourceOf(DescriptionSource(description_, bytes_, cutNote_), cursor.selectionStart(),
                           cursor.selectionEnd());
}

QMimeData* DescriptionView::createMimeDataFromSelection() const
{
    if (!Holds()) return QPlainTextEdit::createMimeDataFromSelection();
    auto* data = new QMimeData;
    data->setText(SelectedSource());
    return data;
}

} // namespace tidewell
