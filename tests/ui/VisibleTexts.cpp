/*
 * Gathers the texts a window can show, each paired with a dotted place name so that a test can
 * tell where it came from. The walk goes over the window and its descendant widgets, asks each for
 * the texts of its kind, and sends item views through a recursive pass over their model. Actions
 * are collected on the way and read last, once each. Every text passes through one helper that
 * drops blank ones; repeats of the same text stay in the list.
 */
#include "tests/ui/VisibleTexts.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QTreeWidget>

namespace tidewell::test {

// Trimming only decides whether the text is blank: "  " is dropped, while " Open " is stored with
// its spaces.
void AddVisibleText(QList<VisibleText>& texts, const QString& where, const QString& text)
{
    if (!text.trimmed().isEmpty()) texts.push_back({where, text});
}

namespace {

// Depth-first, one call per parent index. A flat model of 2 columns and 3 rows yields at most 6
// header texts and 18 item texts, three roles for each.
void AddModel(QList<VisibleText>& texts, const QString& where, const QAbstractItemModel* model,
              const QModelIndex& parent = {})
{
    // A view that was given no model returns null here.
    if (!model) return;
    // The invalid index is the root, so the headers are read once and not again for each branch.
    if (!parent.isValid())
        for (int column = 0; column < model->columnCount(); ++column)
            for (int role : {Qt::DisplayRole, Qt::ToolTipRole, Qt::AccessibleTextRole})
                AddVisibleText(texts, where + ".header", model->headerData(column, Qt::Horizontal, role).toString());
    for (int row = 0; row < model->rowCount(parent); ++row)
        for (int column = 0; column < model->columnCount(parent); ++column) {
            const QModelIndex index = model->index(row, column, parent);
            for (int role : {Qt::DisplayRole, Qt::ToolTipRole, Qt::AccessibleTextRole})
                AddVisibleText(texts, where + ".item", model->data(index, role).toString());
            // By Qt's convention only column 0 has children; descending from each column could
            // list a branch several times.
            if (column == 0) AddModel(texts, where, model, index);
        }
}

} // namespace

// The window must not be null. `skipped` holds back actions only, and `editContents` governs line
// edits only: the contents of text edits are always taken.
QList<VisibleText> VisibleTexts(QWidget* window, const QSet<QAction*>& skipped, bool editContents)
{
    QList<VisibleText> texts;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    // findChildren leaves out the object it is called on.
    widgets.prepend(window);
    // An action can be a child of the window and also sit in several menus or toolbars; the set
    // keeps it to one reading, in no fixed order.
    QSet<QAction*> actions;
    for (QAction* action : window->findChildren<QAction*>()) actions.insert(action);
    for (QWidget* widget : widgets) {
        const QString where = window->objectName() + '.' + widget->objectName();
        if (widget->isWindow() || qobject_cast<QToolBar*>(widget)) AddVisibleText(texts, where + ".caption", widget->windowTitle());
        AddVisibleText(texts, where + ".hint", widget->toolTip());
        AddVisibleText(texts, where + ".status", widget->statusTip());
        AddVisibleText(texts, where + ".name", widget->accessibleName());
        if (auto* label = qobject_cast<QLabel*>(widget)) AddVisibleText(texts, where, label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) AddVisibleText(texts, where, button->text());
        if (auto* box = qobject_cast<QGroupBox*>(widget)) AddVisibleText(texts, where, box->title());
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            AddVisibleText(texts, where + ".placeholder", edit->placeholderText());
            if (editContents) AddVisibleText(texts, where + ".value", edit->text());
        }
        if (auto* edit = qobject_cast<QTextEdit*>(widget)) AddVisibleText(texts, where, edit->toPlainText());
        if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) AddVisibleText(texts, where, edit->toPlainText());
        if (auto* box = qobject_cast<QComboBox*>(widget))
            for (int i = 0; i < box->count(); ++i) AddVisibleText(texts, where + ".item", box->itemText(i));
        if (auto* tabs = qobject_cast<QTabWidget*>(widget))
            for (int i = 0; i < tabs->count(); ++i) {
                AddVisibleText(texts, where + ".tab", tabs->tabText(i));
                AddVisibleText(texts, where + ".tabhint", tabs->tabToolTip(i));
            }
        if (auto* menu = qobject_cast<QMenu*>(widget)) AddVisibleText(texts, where + ".title", menu->title());
        if (auto* view = qobject_cast<QAbstractItemView*>(widget)) AddModel(texts, where, view->model());
        if (auto* list = qobject_cast<QTreeWidget*>(widget))
            for (int column = 0; column < list->columnCount(); ++column)
                AddVisibleText(texts, where + ".header", list->headerItem()->text(column));
        // Catches actions shown here but owned by an object outside the window.
        for (QAction* action : widget->actions()) actions.insert(action);
    }
    for (QAction* action : actions) {
        if (skipped.contains(action)) continue;
        const QString where = window->objectName() + '.' + action->objectName();
        AddVisibleText(texts, where, action->text());
        // Unless set, Qt derives the hint and icon text from the text: "&Open" also gives "Open"
        // twice.
        AddVisibleText(texts, where + ".hint", action->toolTip());
        AddVisibleText(texts, where + ".icontext", action->iconText());
        AddVisibleText(texts, where + ".status", action->statusTip());
    }
    return texts;
}

} // namespace tidewell::test
