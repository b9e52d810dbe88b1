/*
 * Turns the action and menu tables into the window's commands, applies the computed states to
 * them, and brings messages and log lines from other threads onto the user-interface thread.
 * CreateActions has to run before the lookups by name and the state updates, which search for the
 * objects it makes. A state update gathers the input, lets the free function of the same name
 * decide, and writes the answer to the actions. The two cross-thread paths work alike: an atomic
 * flag lets one queued call stand for many notices, and that call clears the flag before it
 * collects what waits.
 */
#include "ui/main/utidewell.h"

#include "ui_utidewell.h"

#include "ui/main/Actions.h"
#include "ui/ports/Dialogs.h"
#include "ui/ports/Icons.h"
#include "ui/TidewellApplication.h"
#include "ui/status/uend.h"
#include "ui/status/ulog.h"
#include "ui/status/ustart.h"

#include <QAction>
#include <QActionGroup>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QStatusBar>
#include <QApplication>
#include <QThread>

#include <cstdio>

namespace tidewell {

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString Qv(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// Later steps rely on this order: the actions, the pop-up menus, the menu items that refer to both
// by name, and last the handlers.
void Tftidewell::CreateActions()
{
    for (const ActionDef& def : ActionTable) {
        auto* action = new QAction(this);
        action->setObjectName(Qv(def.Name));
        if (!def.CaptionKey.empty()) action->setText(QString::fromStdString(Text(def.CaptionKey)));
        if (!def.HintKey.empty()) action->setToolTip(QString::fromStdString(Text(def.HintKey)));
        if (!def.Shortcut.empty()) {
            QList<QKeySequence> keys;
            // One text can hold several shortcuts: "F5;Ctrl+R" would give two, in that order.
            for (const QString& key : Qv(def.Shortcut).split(';'))
                keys.push_back(QKeySequence(key, QKeySequence::PortableText));
            action->setShortcuts(keys);
        }
        if (!def.Picture.empty()) action->setIcon(ProgramIcon(def.Picture));
        action->setProperty("category", Qv(def.Category));
        action->setCheckable(def.Checkable);
        action->setChecked(def.Checked);
        action->setEnabled(def.Enabled);
        // Shortcuts work wherever the window has the focus, also for actions in no menu.
        addAction(action);
        actionsByName_.insert(action->objectName(), action);
    }
    for (const char* name : {"poptb", "poptree", "popheader", "poplist", "poplistgo", "poplistheader", "popinfo", "poptray"}) {
        auto* menu = new QMenu(this);
        menu->setObjectName(QString::fromLatin1(name));
    }
    for (const MenuItemDef& def : MenuTable) {
        auto* menu = findChild<QMenu*>(Qv(def.Menu));
        // A row for a menu the window does not have is left out.
        if (!menu) continue;
        const QString item = Qv(def.Item);
        if (item == QLatin1String("-")) {
            menu->addSeparator();
        } else if (item.startsWith('@')) {
            // "@poplist" adds the menu poplist as a submenu; the pop-up menus were all made above,
            // so the order of the table's rows does not matter here.
            if (auto* submenu = findChild<QMenu*>(item.mid(1))) menu->addMenu(submenu);
        } else if (const qsizetype equals = item.indexOf('='); equals > 0) {
            // An item of its own that follows its action's picture and state, and its caption
            // unless it has one of its own.
            QAction* action = Action(item.mid(equals + 1));
            // "x=a_help" would give an entry named x that stands for a_help. Its parent is the
            // menu, not the window, so Action() does not find it by name.
            auto* own = new QAction(menu);
            own->setObjectName(item.left(equals));
            const std::string captionKey(def.CaptionKey);
            // The lambda outlives this loop, so it captures its own copies. The caption key is
            // looked up again at each change of the action, not just once here.
            const auto follow = [this, own, action, captionKey] {
                own->setText(captionKey.empty() ? action->text() : QString::fromStdString(Text(captionKey)));
                own->setIcon(action->icon());
                own->setEnabled(action->isEnabled());
            };
            follow();
            // With the entry as context object, the connection ends when the entry is deleted.
            connect(action, &QAction::changed, own, follow);
            connect(own, &QAction::triggered, action, &QAction::trigger);
            menu->addAction(own);
        } else if (QAction* action = Action(item)) {
            menu->addAction(action);
        }
    }
    const std::pair<const char*, void (Tftidewell::*)()> handlers[] = {
        {"a_loaddb", &Tftidewell::a_loaddbExecute},     {"a_savedb", &Tftidewell::a_savedbExecute},
        {"a_exit", &Tftidewell::a_exitExecute},         {"a_refresh", &Tftidewell::a_refreshExecute},
        {"a_refrone", &Tftidewell::a_refroneExecute},   {"a_checkfolder", &Tftidewell::a_checkfolderExecute},
        {"a_stop", &Tftidewell::a_stopExecute},         {"a_automat", &Tftidewell::a_automatExecute},
        {"a_automat2", &Tftidewell::a_automat2Execute}, {"a_log", &Tftidewell::a_logExecute},
        {"a_help", &Tftidewell::a_helpExecute},         {"a_help2", &Tftidewell::a_helpExecute},
    };
    for (const auto& [name, handler] : handlers)
        connect(Action(QString::fromLatin1(name)), &QAction::triggered, this, handler);
}

// Looks among the table's actions first, then among the window's other direct children; null when
// neither has the name.
QAction* Tftidewell::Action(const QString& name) const
{
    if (QAction* action = actionsByName_.value(name)) return action;
    return findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
}

QMenu* Tftidewell::Menu(const QString& name) const
{
    return findChild<QMenu*>(name);
}

ActionInput Tftidewell::ActionStateInput() const
{
    ActionInput in;
    if (const std::optional<TreeNodeKeys> node = FocusedNode()) in.Key = node->Key;
    in.QueueHolds = !feedQueue.Empty() || PreviewsQueued();
    FillListInput(in);
    return in;
}

void Tftidewell::UpdateActionStates()
{
    // The namespace is spelled out because this member function hides the free function of the
    // same name.
    const ActionStates states = tidewell::UpdateActionStates(ActionStateInput());
    // Menu entries of their own need no step here: they copy the enabled state when their action
    // reports a change.
    for (const auto& [name, enabled] : states.Enabled)
        if (QAction* action = Action(QString::fromStdString(name))) action->setEnabled(enabled);
    // Visibility is not copied that way, so a name that Action() does not know is searched for
    // among all descendants, which reaches the entries inside menus.
    for (const auto& [name, visible] : states.Visible) {
        if (QAction* action = Action(QString::fromStdString(name)))
            action->setVisible(visible);
        else if (auto* item = findChild<QAction*>(QString::fromStdString(name)))
            item->setVisible(visible);
    }
    Action(QStringLiteral("a_gcols"))->setData(states.GcolsTag);
}

QMenu* Tftidewell::sel_lng() const
{
    return ui_->sel_lng;
}

QProgressBar* Tftidewell::pbdown() const
{
    return ui_->pbdown;
}

QLabel* Tftidewell::pbicon() const
{
    return ui_->pbicon;
}

QLabel* Tftidewell::iauto() const
{
    return ui_->iauto;
}

// ---------------------------------------------------------------------------------------------
// The reader's ports

int32_t Tftidewell::MessageBox(const MessageBoxRequest& request)
{
    // When the desktop session or a signal ends the program, nobody answers a box and it would
    // hold up the exit: the text stays in the log and goes to the error output.
    if (SessionEnding) {
        std::fprintf(stderr, "%s\n", request.Text.c_str());
        // The first button counts as the answer, so the order of the request's buttons decides
        // what the caller is told while the session ends.
        return request.Buttons.empty() ? mrNone : request.Buttons.front().Result;
    }
    // While the window is hidden, the box gets no parent.
    return CurrentDialogs().MessageBox(isVisible() ? this : nullptr, request);
}

// exchange returns the flag's former value: of ten posts before a drain, only the first finds
// false and queues a call.
void Tftidewell::PortWoken()
{
    // Any thread. One queued call drains every message that waits by then.
    if (!portPending_.exchange(true)) QMetaObject::invokeMethod(this, [this] { DrainMessages(); }, Qt::QueuedConnection);
}

void Tftidewell::DrainMessages()
{
    // Cleared before the messages are taken: one posted after the taking then queues a new call.
    // Cleared afterwards, such a message could wait with no call coming. The price is at most a
    // drain that finds nothing.
    portPending_.store(false);
    for (const PortMessage& message : port_.TakeAll()) {
        switch (message.Message) {
        case WM_FEEDCOUNT: WMFeedCount(message.WParam, message.LParam); break;
        case WM_FEEDDONE: WMFeedDone(message.WParam, message.LParam); break;
        case WM_FEEDICON: WMFeedIcon(message.WParam, message.LParam); break;
        case WM_MARKEDCOUNT: WMMarkedCount(message.WParam); break;
        case WM_SHOWMAIN: WMShowMain(); break;
        case WM_CLOSESPLASH: WMCloseSplash(); break;
        default: break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The log

void Tftidewell::AddLog(uint8_t level, const std::string& text)
{
    log_->AddLog(level, text);
}

void Tftidewell::LogNotified()
{
    // On this thread the lines go to the window at once, so that an error line stands there
    // before its box opens; other threads leave that to one queued call.
    if (QThread::currentThread() == thread()) {
        ShowNewLogLines();
        return;
    }
    if (!logPending_.exchange(true)) QMetaObject::invokeMethod(this, [this] { ShowNewLogLines(); }, Qt::QueuedConnection);
}

void Tftidewell::ShowNewLogLines()
{
    logPending_.store(false);
    // Without a log window logShown_ stays where it is, so the lines skipped now are asked for
    // again by the next call after the window is made.
    if (!flog_) return;
    uint64_t last = 0;
    // Asks only for lines after the last one shown; last receives the new position, so the next
    // call does not repeat them.
    const std::vector<std::string> lines = log_->LinesAfter(logShown_, last);
    logShown_ = last;
    flog_->AddLines(lines);
}

void Tftidewell::AppException(const std::string& message)
{
    AddLog(2, message);
}

void Tftidewell::a_logExecute()
{
    flog_->show();
    // For a log window already open behind others, show() alone would change nothing.
    flog_->raise();
    // The window takes the keys at once, so Escape closes it again.
    flog_->activateWindow();
}

} // namespace tidewell
