// Two quick ways to subscribe to the page the user looks at: the explore command, which offers
// the URL box's address and the pages the running browsers show, and a URL dropped on the window.
#include "ui/main/utidewell.h"

#include "ui/dialogs/ublist.h"

#include "reader/exchange/DroppedUrl.h"
#include "reader/rssglobal.h"

#include "ui_utidewell.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTreeWidget>

namespace tidewell {

namespace {

struct BrowserService {
    const char* Service;
    const char* Shown;
};

// Asked in this order; a browser answering under two names is listed twice.
constexpr BrowserService Browsers[] = {
    {"Firefox", "Firefox"},     {"Mozilla", "Mozilla"}, {"IExplore", "I.Explorer"}, {"Netscape", "Netscape"},
    {"Mosaic", "Mosaic"},       {"Netscp6", "Netscape 6"}, {"Opera", "Opera"},      {"Gecko", "Gecko"},
    {"Netscp", "Netscape"},     {"Netscape6", "Netscape"}, {"Netscape7", "Netscape"},
};

QString Qu(const std::string& text) { return QString::fromStdString(text); }

} // namespace

void Tftidewell::ConnectDiscovery()
{
    dde_ = options_.MakeDdeClient ? options_.MakeDdeClient() : std::make_unique<NoDdeClient>();
    setAcceptDrops(true);
    connect(Action(QStringLiteral("a_gocheck")), &QAction::triggered, this, &Tftidewell::a_gocheckExecute);
}

void Tftidewell::AddBrowserPage(Tfblist& list, const char* service, const char* shown)
{
    std::string address, title;
    if (GetBrowserWindowInfo(*dde_, service, address, title))
        list.AddRow(QString::fromLatin1(shown), Qu(title), Qu(address));
}

void Tftidewell::a_gocheckExecute()
{
    Tfblist list(this);
    languages_.Translate(&list);
    list.TranslateColumns(languages_.At(languages_.Selected()).Forms);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString typed = ui_->spec_url->currentText().trimmed();
    if (!typed.isEmpty())
        list.AddRow(Qu(std::string(AppName)), QStringLiteral("[") + Qu(Text("unkntitle")).toLower() + QStringLiteral("]"),
                    typed);
    for (const BrowserService& browser : Browsers) AddBrowserPage(list, browser.Service, browser.Shown);
    QApplication::restoreOverrideCursor();

    if (list.RowCount() == 0) {
        ShowMessageDialog(state_, *this, Text("nourltoexplore") + "!", MsgDlgType::Information, {MsgDlgBtn::OK});
        return;
    }
    list.SelectFirst();
    QString chosen;
    if (list.RowCount() == 1)
        chosen = list.Url(0);
    else if (list.exec() == QDialog::Accepted)
        chosen = list.SelectedUrl();
    if (chosen.isEmpty()) return;
    // The add-feed dialog loads only web addresses; typed text without a scheme is one.
    const std::optional<std::string> address = WebAddress(chosen.toStdString());
    if (!address) {
        ShowMessageDialog(state_, *this, Text("nourltoexplore") + "!", MsgDlgType::Information, {MsgDlgBtn::OK});
        return;
    }
    // The user asked to explore this page: the dialog looks for its feeds at once.
    PresetUrl = Qu(*address);
    PresetLoads = true;
    if (QAction* add = Action(QStringLiteral("a_new"))) add->trigger();
}

std::optional<std::string> Tftidewell::DroppedAddress(const QMimeData* data) const
{
    if (!data) return std::nullopt;
    // A dropped internet shortcut file gives its URL= line.
    if (data->hasUrls()) {
        const QUrl first = data->urls().value(0);
        if (first.isLocalFile() && first.toLocalFile().endsWith(QStringLiteral(".url"), Qt::CaseInsensitive)) {
            QFile file(first.toLocalFile());
            if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
            const QByteArray content = file.read(MaxShortcutFileBytes);
            const std::optional<std::string> url = InternetShortcutUrl(content.toStdString());
            if (!url || url->find("://") == std::string::npos) return std::nullopt;
            return WebAddress(*url);
        }
    }
    std::vector<DragFormat> formats;
    for (const QString& format : data->formats()) {
        const QByteArray bytes = data->data(format);
        formats.emplace_back(format.toStdString(), std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
    }
    return DroppedUrl(formats);
}

void Tftidewell::dragEnterEvent(QDragEnterEvent* event)
{
    if (DroppedAddress(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void Tftidewell::dragMoveEvent(QDragMoveEvent* event)
{
    event->acceptProposedAction();
}

void Tftidewell::dropEvent(QDropEvent* event)
{
    const std::optional<std::string> url = DroppedAddress(event->mimeData());
    if (!url) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    dropzone0Drop(*url);
}

void Tftidewell::dropzone0Drop(const std::string& url)
{
    AddLog(1, "Drop URL: " + url);
    PresetUrl = Qu(url);
    PresetLoads = false;
    autonew.start();
}

} // namespace tidewell
