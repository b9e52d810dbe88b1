// The description view: a view of plain text that shows a whole article at once (the description
// made fit for it by DescriptionForView) and copies the text as the feed sent it, without the line
// breaks it makes for showing.
#pragma once

#include "ui/ShownText.h"

#include <QPlainTextEdit>

#include <string>

namespace tidewell {

class DescriptionView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit DescriptionView(QWidget* parent = nullptr);

    // Shows the description bounded to bytes; a longer one ends with the cut mark and the note.
    void ShowDescription(std::string description, size_t bytes = ShownDescriptionBytes, const QString& cutNote = {});
    void ClearDescription();
    // The source of the selection (ShownDescriptionText::SourceOf); "" without one.
    QString SelectedSource() const;

protected:
    // What a copy, a drag and the selection give.
    QMimeData* createMimeDataFromSelection() const override;

private:
    // Whether the document still holds the description shown.
    bool Holds() const;

    // The description is kept as it came, its source made again for a copy only.
    std::string description_;
    size_t bytes_ = 0;
    QString cutNote_;
    ShownDescriptionText shown_;
    qsizetype shownSize_ = 0;
    int revision_ = -1;
};

} // namespace tidewell
