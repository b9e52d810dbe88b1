// The online catalogue of the main window: the wizard, then the batch import of the feeds chosen
// in its tree or checked in its list, and the summary.
#include "ui/main/utidewell.h"

#include "ui/main/FeedTree.h"
#include "ui/exchange/uonlinecat.h"
#include "ui/exchange/uprogress.h"

#include <QAction>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace tidewell {

void Tftidewell::ConnectOnlineCatalogue()
{
    if (QAction* action = Action(QStringLiteral("a_onlinecat")))
        connect(action, &QAction::triggered, this, &Tftidewell::a_onlinecatExecute);
}

Tfonlinecat& Tftidewell::fonlinecat()
{
    if (!fonlinecat_) {
        fonlinecat_ = std::make_unique<Tfonlinecat>(state_, *this, registry_, clock_, this);
        fonlinecat_->Help = [this] { a_helpExecute(); };
        fonlinecat_->OpenAddress = [this](const std::string& address) { OpenURL(state_, UrlSpawner(), *this, address); };
        languages_.Translate(fonlinecat_.get());
    }
    return *fonlinecat_;
}

void Tftidewell::a_onlinecatExecute()
{
    // The wizard and the import each run an event loop: a second run waits for the first.
    if (!dm_ || cataloguing_ || !MayAddFeeds() || !ServiceOffered(state_.Services.Catalogue)) return;
    cataloguing_ = true;
    Tfonlinecat& wizard = fonlinecat();
    if (wizard.exec() != QDialog::Accepted) {
        cataloguing_ = false;
        return;
    }

    const bool browsing = wizard.Browsing();
    int entries = 0;
    if (browsing)
        for (QTreeWidgetItemIterator it(wizard.tv()); *it; ++it) ++entries;
    else
        entries = wizard.list()->topLevelItemCount();
    Tfprogress& progress = fprogress();
    progress.Prepare(QString::fromStdString(Text("importingfeeds") + "..."), entries - 1, true);
    progress.ImportSource = browsing ? nullptr : wizard.list();
    progress.CatalogueTree = browsing ? wizard.tv() : nullptr;
    progress.ImportMode = browsing ? Tfprogress::ImportCatalogueTree : Tfprogress::ImportCatalogueList;
    progress.exec();
    progress.ImportMode = Tfprogress::DisplayOnly;
    progress.ImportSource = nullptr;
    progress.CatalogueTree = nullptr;
    cataloguing_ = false;
    ShowImportSummary();
}

} // namespace tidewell
