/*
 * Builds the window's actions from ActionTable and brings work from other threads onto the
 * window's own thread. Port messages and log lines follow the same pattern: an atomic flag lets
 * the first notice queue one call, later notices find the flag set and add none, and the queued
 * call clears it before fetching what waits. The remaining methods hand out widgets, show message
 * boxes and open the log window and the help.
 */
#include "ui/utidewell.h"

#include "ui_utidewell.h"

#include "ui/Actions.h"
#include "ui/Dialogs.h"
#include "ui/TidewellApplication.h"
#include "ui/uend.h"
#include "ui/ulog.h"
#include "ui/ustart.h"

#include <QAction>
#include <QActionGroup>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QStatusBar>
#include <QThread>

namespace tidewell {

// The menus must exist before this runs, since each action looks for its menu by object name.
// Captions and hints are read through Text() here, once per action.
void Tftidewell::CreateActions()
{
    for (const ActionDef& def : ActionTable) {
        auto* action = new QAction(this);
        // This name is the key by which Action() finds the action later, so it has to match the
        // names in the handler table below.
        action->setObjectName(QString::fromUtf8(def.Name.data(), def.Name.size()));
        if (!def.CaptionKey.empty()) action->setText(QString::fromStdString(Text(def.CaptionKey)));
        if (!def.HintKey.empty()) action->setToolTip(QString::fromStdString(Text(def.HintKey)));
        if (!def.Shortcut.empty()) {
            QList<QKeySequence> keys;
            // One entry may hold several shortcuts: "F5;Ctrl+R" becomes two key sequences that
            // trigger the same action.
            for (const QString& key : QString::fromUtf8(def.Shortcut.data(), def.Shortcut.size()).split(';'))
                keys.push_back(QKeySequence(key, QKeySequence::PortableText));
            action->setShortcuts(keys);
        }
        if (!def.Picture.empty()) action->setIcon(QIcon::fromTheme(QString::fromUtf8(def.Picture.data(), def.Picture.size())));
        action->setCheckable(def.Checkable);
        action->setChecked(def.Checked);
        action->setEnabled(def.Enabled);
        // Shortcuts work wherever the window has the focus, also for actions in no menu.
        addAction(action);
        // The category is the object name of a menu. An action of "_system", or of a category
        // without a menu, is reached by its shortcut or from code.
        if (def.Category != "_system")
            if (auto* menu = findChild<QMenu*>(QString::fromUtf8(def.Category.data(), def.Category.size())))
                menu->addAction(action);
    }
    const std::pair<const char*, void (Tftidewell::*)()> handlers[] = {
        {"a_loaddb", &Tftidewell::a_loaddbExecute},     {"a_savedb", &Tftidewell::a_savedbExecute},
        {"a_exit", &Tftidewell::a_exitExecute},         {"a_refresh", &Tftidewell::a_refreshExecute},
        {"a_refrone", &Tftidewell::a_refroneExecute},   {"a_checkfolder", &Tftidewell::a_checkfolderExecute},
        {"a_stop", &Tftidewell::a_stopExecute},         {"a_automat", &Tftidewell::a_automatExecute},
        {"a_automat2", &Tftidewell::a_automat2Execute}, {"a_log", &Tftidewell::a_logExecute},
        {"a_help", &Tftidewell::a_helpExecute},         {"a_help2", &Tftidewell::a_helpExecute},
    };
    // Runs after the loop above because connect needs the finished action; a name that isn't in
    // ActionTable would give a null sender and no connection.
    for (const auto& [name, handler] : handlers)
        connect(Action(QString::fromLatin1(name)), &QAction::triggered, this, handler);
}

QAction* Tftidewell::Action(const QString& name) const
{
    // The direct children are enough, as CreateActions makes the window itself the parent of each
    // action.
    return findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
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

void Tftidewell::ShowNode(const std::string&) {}

int32_t Tftidewell::MessageBox(const MessageBoxRequest& request)
{
    // A hidden window isn't passed as the parent, so the box then stands on its own.
    return CurrentDialogs().MessageBox(isVisible() ? this : nullptr, request);
}

std::optional<TreeNodeKeys> Tftidewell::FocusedNode() const
{
    return std::nullopt;
}

void Tftidewell::PortWoken()
{
    // Any thread. One queued call drains every message that waits by then.
    if (!portPending_.exchange(true)) QMetaObject::invokeMethod(this, [this] { DrainMessages(); }, Qt::QueuedConnection);
}

void Tftidewell::DrainMessages()
{
    // Cleared before TakeAll, not after. A message that arrives once the queue is taken then finds
    // false and queues another drain; with the order reversed it could find true, queue nothing
    // and wait for the next wake. The price is at most a drain that finds the queue empty.
    portPending_.store(false);
    for (const PortMessage& message : port_.TakeAll()) {
        switch (message.Message) {
        case WM_FEEDCOUNT: WMFeedCount(message.WParam, message.LParam); break;
        case WM_FEEDDONE: WMFeedDone(message.WParam, message.LParam); break;
        case WM_FEEDICON: WMFeedIcon(message.WParam, message.LParam); break;
        case WM_MARKEDCOUNT: WMMarkedCount(message.WParam); break;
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

// May be called on any thread. Ten lines logged elsewhere before the window's thread gets round to
// them cost one queued call, which shows all ten.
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
    // Lowered before the lines are read, so that a line added during the read queues a further
    // call.
    logPending_.store(false);
    // Without a log window logShown_ stays where it is, so the lines skipped now are still asked
    // for by the first call after the window exists.
    if (!flog_) return;
    uint64_t last = 0;
    // Asks only for lines after the position already shown; last receives the new position, which
    // keeps a line from being added twice.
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
    flog_->raise();
}

void Tftidewell::a_helpExecute()
{
    // The spawner lives only for this call, and without a help file nothing is opened.
    SystemSpawner spawner;
    if (!helpFile_.isEmpty()) OpenURL(state_, spawner, *this, helpFile_.toStdString());
}

} // namespace tidewell
