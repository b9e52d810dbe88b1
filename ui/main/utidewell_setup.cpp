// The settings command: the settings dialog, filled from the settings, and what follows it. The
// dialog reaches the hot key, the local server and the fonts through its hooks, set here.
#include "ui/main/utidewell.h"

#include "ui/notify/HotKey.h"
#include "ui/notify/uosd.h"
#include "ui/notify/upop.h"
#include "ui/dialogs/usetup.h"

#include <QAction>
#include <QTableView>
#include <QToolButton>

namespace tidewell {

void Tftidewell::ConnectSetup()
{
    connect(Action(QStringLiteral("a_setup")), &QAction::triggered, this, &Tftidewell::a_setupExecute);
}

Tfsetup& Tftidewell::fsetup()
{
    // Made again after a change of language: Translate gives texts only over the built-in ones.
    const int32_t language = languages_.Selected();
    if (fsetup_ && fsetupLanguage_ == language) return *fsetup_;
    fsetup_ = std::make_unique<Tfsetup>(state_, *this, this);
    fsetupLanguage_ = language;
    languages_.Translate(fsetup_.get());

    Tfsetup::Hooks& hooks = fsetup_->hooks;
    hooks.SetHotKey = [this](int32_t key) { return SetGlobalHotKey(key); };
    hooks.StopServer = [this] { StopWebServer(); };
    hooks.StartServer = [this] { StartWebServer(); };
    hooks.ApplyFonts = [this] { ApplyListFonts(); };
    // The tests show the real windows, their reader buttons off: the dialog stays on top.
    hooks.TestPopup = [this](const QString& text, int seconds, int opacity) {
        Tfpop* pop = fpop();
        if (!pop) return;
        pop->SetList(text.toHtmlEscaped());
        pop->tlcist()->setEnabled(false);
        pop->PopIt(seconds, opacity, 1);
    };
    hooks.TestTicker = [this](const QStringList& titles, const QStringList& links, int seconds, int opacity,
                              int32_t colour, int fontSize, const QString& font) {
        Tfosd* ticker = fosd();
        if (!ticker) return;
        ticker->data += titles;
        ticker->dataurl += links;
        ticker->btapp()->setEnabled(false);
        ticker->ShowOsd(seconds, opacity, colour, fontSize, font);
    };
    hooks.Help = [this] { a_helpExecute(); };
    return *fsetup_;
}

int32_t Tftidewell::SetGlobalHotKey(int32_t key)
{
    IHotKey* hotKey = HotKey();
    return hotKey && hotKey->Set(key) ? key : 0;
}

void Tftidewell::a_setupExecute()
{
    Tfsetup& dialog = fsetup();
    dialog.LoadSettings();
    // The settings go into their table at once, which the next save writes.
    if (dialog.exec() == QDialog::Accepted && settingsRead_) SaveSettings(*dm_, state_, *this, *log_);
    // Also after Cancel: the entry follows runa as it stands.
    SetRunAtStartup(state_);
    dlist()->viewport()->update();
}

} // namespace tidewell
