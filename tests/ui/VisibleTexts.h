// Every text a window shows or hints, for the tests that read a window's texts as a whole.
#pragma once

#include <QList>
#include <QSet>
#include <QString>

class QAction;
class QWidget;

namespace tidewell::test {

struct VisibleText {
    QString Where;  // the window's and the widget's (or action's) names, and what of it
    QString Text;
};

// Adds the text unless it is blank.
void AddVisibleText(QList<VisibleText>& texts, const QString& where, const QString& text);

// Every text a window and its children show or hint: captions, texts, hints, drop-down items,
// tabs, column titles and list items, menus and their actions. Actions in skipped are left out.
// With editContents, line edits' values count too.
QList<VisibleText> VisibleTexts(QWidget* window, const QSet<QAction*>& skipped = {}, bool editContents = false);

} // namespace tidewell::test
